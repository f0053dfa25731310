#pragma once
// Thin POSIX file helpers for the store: an owning descriptor, whole writes,
// atomic replacement of a file.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "veradazud_access_log_core/store.hpp"

namespace veradazud_access_log_core::detail {

namespace fs = std::filesystem;
using store::IoError;
using store::IoResult;

IoError errno_error(int err);
IoError error_from(std::error_code const& ec);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int const f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

[[nodiscard]] IoResult<Fd> open_read(fs::path const& path);
// Created or truncated, permission bits 0666 before the process's mask.
[[nodiscard]] IoResult<Fd> open_truncate(fs::path const& path);
[[nodiscard]] IoResult<void> write_all(int fd, std::string_view bytes);
// Reads up to `size` bytes, retrying on interruption.
[[nodiscard]] IoResult<std::size_t> read_some(int fd, char* data, std::size_t size);
[[nodiscard]] IoResult<void> sync_fd(int fd);
// Flushes the folder so that a rename in it is on disk.
void sync_dir(fs::path const& dir);
// Writes `bytes` to `tmp` (created or truncated), flushes it and renames it
// over `target`.
[[nodiscard]] IoResult<void> replace_file(fs::path const& tmp, fs::path const& target, std::string_view bytes);
bool path_exists(fs::path const& path);

}  // namespace veradazud_access_log_core::detail
