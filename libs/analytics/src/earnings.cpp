// The figures of business days: a day's window, and takings by kind,
// refunds and expenses of a window.

#include "veradazud_server/models/cloud_link/earnings.hpp"

#include <algorithm>
#include <optional>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/revenue_stats.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_server::models::cloud_link {

namespace txq = veradazud_db::transactions::queries;
namespace insight = veradazud_types::types::insight;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// Hours above 23 are treated as 23, so both functions below agree on the business day.
std::uint32_t clamp_hour(std::uint32_t h) { return std::min<std::uint32_t>(h, 23); }

std::optional<std::int64_t> day_start_at(Date d, std::uint32_t h) {
  if (!d.ok()) return std::nullopt;
  return veradazud_db::local_date_to_utc_timestamp(d, h, 0, 0);
}

Date add_days(Date d, int n) { return Date{std::chrono::sys_days(d) + std::chrono::days(n)}; }

}  // namespace

// The window includes both its ends, which suits the BETWEEN in the expenses query.
Result<Window> business_day_range(Date date, std::uint32_t day_start_hour) {
  auto const h = clamp_hour(day_start_hour);
  auto const start = day_start_at(date, h);
  if (!start) return {in_error, "business_day_range: start conversion failed"};
  auto const next = add_days(date, 1);
  if (!next.ok()) return {in_error, "business_day_range: date overflow"};
  // The end comes from the next day's own local start, not from adding 24 hours, so a day with a
  // clock change keeps its real length of 23 or 25 hours.
  auto const next_start = day_start_at(next, h);
  if (!next_start) return {in_error, "business_day_range: end conversion failed"};
  // One second before the next day starts, so adjacent windows never share a second.
  return Window{*start, *next_start - 1};
}

Result<EarningsFigures> compute_earnings_figures(veradazud_db::Connection& c, std::int64_t from, std::int64_t to,
                                                 std::uint32_t day_start_hour) {
  auto const h = clamp_hour(day_start_hour);
  insight::StatsFilter filter;
  filter.from = from;
  filter.to = to;
  auto stats = txq::get_revenue_stats(c, filter, 0, h);
  if (!stats) return {in_error, "get_revenue_stats failed: " + stats.error()};
  auto refunds = txq::get_refund_total(c, filter, h);
  if (!refunds) return {in_error, "get_refund_total failed: " + refunds.error()};
  // Shifting local time back by the start hour puts early expenses on the day before: with a start
  // at 6, one paid at 03:00 becomes 21:00 of the previous date.
  std::string const modifier = "-" + std::to_string(h) + " hours";
  EarningsFigures f;
  {
    // An expense without a payment time counts at its creation time, in the filter as well as in
    // the grouping. Days without expenses produce no row.
    auto s = c.prepare(
        "SELECT date(COALESCE(paid_at, created_at), 'unixepoch', 'localtime', ?3) AS day, COALESCE(SUM(amount), 0) "
        "FROM expenses WHERE COALESCE(paid_at, created_at) BETWEEN ?1 AND ?2 GROUP BY day ORDER BY day");
    if (!s) return {in_error, "expenses query failed: " + s.error().message};
    s->bind(1, from).bind(2, to).bind(3, std::string_view(modifier));
    for (;;) {
      auto row = s->step();
      if (!row) return {in_error, "expenses row failed: " + row.error().message};
      // A step that succeeds without a row marks the end of the result.
      if (!*row) break;
      auto const value = s->int64(1);
      f.daily_expenses.emplace_back(s->text(0), value);
      // The total is summed from the daily rows, so it matches the series exactly.
      f.expenses += value;
    }
  }
  // A category that is absent from the statistics counts as 0.
  auto category = [&](std::string_view name) -> std::int64_t {
    for (auto const& c : stats->by_category)
      if (c.name == name) return c.value;
    return 0;
  };
  f.total = stats->total_revenue;
  f.sessions = category("sessions");
  // Order takings can appear under four category names, which are added together.
  f.orders = category("orders") + category("order") + category("product") + category("cafeteria");
  f.topups = category("member_wallet_topup");
  // Refunds are reported as their own figure; they are not subtracted from the total here.
  f.refunds = *refunds;
  for (auto const& d : stats->daily_series) f.daily_revenue.emplace_back(d.date, d.value);
  return f;
}

}  // namespace veradazud_server::models::cloud_link
