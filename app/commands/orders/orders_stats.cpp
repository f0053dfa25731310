// "get_sales_stats": the cafeteria sales of a period for the statistics
// screen, with the spread of order totals (a histogram of eight round-width
// buckets and the median order). A cashier limited to today's reports gets
// today's business day whatever period was asked for.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/orders/tables.hpp"
#include "commands/till/till_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/stats.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace oq = veradazud_db::orders::queries;
namespace insight = veradazud_types::types::insight;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t REPORT_VIEW = 0x1;
// Passed both to the width calculation and to the histogram query; the two must get the same
// number, or the width would not fit the buckets it is used for.
constexpr std::uint8_t BASKET_BUCKETS = 8;

// Builds the answer in steps, each needing the one before: the base figures, the resolved period,
// the order amounts, the bucket width from those amounts, then the histogram. The first error ends
// the work, so a partly filled result is never returned.
Result<insight::SalesStats> sales_stats(veradazud_db::DbConn& db, insight::StatsFilter const& filter,
                                        std::uint32_t week_start, std::uint32_t day_start, std::uint8_t digits) {
  // The connection handle is local to the lambda and is gone before the next query asks for one;
  // the later lambdas do the same.
  Result<insight::SalesStats> stats = [&] {
    auto conn = db.get_conn();
    return oq::get_sales_stats(*conn, filter, week_start, day_start);
  }();
  if (!stats) return stats;
  // Takes the same filter, week start and day start as the query above, so that the amounts and
  // the histogram follow the same period settings.
  auto period = veradazud_db::transactions::queries::resolve_stats_range(filter, week_start, day_start);
  if (!period) return {in_error, period.error()};
  Result<oq::ClosedOrderAmounts> amounts = [&] {
    auto conn = db.get_conn();
    return oq::closed_order_amounts(*conn, period->first, period->second, filter.cashier_id);
  }();
  if (!amounts) return {in_error, amounts.error()};
  auto const width = oq::basket_bucket_width(amounts->count, amounts->largest, BASKET_BUCKETS, digits);
  Result<std::vector<insight::AmountBin>> bins = [&] {
    auto conn = db.get_conn();
    return oq::order_basket_histogram(*conn, period->first, period->second, filter.cashier_id, width, BASKET_BUCKETS);
  }();
  if (!bins) return {in_error, bins.error()};
  stats->basket_histogram = std::move(*bins);
  stats->basket_median_minor = amounts->median;
  return stats;
}

// Access is checked before the filter is looked at, and no sales query runs until both steps
// succeed.
asio::awaitable<Result<Json>> get_sales_stats(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                              std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // The filter is moved from here, so only the narrowed one may be used below.
  auto narrowed = scoped(*access, std::move(filter));
  if (!narrowed) co_return Result<Json>{in_error, narrowed.error()};
  std::uint8_t digits = 2;
  {
    // The digits are copied out, so the settings lock is released before the queries run.
    auto const& live = veradazud_types::types::settings::global_settings();
    digits = live->lock()->pricing.fraction_digits;
  }
  auto stats = sales_stats(*state->db, *narrowed, week_day, reporting_day_start_hour(), digits);
  if (!stats) co_return Result<Json>{in_error, stats.error()};
  co_return ok(dispatch::to_json(*stats));
}

}  // namespace

std::span<CommandRow const> order_stats_commands() {
  // Static because the returned span only points at the rows and does not own them.
  static CommandRow const ROWS[] = {
      async_row<get_sales_stats>("get_sales_stats", STATE, arg<insight::StatsFilter>("filter"),
                                 arg<std::uint8_t>("weekDay")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
