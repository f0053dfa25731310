#pragma once
// Local wall-clock seconds of many instants in the process's time zone, for
// reports that bucket ledger rows by local hour and business day in one
// pass. The zone's current offset period is kept, so rows that come in time
// order cost one zone look-up per clock change instead of one per row. The
// zone is the one report periods are bounded in (see local_time.hpp).

#include <cstdint>
#include <string>

namespace date {
class time_zone;
}

namespace veradazud_db::detail {

class LocalSeconds {
 public:
  LocalSeconds();
  // The instant as seconds since the epoch of the local wall clock.
  std::int64_t of(std::int64_t instant) {
    if (zone_ == nullptr) return instant;
    if (instant < begin_ || instant >= end_) refresh(instant);
    return instant + offset_;
  }

 private:
  void refresh(std::int64_t instant);
  date::time_zone const* zone_ = nullptr;
  std::int64_t begin_ = 0;
  std::int64_t end_ = 0;
  std::int64_t offset_ = 0;
};

// The hour of the day (0 to 23) of a local wall-clock second.
inline std::uint32_t local_hour(std::int64_t local) {
  auto r = local % 86400;
  if (r < 0) r += 86400;
  return static_cast<std::uint32_t>(r / 3600);
}
// The day number (days since 1970-01-01) of a local wall-clock second taken
// `shift_hours` earlier: the business day of a day starting at that hour.
inline std::int64_t local_day(std::int64_t local, std::uint32_t shift_hours) {
  auto const s = local - static_cast<std::int64_t>(shift_hours) * 3600;
  return s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
}
// "YYYY-MM-DD" of a day number, as the database's date() writes it.
std::string day_text(std::int64_t day);

}  // namespace veradazud_db::detail
