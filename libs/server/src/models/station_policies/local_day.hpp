#pragma once
// The server's local calendar day, as the age gate and the welcome message
// read it.

#include <chrono>
#include <ctime>
#include <optional>

namespace veradazud_server::models::station_policies {

// The local date of a moment; none when the time zone rules give none.
inline std::optional<std::chrono::year_month_day> local_date_of(std::time_t at) {
  std::tm local{};
  if (::localtime_r(&at, &local) == nullptr) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

inline std::chrono::year_month_day local_today() {
  return local_date_of(std::time(nullptr)).value_or(std::chrono::year_month_day{});
}

}  // namespace veradazud_server::models::station_policies
