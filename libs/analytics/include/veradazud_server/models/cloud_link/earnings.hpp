#pragma once
// The figures of a stretch of business days that the owner reads in the
// mobile app and in the day summaries sent to the cloud: the window of one
// business day, and the takings by kind, refunds and expenses of a window.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_server::models::cloud_link {

using Window = std::pair<std::int64_t, std::int64_t>;
using Date = std::chrono::year_month_day;

// From the day-start hour (at most 23) of `date` on the local clock to one
// second before that hour on the next date.
[[nodiscard]] veradazud_types::Result<Window> business_day_range(Date date, std::uint32_t day_start_hour);

struct EarningsFigures {
  std::vector<std::pair<std::string, std::int64_t>> daily_revenue;
  std::vector<std::pair<std::string, std::int64_t>> daily_expenses;
  std::int64_t total = 0;
  std::int64_t sessions = 0;
  // The categories "orders", "order", "product" and "cafeteria".
  std::int64_t orders = 0;
  std::int64_t topups = 0;
  std::int64_t refunds = 0;
  std::int64_t expenses = 0;
};
// [from, to] inclusive, on the caller's locked connection.
[[nodiscard]] veradazud_types::Result<EarningsFigures> compute_earnings_figures(veradazud_db::Connection& c,
                                                                               std::int64_t from, std::int64_t to,
                                                                               std::uint32_t day_start_hour);

}  // namespace veradazud_server::models::cloud_link
