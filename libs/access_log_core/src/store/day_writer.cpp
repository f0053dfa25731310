#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "local_clock.hpp"
#include "posix_file.hpp"
#include "store_internal.hpp"

namespace veradazud_access_log_core::store {

namespace {

using veradazud_access_log_core::detail::errno_error;
using veradazud_access_log_core::detail::error_from;

// The open descriptor still names the day's plain file (it was not sealed,
// compressed, pruned or replaced since it was opened).
bool still_names(int fd, fs::path const& path) {
  struct stat open_st {};
  struct stat path_st {};
  if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

// Paths compared component by component: "a/b", "a//b/" and "a/./b" are the
// same folder; ".." is not resolved.
bool same_components(fs::path const& a, fs::path const& b) {
  auto parts = [](fs::path const& p) {
    std::vector<fs::path> out;
    for (auto const& c : p)
      if (!c.empty() && c != ".") out.push_back(c);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

DayWriter::DayWriter(fs::path dir, SharedSealSigner signer) : dir_(std::move(dir)), signer_(std::move(signer)) {}

DayWriter::DayWriter(DayWriter&& other) noexcept
    : dir_(std::move(other.dir_)),
      day_(std::exchange(other.day_, {})),
      signer_(std::move(other.signer_)),
      fd_(std::exchange(other.fd_, -1)) {}

DayWriter& DayWriter::operator=(DayWriter&& other) noexcept {
  if (this != &other) {
    close();
    dir_ = std::move(other.dir_);
    day_ = std::exchange(other.day_, {});
    signer_ = std::move(other.signer_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DayWriter::~DayWriter() { close(); }

void DayWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  day_.clear();
}

void DayWriter::close_and_seal() {
  std::string const day = std::exchange(day_, {});
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (day.empty()) return;
  std::lock_guard const lock(detail::folder_lock());
  if (auto r = detail::seal_day_locked(dir_, day, signer_); !r) detail::report_seal_failure(day, r.error().text);
}

void DayWriter::set_dir(fs::path const& dir) {
  if (same_components(dir, dir_)) return;
  close();
  dir_ = dir;
}

std::string DayWriter::target_day(std::string const& day, std::string const& today, bool open_checked) const {
  if (fd_ >= 0 && day == day_ && open_checked) return day;
  if (!detail::day_is_closed(dir_, day)) return day;
  // The day's content is fixed: the line goes to today's file. When the
  // clock went back onto a sealed day, it goes to the open day, or else to
  // the day after the newest one.
  if (!detail::day_is_closed(dir_, today)) return today;
  if (fd_ >= 0 && !detail::day_is_closed(dir_, day_)) return day_;
  std::string newest = today;
  for (auto const& key : all_days(dir_))
    if (key > newest) newest = key;
  return detail::next_day_key(newest);
}

void DayWriter::leave_open_day(std::string const& today) {
  std::string const left = std::exchange(day_, {});
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A day is sealed once it is over; a current or future day (a client PC's
  // clock ahead, or a late line of an earlier day) is only closed.
  if (left.empty() || !(left < today)) return;
  if (auto r = detail::seal_day_locked(dir_, left, signer_); !r) detail::report_seal_failure(left, r.error().text);
}

IoResult<void> DayWriter::open_day_file(std::string const& day) {
  if (dir_.empty()) return {veradazud_types::in_error, errno_error(ENOENT)};
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return {veradazud_types::in_error, error_from(ec)};
  int const fd = ::open(plain_path(dir_, day).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {veradazud_types::in_error, errno_error(errno)};
  fd_ = fd;
  day_ = day;
  return {};
}

IoResult<void> DayWriter::write(std::span<line::Entry const> entries) {
  if (entries.empty()) return {};
  std::lock_guard const lock(detail::folder_lock());
  std::string const today = today_key();
  // Between calls the open day may have been sealed, compressed or pruned by
  // another thread; it is checked again once per call.
  bool open_checked = false;
  for (auto const& entry : entries) {
    std::string const target = target_day(entry.day(), today, open_checked);
    if (fd_ >= 0 && target == day_ && !open_checked) {
      open_checked = true;
      if (!still_names(fd_, plain_path(dir_, day_))) close();
    }
    if (fd_ < 0 || target != day_) {
      leave_open_day(today);
      VZ_TRY(open_day_file(target));
      open_checked = true;
    }
    std::string text = entry.to_line();
    text.push_back('\n');
    VZ_TRY(veradazud_access_log_core::detail::write_all(fd_, text));
  }
  return {};
}

}  // namespace veradazud_access_log_core::store
