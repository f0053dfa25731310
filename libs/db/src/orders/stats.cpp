// The cafeteria sales statistics. Every statement selects the closed orders
// of the cafeteria source opened within [?1, ?2], of the cashier ?3 when one
// is given; the period is the time an order was opened, not closed.

#include <cmath>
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
constexpr char CLOSED_CAFETERIA_O[] =
    "o.status = 'closed' AND o.source = 'cafeteria' AND o.created_at >= ?1 AND o.created_at <= ?2 AND "
    "(?3 IS NULL OR o.cashier_id = ?3)";

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return I64_MAX;
  if (v <= -9223372036854775808.0) return I64_MIN;
  return static_cast<std::int64_t>(v);
}

Result<std::uint32_t> count_u32(Stmt const& s, int col) {
  auto const v = s.int64(col);
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    return {in_error, "count out of range in column " + std::to_string(col)};
  return static_cast<std::uint32_t>(v);
}

Result<Stmt> period_statement(Connection& c, std::string const& sql, std::int64_t from, std::int64_t to,
                              std::optional<std::string> const& cashier_id) {
  auto st = c.prepare(sql);
  if (!st) return {in_error, to_text(st.error())};
  st->bind(1, from).bind(2, to).bind(3, cashier_id);
  return std::move(*st);
}

}  // namespace

Result<insight::SalesStats> get_sales_stats(Connection& c, insight::StatsFilter const& filter,
                                            std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, transactions::queries::resolve_stats_range(filter, week_start, day_start_hour));
  auto const [from, to] = period;
  auto const& cashier = filter.cashier_id;
  insight::SalesStats out;
  {
    VZ_TRY_ASSIGN(st, period_statement(c,
                                       std::string("SELECT COALESCE(SUM(total_amount),0), COUNT(*), "
                                                   "COALESCE(CAST(ROUND(AVG(total_amount)) AS INTEGER),0) "
                                                   "FROM orders WHERE ") +
                                           CLOSED_CAFETERIA,
                                       from, to, cashier));
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) {
      out.total_sales = st.int64(0);
      VZ_TRY_ASSIGN(n, count_u32(st, 1));
      out.total_orders = n;
      out.avg_order_value = st.int64(2);
    }
  }
  {
    VZ_TRY_ASSIGN(st, period_statement(c,
                                       std::string("SELECT oi.product_name, COALESCE(SUM(oi.qty),0), "
                                                   "COALESCE(SUM(oi.line_total),0) AS total_revenue, "
                                                   "COUNT(DISTINCT oi.order_id) FROM order_items oi "
                                                   "JOIN orders o ON o.id = oi.order_id WHERE ") +
                                           CLOSED_CAFETERIA_O +
                                           " GROUP BY oi.product_name ORDER BY total_revenue DESC LIMIT 20",
                                       from, to, cashier));
    for (;;) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      insight::ProductSalesRow r;
      r.product_name = st.text(0);
      r.qty_sold = st.real(1);
      r.total_revenue = st.int64(2);
      VZ_TRY_ASSIGN(n, count_u32(st, 3));
      r.order_count = n;
      out.top_products.push_back(std::move(r));
    }
  }
  {
    VZ_TRY_ASSIGN(st, period_statement(c,
                                       std::string("SELECT COALESCE(p.category, 'Unknown'), "
                                                   "COALESCE(SUM(oi.line_total),0), COUNT(DISTINCT oi.order_id) "
                                                   "FROM order_items oi JOIN orders o ON o.id = oi.order_id "
                                                   "LEFT JOIN products p ON p.id = oi.product_id WHERE ") +
                                           CLOSED_CAFETERIA_O +
                                           " GROUP BY p.category ORDER BY SUM(oi.line_total) DESC",
                                       from, to, cashier));
    std::int64_t sum = 0;
    for (;;) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      insight::CategoryBreakdown r;
      r.name = st.text(0);
      r.value = st.int64(1);
      VZ_TRY_ASSIGN(n, count_u32(st, 2));
      r.count = n;
      sum = veradazud_types::money::saturating_add(sum, r.value);
      out.by_category.push_back(std::move(r));
    }
    for (auto& r : out.by_category)
      r.percentage = sum > 0 ? static_cast<double>(r.value) / static_cast<double>(sum) * 100.0 : 0.0;
  }
  {
    auto const hours = std::min<std::uint32_t>(day_start_hour, 23);
    VZ_TRY_ASSIGN(st, period_statement(c,
                                       std::string("SELECT date(created_at,'unixepoch','localtime',?4) AS day, "
                                                   "COALESCE(SUM(total_amount),0), COUNT(*) FROM orders WHERE ") +
                                           CLOSED_CAFETERIA + " GROUP BY day ORDER BY day ASC",
                                       from, to, cashier));
    st.bind(4, "-" + std::to_string(hours) + " hours");
    for (;;) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      insight::DailyDataPoint d;
      d.date = st.text(0);
      d.value = st.int64(1);
      VZ_TRY_ASSIGN(n, count_u32(st, 2));
      d.count = n;
      out.daily_series.push_back(std::move(d));
    }
  }
  return out;
}

Result<ClosedOrderAmounts> closed_order_amounts(Connection& c, std::int64_t from, std::int64_t to,
                                                std::optional<std::string> const& cashier_id) {
  ClosedOrderAmounts out;
  {
    VZ_TRY_ASSIGN(st, period_statement(
                          c, std::string("SELECT COUNT(*), COALESCE(MAX(total_amount), 0) FROM orders WHERE ") +
                                 CLOSED_CAFETERIA,
                          from, to, cashier_id));
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) {
      out.count = st.int64(0);
      out.largest = st.int64(1);
    }
  }
  if (out.count <= 0) return ClosedOrderAmounts{};
  bool const odd = out.count % 2 == 1;
  VZ_TRY_ASSIGN(st, period_statement(c,
                                     std::string("SELECT total_amount FROM orders WHERE ") + CLOSED_CAFETERIA +
                                         (odd ? " ORDER BY total_amount ASC LIMIT 1 OFFSET ?4"
                                              : " ORDER BY total_amount ASC LIMIT 2 OFFSET ?4"),
                                     from, to, cashier_id));
  st.bind(4, odd ? out.count / 2 : out.count / 2 - 1);
  VZ_DB_TRY_ASSIGN(first, st.step());
  if (!first) {
    if (odd) return {in_error, "no row"};
    return {in_error, MISSING_MEDIAN_ROW};
  }
  auto const a = st.int64(0);
  if (odd) {
    out.median = a;
    return out;
  }
  VZ_DB_TRY_ASSIGN(second, st.step());
  if (!second) return {in_error, MISSING_MEDIAN_ROW};
  auto const b = st.int64(0);
  out.median = saturate(std::round((static_cast<double>(a) + static_cast<double>(b)) / 2.0));
  return out;
}

Result<std::vector<insight::AmountBin>> order_basket_histogram(Connection& c, std::int64_t from, std::int64_t to,
                                                               std::optional<std::string> const& cashier_id,
                                                               std::int64_t width, std::uint8_t bucket_count) {
  std::vector<insight::AmountBin> out;
  if (width <= 0 || bucket_count == 0) return out;
  VZ_TRY_ASSIGN(st, period_statement(c,
                                     std::string("SELECT MIN(MAX(CAST(total_amount / ?4 AS INTEGER), 0), ?5) AS "
                                                 "bucket_idx, COUNT(*), COALESCE(SUM(total_amount), 0) "
                                                 "FROM orders WHERE ") +
                                         CLOSED_CAFETERIA + " GROUP BY bucket_idx ORDER BY bucket_idx ASC",
                                     from, to, cashier_id));
  st.bind(4, width).bind(5, static_cast<std::int64_t>(bucket_count) - 1);
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    insight::AmountBin b;
    std::int64_t const index = st.int64(0);
    if (__builtin_mul_overflow(index, width, &b.from_minor)) b.from_minor = I64_MAX;
    if (__builtin_add_overflow(b.from_minor, width, &b.to_minor)) b.to_minor = I64_MAX;
    VZ_TRY_ASSIGN(n, count_u32(st, 1));
    b.order_count = n;
    b.amount_minor = st.int64(2);
    out.push_back(b);
  }
  return out;
}

std::int64_t basket_bucket_width(std::int64_t order_count, std::int64_t max_amount_minor, std::uint8_t bucket_count,
                                 std::uint8_t money_scale) {
  std::int64_t const unit = std::max<std::int64_t>(veradazud_types::money::minor_scale_i64(money_scale), 1);
  if (bucket_count == 0 || max_amount_minor <= 0) return bucket_count == 0 || order_count <= 0 ? 0 : unit;
  double const raw = static_cast<double>(max_amount_minor) / static_cast<double>(bucket_count);
  std::int64_t candidate = 0;
  if (raw != 0 && std::isfinite(raw)) {
    double const magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double const ratio = raw / magnitude;
    double const multiplier = ratio <= 1 ? 1 : ratio <= 2 ? 2 : ratio <= 5 ? 5 : 10;
    candidate = std::max<std::int64_t>(saturate(std::round(magnitude * multiplier)), 1);
  }
  return std::max(candidate, unit);
}

}  // namespace veradazud_db::orders::queries
