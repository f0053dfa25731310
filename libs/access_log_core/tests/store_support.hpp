#pragma once
// Day keys relative to today and entries stamped on them, for the store
// tests. The tests run in UTC so that a day is plain arithmetic on seconds.

#include <chrono>
#include <cstdio>
#include <string>

#include "veradazud_access_log_core/line.hpp"

namespace access_log_test {

inline std::int64_t today_days_utc() {
  using namespace std::chrono;
  return floor<days>(system_clock::now()).time_since_epoch().count();
}

// "%Y-%m-%d" of today plus `offset` days, computed with std::chrono.
inline std::string day_key(int offset) {
  using namespace std::chrono;
  year_month_day const ymd{sys_days{days{today_days_utc() + offset}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// An entry at noon UTC of today plus `offset` days.
inline veradazud_access_log_core::line::Entry entry_on(int offset, std::string host = "PC-01",
                                                       std::int64_t second = 0) {
  veradazud_access_log_core::line::Entry e;
  e.timestamp = (today_days_utc() + offset) * 86400 + 43200 + second;
  e.kind = veradazud_access_log_core::line::EventKind::DeviceUp;
  e.local_ip = "192.168.1.20";
  e.mac = "aa:bb:cc:dd:ee:ff";
  e.hostname = std::move(host);
  return e;
}

}  // namespace access_log_test
