#pragma once
// The cafeteria sales statistics of a period, read from the closed orders of
// the cafeteria source (never service charges) opened within the period,
// optionally of one cashier. Reads only; each runs on the connection its
// caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"
#include "veradazud_types/types/insight/sales_stats.hpp"

namespace veradazud_db::orders::queries {

namespace insight = veradazud_types::types::insight;

// Totals, the top 20 products by revenue, the categories ("Unknown" for a
// line without one) and the business-day series; the histogram and the
// median are left empty (see below).
[[nodiscard]] Result<insight::SalesStats> get_sales_stats(Connection& c, insight::StatsFilter const& filter,
                                                          std::uint32_t week_start, std::uint32_t day_start_hour);

// How many closed cafeteria orders, the largest total and the median total
// (the mean of the two middle ones for an even count, rounded half away from
// zero); (0, 0, 0) for none.
struct ClosedOrderAmounts {
  std::int64_t count = 0;
  std::int64_t largest = 0;
  std::int64_t median = 0;
};
[[nodiscard]] Result<ClosedOrderAmounts> closed_order_amounts(Connection& c, std::int64_t from, std::int64_t to,
                                                              std::optional<std::string> const& cashier_id);

// The totals in `bucket_count` buckets of `width`: a negative total in the
// first, everything from (count - 1) x width up in the last; only buckets
// holding orders are listed. Empty for a width below 1 or no buckets.
[[nodiscard]] Result<std::vector<insight::AmountBin>> order_basket_histogram(
    Connection& c, std::int64_t from, std::int64_t to, std::optional<std::string> const& cashier_id,
    std::int64_t width, std::uint8_t bucket_count);

// A round bucket width (1, 2 or 5 times a power of ten, never below one main
// currency unit) for `bucket_count` buckets up to the largest amount; 0 with
// no buckets or no orders.
std::int64_t basket_bucket_width(std::int64_t order_count, std::int64_t max_amount_minor, std::uint8_t bucket_count,
                                 std::uint8_t money_scale);

}  // namespace veradazud_db::orders::queries
