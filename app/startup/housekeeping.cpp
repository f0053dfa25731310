#include "startup/housekeeping.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace VeradAzud {

namespace fs = std::filesystem;
using veradazud_types::in_error;

fs::path pid_file_path() {
  char const* t = std::getenv("TMPDIR");
  fs::path const dir = (t && *t) ? fs::path(t) : fs::path("/tmp");
  return dir / PID_FILE_NAME;
}

namespace {

// True when the path names a regular file of this user (not following links).
bool own_regular_file(fs::path const& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

bool write_pid_file() {
  auto const path = pid_file_path();
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by a run that did not end in order: replace it, but only
    // when it is ours; someone else's file or a link stays untouched.
    if (!own_regular_file(path) || ::unlink(path.c_str()) != 0) return false;
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  auto const text = std::to_string(::getpid());
  bool const ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

void delete_pid_file() {
  auto const path = pid_file_path();
  if (own_regular_file(path)) ::unlink(path.c_str());
}

veradazud_types::Result<void> clear_screens_dir(fs::path const& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return {in_error, ec.message()};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {in_error, ec.message()};
    auto const st = it->symlink_status(ec);
    if (ec) return {in_error, ec.message()};
    if (fs::is_regular_file(st) || fs::is_symlink(st)) {
      fs::remove(it->path(), ec);
    } else if (fs::is_directory(st)) {
      fs::remove_all(it->path(), ec);
    } else {
      continue;
    }
    if (ec) return {in_error, ec.message()};
  }
  if (ec) return {in_error, ec.message()};
  return {};
}

}  // namespace VeradAzud
