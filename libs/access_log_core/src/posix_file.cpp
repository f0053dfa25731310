/*
 * Wraps POSIX descriptor calls so that a failure comes back as an IoResult holding the errno code
 * and its text. The open functions hand out an owning Fd, while the write, read and flush helpers
 * borrow a plain int and leave closing to the caller. replace_file chains them on a temporary file
 * and stops at the first failure, before the target is touched.
 */
#include "posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veradazud_access_log_core::detail {

IoError errno_error(int err) {
  auto const ec = std::error_code(err, std::generic_category());
  return {ec, ec.message()};
}

IoError error_from(std::error_code const& ec) { return {ec, ec.message()}; }

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IoResult<Fd> open_read(fs::path const& path) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {veradazud_types::in_error, errno_error(errno)};
  return Fd(fd);
}

IoResult<Fd> open_truncate(fs::path const& path) {
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {veradazud_types::in_error, errno_error(errno)};
  return Fd(fd);
}

IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t const n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Nothing was written before the signal, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return {veradazud_types::in_error, errno_error(errno)};
    }
    // A zero count sets no errno, and looping on it might never end, so EIO is reported.
    if (n == 0) return {veradazud_types::in_error, errno_error(EIO)};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<std::size_t> read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    ssize_t const n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return {veradazud_types::in_error, errno_error(errno)};
  }
}

IoResult<void> sync_fd(int fd) {
  if (::fsync(fd) != 0) return {veradazud_types::in_error, errno_error(errno)};
  return {};
}

void sync_dir(fs::path const& dir) {
  int const fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

IoResult<void> replace_file(fs::path const& tmp, fs::path const& target, std::string_view bytes) {
  {
    VZ_TRY_ASSIGN(fd, open_truncate(tmp));
    VZ_TRY(write_all(fd.get(), bytes));
    VZ_TRY(sync_fd(fd.get()));
    // release() comes first so that the Fd's destructor cannot close the same number twice; the
    // result is checked because some write errors surface only at close.
    if (::close(fd.release()) != 0) return {veradazud_types::in_error, errno_error(errno)};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return {veradazud_types::in_error, errno_error(errno)};
  return {};
}

// Any failure of stat counts as absence, a dangling link or an unsearchable folder included.
bool path_exists(fs::path const& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace veradazud_access_log_core::detail
