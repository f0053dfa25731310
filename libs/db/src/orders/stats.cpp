// The cafeteria sales statistics. Every statement selects the closed orders
// of the cafeteria source opened within [?1, ?2], of the cashier ?3 when one
// is given; the period is the time an order was opened, not closed. The
// figures are summed here from one pass over the orders and one over their
// lines, which costs about what a plain SUM of the lines costs, rather than
// one grouping statement per figure.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <unordered_map>
#include <limits>
#include <string>

#include "store_rows.hpp"
#include "veradazud_db/orders/stats.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::orders::queries {

namespace {

constexpr char CLOSED_CAFETERIA[] =
    "status = 'closed' AND source = 'cafeteria' AND created_at >= ?1 AND created_at <= ?2 AND "
    "(?3 IS NULL OR cashier_id = ?3)";
// The same filter for statements that alias orders as o. Change both together, or the order
// figures and the line figures of one report would cover different orders.
constexpr char CLOSED_CAFETERIA_O[] =
    "o.status = 'closed' AND o.source = 'cafeteria' AND o.created_at >= ?1 AND o.created_at <= ?2 AND "
    "(?3 IS NULL OR o.cashier_id = ?3)";

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Casting a double outside the 64-bit range is undefined, so the limits are tested before the
// cast. The upper literal rounds to 2^63 as a double, which is why the test is >= and not >. NaN
// fails every comparison and is therefore handled first.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return I64_MAX;
  if (v <= -9223372036854775808.0) return I64_MIN;
  return static_cast<std::int64_t>(v);
}

// The SQL passed in must number its parameters as the shared filters do: ?1 and ?2 for the
// inclusive bounds, ?3 for the cashier.
Result<Stmt> period_statement(Connection& c, std::string const& sql, std::int64_t from, std::int64_t to,
                              std::optional<std::string> const& cashier_id) {
  auto st = c.prepare(sql);
  if (!st) return {in_error, to_text(st.error())};
  st->bind(1, from).bind(2, to).bind(3, cashier_id);
  return std::move(*st);
}

}  // namespace

namespace {

// The closed cafeteria orders of the period: when each was opened and its
// total. The period figures are computed from these in one pass over the
// orders instead of one statement per figure.
struct PeriodOrder {
  std::int64_t created_at = 0;
  std::int64_t total = 0;
};

// Rows come back in no promised order, and none of the functions that take this list depend on
// one. The column positions 0 and 1 follow the select list.
Result<std::vector<PeriodOrder>> period_orders(Connection& c, std::int64_t from, std::int64_t to,
                                               std::optional<std::string> const& cashier_id) {
  VZ_TRY_ASSIGN(st, period_statement(c, std::string("SELECT created_at, total_amount FROM orders WHERE ") +
                                            CLOSED_CAFETERIA,
                                     from, to, cashier_id));
  std::vector<PeriodOrder> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back({st.int64(0), st.int64(1)});
  }
  return out;
}

// Sums are kept in 128 bits and clamped only at the end, so a running total that passes the 64-bit
// limit and comes back under it still gives the exact result.
std::int64_t saturate128(__int128 v) {
  if (v > I64_MAX) return I64_MAX;
  if (v < I64_MIN) return I64_MIN;
  return static_cast<std::int64_t>(v);
}

// Integer division in C++ cuts towards zero, which would put instants just before 1970 on the
// wrong day. For a = -1 and b = 86400 the quotient is 0, the remainder is not zero and the signs
// differ, so the result is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. For 1970-01-01 this gives year 1969, era 4, year of era 369, day of year 306 and
  // day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  std::int64_t const era = floor_div(y, 400);
  auto const yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April. Adding -3 to an unsigned month wraps, but the sum wraps back to the right value.
  unsigned const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, going through the same March-based year and 400-year era.
std::string civil_text(std::int64_t z) {
  z += 719468;
  std::int64_t const era = floor_div(z, 146097);
  auto const doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days so that 365 divides evenly. The last term matters only on
  // the final day of an era: for 146096 the sum is 145999 and the year 399, where without it
  // 146000 / 365 would give 400.
  unsigned const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned const mp = (5 * doy + 2) / 153;
  unsigned const d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 of the March-based year are January and February, and the next line moves
  // them into the following civil year.
  unsigned const m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// The business date of an instant as the database's
// date(t, 'unixepoch', 'localtime', '-<hours> hours') writes it: the local
// clock time, less the day-start hours, cut to its date.
std::string business_date_text(std::int64_t t, std::uint32_t hours) {
  time_t tt = static_cast<time_t>(t);
  struct tm lt {};
  // An instant that cannot be converted gets an empty date, and order_figures then groups such
  // orders under that empty key.
  if (!localtime_r(&tt, &lt)) return {};
  // The local clock fields are turned into seconds as if they were UTC, so moving the day start is
  // a plain subtraction. With 4 hours, an order at 02:30 becomes 22:30 of the day before and is
  // booked on that date.
  std::int64_t const local = days_from_civil(lt.tm_year + 1900LL, static_cast<unsigned>(lt.tm_mon + 1),
                                             static_cast<unsigned>(lt.tm_mday)) *
                                 86400 +
                             lt.tm_hour * 3600LL + lt.tm_min * 60LL + lt.tm_sec - static_cast<std::int64_t>(hours) * 3600;
  return civil_text(floor_div(local, 86400));
}

// Totals and the business-day series of the orders.
void order_figures(std::vector<PeriodOrder> const& orders, std::uint32_t day_start_hour, insight::SalesStats& out) {
  // The cap keeps the shift under one full day.
  auto const hours = std::min<std::uint32_t>(day_start_hour, 23);
  __int128 sum = 0;
  struct Day {
    __int128 value = 0;
    std::uint32_t count = 0;
  };
  // The text keys sort by date, which puts daily_series in ascending order without a sort.
  // Inserting into a std::map leaves existing iterators valid, and by_quarter relies on that
  // because it stores them.
  std::map<std::string, Day> days;
  // Local offsets and their changes fall on quarter hours: one date per
  // quarter hour of the clock.
  std::unordered_map<std::int64_t, std::map<std::string, Day>::iterator> by_quarter;
  for (auto const& o : orders) {
    sum += o.total;
    // The first order of a quarter hour supplies the date for the rest. Instants 1000 and 1700
    // both fall in quarter 1, which spans 900 to 1799, so the second skips the calendar work.
    auto const quarter = floor_div(o.created_at, 900);
    auto it = by_quarter.find(quarter);
    if (it == by_quarter.end())
      it = by_quarter.emplace(quarter, days.try_emplace(business_date_text(o.created_at, hours)).first).first;
    it->second->second.value += o.total;
    ++it->second->second.count;
  }
  out.total_sales = saturate128(sum);
  out.total_orders = static_cast<std::uint32_t>(std::min<std::size_t>(orders.size(), 4294967295u));
  // The average uses the unclamped sum and rounds halves away from zero: totals of 100 and 101
  // give 101. No orders gives 0 instead of a division by zero.
  out.avg_order_value =
      orders.empty() ? 0 : saturate(std::round(static_cast<double>(sum) / static_cast<double>(orders.size())));
  for (auto const& [date, d] : days) out.daily_series.push_back({date, saturate128(d.value), d.count});
}

// Without orders only the zero count is set and the other members keep their defaults. The totals
// are copied because finding the median reorders them.
ClosedOrderAmounts amounts_of(std::vector<PeriodOrder> const& orders) {
  ClosedOrderAmounts out;
  out.count = static_cast<std::int64_t>(orders.size());
  if (orders.empty()) return out;
  std::vector<std::int64_t> totals;
  totals.reserve(orders.size());
  for (auto const& o : orders) totals.push_back(o.total);
  out.largest = *std::max_element(totals.begin(), totals.end());
  auto const n = totals.size();
  if (n % 2 == 1) {
    std::nth_element(totals.begin(), totals.begin() + static_cast<std::ptrdiff_t>(n / 2), totals.end());
    out.median = totals[n / 2];
  } else {
    // For an even count the median is the mean of the two middle totals. nth_element leaves
    // nothing smaller than the lower one behind it, so the minimum of that tail is the upper one.
    // For 100, 300, 200 and 500 these are 200 and 300, giving 250. The addition is done in double,
    // where it cannot overflow as 64-bit integers could.
    auto const lower = totals.begin() + static_cast<std::ptrdiff_t>(n / 2 - 1);
    std::nth_element(totals.begin(), lower, totals.end());
    auto const upper = *std::min_element(lower + 1, totals.end());
    out.median = saturate(std::round((static_cast<double>(*lower) + static_cast<double>(upper)) / 2.0));
  }
  return out;
}

// Products by the name on the line and categories by the product's
// category, in one pass over the period's lines. The orders are the outer
// loop (CROSS JOIN keeps them there), so the lines of one order come
// together and an order is counted once per group by remembering the last
// order seen in it.
Result<void> line_figures(Connection& c, std::int64_t from, std::int64_t to,
                          std::optional<std::string> const& cashier_id, insight::SalesStats& out) {
  // Loaded once up front so that the line query needs no join to products. An empty value means a
  // product without a category; a missing key means the product no longer has a row.
  std::unordered_map<std::int64_t, std::optional<std::string>> category_of;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, category FROM products"));
    for (;;) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      category_of.emplace(st.int64(0), st.opt_text(1));
    }
  }
  struct Product {
    double qty = 0;
    __int128 revenue = 0;
    std::uint32_t orders = 0;
    // Meaningful only once orders is above zero.
    std::int64_t last_order = 0;
  };
  struct Category {
    __int128 value = 0;
    std::uint32_t orders = 0;
    std::int64_t last_order = 0;
  };
  std::unordered_map<std::string, Product> products;
  std::map<std::optional<std::string>, Category> categories;
  VZ_TRY_ASSIGN(st, period_statement(c,
                                     std::string("SELECT o.id, oi.product_name, oi.qty, oi.line_total, "
                                                 "oi.product_id FROM orders o CROSS JOIN order_items oi ON "
                                                 "oi.order_id = o.id WHERE ") +
                                         CLOSED_CAFETERIA_O,
                                     from, to, cashier_id));
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto const order = st.int64(0);
    auto& p = products[st.text(1)];
    p.qty += st.real(2);
    auto const line_total = st.int64(3);
    p.revenue += line_total;
    // The zero test makes the first line count whatever its order id is, even one equal to the
    // initial last_order. Lines from orders 7, 7 and 9 count as two orders. This holds only while
    // the lines of an order arrive together.
    if (p.orders == 0 || p.last_order != order) {
      ++p.orders;
      p.last_order = order;
    }
    // A line without a product id, a product that is not in the table and a product without a
    // category all end up under the same empty key, reported as "Unknown".
    std::optional<std::string> const* category = nullptr;
    static std::optional<std::string> const none;
    if (auto const id = st.opt_int64(4)) {
      auto const it = category_of.find(*id);
      category = it == category_of.end() ? &none : &it->second;
    } else {
      category = &none;
    }
    auto& k = categories[*category];
    k.value += line_total;
    if (k.orders == 0 || k.last_order != order) {
      ++k.orders;
      k.last_order = order;
    }
  }
  for (auto& [name, p] : products)
    out.top_products.push_back({name, p.qty, saturate128(p.revenue), p.orders});
  // Equal revenues are ordered by name, so the result does not depend on the order of the hash
  // map. The sort has to come before the cut to 20.
  std::sort(out.top_products.begin(), out.top_products.end(), [](auto const& a, auto const& b) {
    return a.total_revenue != b.total_revenue ? a.total_revenue > b.total_revenue : a.product_name < b.product_name;
  });
  if (out.top_products.size() > 20) out.top_products.resize(20);
  __int128 sum = 0;
  for (auto const& [name, k] : categories) {
    out.by_category.push_back({name.value_or("Unknown"), saturate128(k.value), k.orders, 0.0});
    sum += k.value;
  }
  // Being stable, the sort keeps the map's order among equal values: the empty category first,
  // then names in ascending order.
  std::stable_sort(out.by_category.begin(), out.by_category.end(),
                   [](auto const& a, auto const& b) { return a.value > b.value; });
  // Shares need the complete sum, hence a second pass. A category worth 3000 out of 4000 gets
  // 75.0, and a sum of zero or below gives 0 for every row.
  for (auto& r : out.by_category)
    r.percentage = sum > 0 ? static_cast<double>(r.value) / static_cast<double>(sum) * 100.0 : 0.0;
  return {};
}

}  // namespace

// Both passes receive the same resolved bounds and cashier, so totals, days, products and
// categories share one selection. The first error ends the call and no partial figures are
// returned.
Result<insight::SalesStats> get_sales_stats(Connection& c, insight::StatsFilter const& filter,
                                            std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, transactions::queries::resolve_stats_range(filter, week_start, day_start_hour));
  auto const [from, to] = period;
  insight::SalesStats out;
  VZ_TRY_ASSIGN(orders, period_orders(c, from, to, filter.cashier_id));
  order_figures(orders, day_start_hour, out);
  VZ_TRY(line_figures(c, from, to, filter.cashier_id, out));
  return out;
}

Result<ClosedOrderAmounts> closed_order_amounts(Connection& c, std::int64_t from, std::int64_t to,
                                                std::optional<std::string> const& cashier_id) {
  VZ_TRY_ASSIGN(orders, period_orders(c, from, to, cashier_id));
  return amounts_of(orders);
}

Result<std::vector<insight::AmountBin>> order_basket_histogram(Connection& c, std::int64_t from, std::int64_t to,
                                                               std::optional<std::string> const& cashier_id,
                                                               std::int64_t width, std::uint8_t bucket_count) {
  std::vector<insight::AmountBin> out;
  // A zero width would divide by zero below, and zero buckets would leave no valid index, so
  // either gives an empty result before any query runs.
  if (width <= 0 || bucket_count == 0) return out;
  VZ_TRY_ASSIGN(orders, period_orders(c, from, to, cashier_id));
  std::int64_t const last = static_cast<std::int64_t>(bucket_count) - 1;
  std::vector<std::pair<std::uint32_t, __int128>> bins(bucket_count);
  for (auto const& o : orders) {
    // Totals outside the range go to the outermost bins. With width 500 and 4 buckets, 1200 falls
    // in bin 2, 9900 would be 19 but is held at bin 3, and a negative total goes to bin 0.
    auto const index = std::min(std::max<std::int64_t>(o.total / width, 0), last);
    ++bins[static_cast<std::size_t>(index)].first;
    bins[static_cast<std::size_t>(index)].second += o.total;
  }
  // Empty bins are left out, so callers must place a bin by from_minor and not by its position in
  // the list. The last bin may hold totals beyond its to_minor.
  for (std::int64_t i = 0; i <= last; ++i) {
    auto const& [count, amount] = bins[static_cast<std::size_t>(i)];
    if (count == 0) continue;
    insight::AmountBin b;
    // On overflow the builtin stores a wrapped value and returns true, so the edge is replaced by
    // the largest integer.
    if (__builtin_mul_overflow(i, width, &b.from_minor)) b.from_minor = I64_MAX;
    if (__builtin_add_overflow(b.from_minor, width, &b.to_minor)) b.to_minor = I64_MAX;
    b.order_count = count;
    b.amount_minor = saturate128(amount);
    out.push_back(b);
  }
  return out;
}

std::int64_t basket_bucket_width(std::int64_t order_count, std::int64_t max_amount_minor, std::uint8_t bucket_count,
                                 std::uint8_t money_scale) {
  std::int64_t const unit = std::max<std::int64_t>(veradazud_types::money::minor_scale_i64(money_scale), 1);
  // Width 0, for no buckets or no orders, makes order_basket_histogram return an empty list.
  // Orders that never exceed zero still get one unit.
  if (bucket_count == 0 || max_amount_minor <= 0) return bucket_count == 0 || order_count <= 0 ? 0 : unit;
  double const raw = static_cast<double>(max_amount_minor) / static_cast<double>(bucket_count);
  std::int64_t candidate = 0;
  if (raw != 0 && std::isfinite(raw)) {
    // The raw width is rounded up to 1, 2, 5 or 10 times a power of ten. A largest total of 4300
    // over 10 buckets gives raw 430, magnitude 100 and ratio 4.3, hence 500. The final maximum
    // keeps the width from falling below one unit.
    double const magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double const ratio = raw / magnitude;
    double const multiplier = ratio <= 1 ? 1 : ratio <= 2 ? 2 : ratio <= 5 ? 5 : 10;
    candidate = std::max<std::int64_t>(saturate(std::round(magnitude * multiplier)), 1);
  }
  return std::max(candidate, unit);
}

}  // namespace veradazud_db::orders::queries
