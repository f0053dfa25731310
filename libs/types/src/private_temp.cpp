/*
 * Creates folders and files that only the current user can access. private_folder makes or adopts
 * a folder below a temp root, and write_new_file writes a file that must not exist yet.
 */
#include "veradazud_types/private_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace veradazud_types::private_temp {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int e = errno) { return std::strerror(e); }
}  // namespace

Result<fs::path> private_folder(fs::path const& temp_root, std::string_view name) {
  std::error_code ec;
  fs::create_directories(temp_root, ec);
  if (ec) return {in_error, "tempdir failed: " + ec.message()};
  auto const dir = temp_root / std::string(name);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {in_error, "tempdir failed: " + errno_text()};
  struct stat st {};
  // lstat does not follow a symbolic link, so a link placed under this name fails the folder test
  // below.
  if (::lstat(dir.c_str(), &st) != 0) return {in_error, "tempdir failed: " + errno_text()};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return {in_error, "tempdir failed: " + dir.string() + " is not a folder of this user"};
  // Reached just for an adopted folder with group or other rights: 0755 & 077 is 055, so it is
  // tightened.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {in_error, "tempdir failed: " + errno_text()};
  return Result<fs::path>(boost::system::in_place_value, dir);
}

Result<void> write_new_file(fs::path const& path, std::string_view data, bool* exists) {
  if (exists != nullptr) *exists = false;
  // O_EXCL makes creation fail if the name is taken, so no existing file is overwritten.
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST && exists != nullptr) *exists = true;
    return {in_error, "tempfile write failed: " + errno_text()};
  }
  while (!data.empty()) {
    auto const n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may change errno.
      auto const why = errno_text();
      ::close(fd);
      ::unlink(path.c_str());
      return {in_error, "tempfile write failed: " + why};
    }
    // write may take just part of the data; the loop continues with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return {in_error, "tempfile write failed: " + errno_text()};
  return {};
}

}  // namespace veradazud_types::private_temp
