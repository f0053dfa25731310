/*
 * Keeps voice recordings in a per-user temp folder that other users cannot enter. The folder is
 * created or repaired first, files are then written into it under new names, and a cleanup pass
 * removes old .wav files. No state is kept between calls: each one opens its own descriptor, which
 * a small guard closes. Errors come back as text built from errno, except in the cleanup, which
 * just counts less.
 */
#include "veradazud_server/models/communication/voice_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veradazud_server::models::communication::voice {

namespace fs = std::filesystem;
using veradazud_types::in_error;

namespace {

std::string sys_error(int e) { return std::strerror(e); }

// Closes the descriptor on every return path; a failed open leaves a negative value and nothing to
// close. Do not copy it, as both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

fs::path voice_work_folder_path() {
  char const* t = std::getenv("TMPDIR");
  // An unset TMPDIR and an empty one both fall back to /tmp.
  fs::path base = t && *t ? fs::path(t) : fs::path("/tmp");
  return base / WORK_FOLDER_NAME;
}

veradazud_types::Result<fs::path> ensure_voice_work_folder() {
  auto const dir = voice_work_folder_path();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return {in_error, std::string(TEMP_DIR_FAILED) + ec.message()};
  // EEXIST is accepted for anything at this path, even a file or a link; the open and the checks
  // below sort those out.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return {in_error, std::string(TEMP_DIR_FAILED) + sys_error(errno)};
  // Opened without following a link, then checked through the open handle,
  // so nothing can swap the folder between the check and the fix.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (d.fd < 0) {
    // Saved at once, because building the error strings may change errno.
    int const e = errno;
    if (e == ELOOP || e == ENOTDIR) return {in_error, std::string(TEMP_DIR_FAILED) + "not a private folder"};
    return {in_error, std::string(TEMP_DIR_FAILED) + sys_error(e)};
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) return {in_error, std::string(TEMP_DIR_FAILED) + sys_error(errno)};
  if (!S_ISDIR(st.st_mode)) return {in_error, std::string(TEMP_DIR_FAILED) + "not a private folder"};
  if (st.st_uid != ::geteuid()) return {in_error, std::string(TEMP_DIR_FAILED) + "owned by another user"};
  // Also repairs a folder left by an earlier run: 0755 becomes 0700, and stray special bits are
  // cleared too.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(d.fd, 0700) != 0)
    return {in_error, std::string(TEMP_DIR_FAILED) + sys_error(errno)};
  return veradazud_types::Result<fs::path>(boost::system::in_place_value, dir);
}

veradazud_types::Result<void> write_private_file(fs::path const& path, std::string_view bytes) {
  // O_EXCL makes an existing name an error, so the unlink further down can only follow a file
  // created here.
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) return {in_error, sys_error(errno)};
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round sends 6 from
    // offset 4. Empty input skips the loop and leaves an empty file.
    auto const n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int const e = errno;
      ::unlink(path.c_str());
      return {in_error, sys_error(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::size_t cleanup_stale_voice_files(fs::path const& folder, std::chrono::system_clock::time_point now) {
  Fd d{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (d.fd < 0) return 0;
  // closedir also closes the descriptor handed to fdopendir, while d.fd is still needed for the
  // calls relative to the folder, so the stream gets a duplicate.
  int const dup_fd = ::dup(d.fd);
  if (dup_fd < 0) return 0;
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    ::close(dup_fd);
    return 0;
  }
  auto const now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::size_t removed = 0;
  while (auto* e = ::readdir(dir)) {
    std::string_view const name = e->d_name;
    // A bare ".wav" has four characters and is skipped; "a.wav" is the shortest match.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".wav") continue;
    struct stat st {};
    if (::fstatat(d.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    // At an age of 3599 seconds a file stays, at 3600 it goes. Times in the future are left alone.
    if (st.st_mtime > now_s || now_s - st.st_mtime < 3600) continue;
    if (::unlinkat(d.fd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace veradazud_server::models::communication::voice
