// Revenue statistics: five grouped statements, all summing in the database.

#include "veradazud_db/transactions/revenue_stats.hpp"

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/periods.hpp"

namespace veradazud_db::transactions::queries {

namespace {

namespace insight = veradazud_types::types::insight;

// The rows counted: live, collected, no walk-in conversion, in ?1..?2, of the
// cashier ?3 and the station ?4 when given. `p` is the table alias prefix.
std::string counted(std::string const& p = "") {
  // With the prefix "t." each column here is qualified, also the one handed to collection_row,
  // which the cashier query needs because it joins a second table. Both time bounds are inclusive.
  // A null ?3 or ?4 switches its condition off, so one text serves filtered and unfiltered calls,
  // but a statement using it must bind from, to, cashier and station in that order.
  return p + "deleted = 0 AND " + collection::collection_row(p + "payment_method") + " AND " + p +
         "walkin_conversion_id IS NULL AND " + p + "timestamp >= ?1 AND " + p + "timestamp <= ?2 AND (?3 IS NULL OR " +
         p + "cashier_id = ?3) AND (?4 IS NULL OR " + p + "mac = ?4)";
}
// The sign comes from is_refund, not from the stored amount: a sale of 500 and a refund row of 200
// sum to 300. In an average the refund is a row of its own, so the same two rows average 150.
std::string signed_amount(std::string const& p = "") {
  return "CASE WHEN " + p + "is_refund = 1 THEN -" + p + "amount ELSE " + p + "amount END";
}

// Clamps before narrowing, so a count above 4294967295 stays at that maximum instead of wrapping
// to a small number.
std::uint32_t count_of(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Runs one grouped statement and maps each row through the function given. The SQL must use ?1 to
// ?4 as counted() does, and its column order must match what the mapper reads. Rows keep the order
// of the statement; an error from prepare, step or the mapper ends the call and drops the rows
// read so far.
template <class Row>
Result<std::vector<Row>> read_all(Connection& c, std::string const& sql, std::int64_t from, std::int64_t to,
                                  insight::StatsFilter const& f, Result<Row> (*map)(Stmt const&)) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(from, to, f.cashier_id, f.mac);
  std::vector<Row> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    VZ_TRY_ASSIGN(row, map(st));
    out.push_back(std::move(row));
  }
}

// The percentage stays 0.0 here because it needs the sum over all categories; get_revenue_stats
// fills it in once every row is read. A null type becomes an empty name.
Result<insight::CategoryBreakdown> category_row(Stmt const& st) {
  VZ_TRY_ASSIGN(name, rows::opt_text(st, 0));
  VZ_TRY_ASSIGN(value, rows::int64(st, 1));
  VZ_TRY_ASSIGN(n, rows::int64(st, 2));
  return insight::CategoryBreakdown{name.value_or(""), value, count_of(n), 0.0};
}
// Both texts can be null: the id when the sale has no cashier, the username when the left join
// finds no match. The latter shows as "unknown".
Result<insight::CashierBreakdown> cashier_row(Stmt const& st) {
  VZ_TRY_ASSIGN(id, rows::opt_text(st, 0));
  VZ_TRY_ASSIGN(name, rows::opt_text(st, 1));
  VZ_TRY_ASSIGN(value, rows::int64(st, 2));
  VZ_TRY_ASSIGN(n, rows::int64(st, 3));
  return insight::CashierBreakdown{id.value_or(""), name.value_or("unknown"), value, count_of(n)};
}
Result<insight::DailyDataPoint> day_row(Stmt const& st) {
  VZ_TRY_ASSIGN(date, rows::opt_text(st, 0));
  VZ_TRY_ASSIGN(value, rows::int64(st, 1));
  VZ_TRY_ASSIGN(n, rows::int64(st, 2));
  return insight::DailyDataPoint{date.value_or(""), value, count_of(n)};
}
Result<insight::HourlyDataPoint> hour_row(Stmt const& st) {
  VZ_TRY_ASSIGN(hour, rows::int64(st, 0));
  VZ_TRY_ASSIGN(value, rows::int64(st, 1));
  VZ_TRY_ASSIGN(n, rows::int64(st, 2));
  // The hour is held to 0..23 before the cast, so a negative value cannot turn into a huge
  // unsigned one.
  return insight::HourlyDataPoint{static_cast<std::uint32_t>(std::clamp<std::int64_t>(hour, 0, 23)), value,
                                  count_of(n)};
}

}  // namespace

Result<std::vector<insight::DailyDataPoint>> collect_daily_series(Connection& c, std::int64_t from, std::int64_t to,
                                                                  insight::StatsFilter const& filter,
                                                                  std::uint32_t day_start_hour) {
  // Capped at 23 so the shift stays below one full day. The value goes into the SQL as text, which
  // is harmless to the statement's syntax because it is made from an unsigned number.
  auto const h = std::to_string(std::min<std::uint32_t>(day_start_hour, 23));
  // The shift is applied after the conversion to local time, so a business day starts at the local
  // hour h. With h = 6 a sale at 02:30 moves to 20:30 of the day before and is counted there. Days
  // without counted rows yield no point.
  return read_all<insight::DailyDataPoint>(c,
                                           "SELECT date(timestamp, 'unixepoch', 'localtime', '-" + h +
                                               " hours') AS d, COALESCE(SUM(" + signed_amount() +
                                               "), 0), COUNT(*) FROM transactions WHERE " + counted() +
                                               " GROUP BY d ORDER BY d ASC",
                                           from, to, filter, day_row);
}

Result<insight::RevenueStats> get_revenue_stats(Connection& c, insight::StatsFilter const& filter,
                                                std::uint32_t week_start, std::uint32_t day_start_hour) {
  // The range is resolved once and reused by every statement below, so all breakdowns cover the
  // same period.
  VZ_TRY_ASSIGN(period, resolve_stats_range(filter, week_start, day_start_hour));
  auto const [from, to] = period;
  insight::RevenueStats out;
  {
    // An aggregate without GROUP BY gives one row even when nothing matches; SUM and AVG are null
    // then, and COALESCE turns them into 0. The average is rounded to a whole amount: 100 and 101
    // give 100.5, stored as 101.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(SUM(" + signed_amount() + "), 0), COUNT(*), "
                                   "COALESCE(CAST(ROUND(AVG(" + signed_amount() + ")) AS INTEGER), 0) "
                                   "FROM transactions WHERE " + counted()));
    st.bind_all(from, to, filter.cashier_id, filter.mac);
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) {
      VZ_TRY_ASSIGN(total, rows::int64(st, 0));
      VZ_TRY_ASSIGN(n, rows::int64(st, 1));
      VZ_TRY_ASSIGN(avg, rows::int64(st, 2));
      out.total_revenue = total;
      out.total_transactions = count_of(n);
      out.avg_transaction = avg;
    }
  }
  VZ_TRY_ASSIGN(categories, read_all<insight::CategoryBreakdown>(
                                c,
                                "SELECT transaction_type, COALESCE(SUM(" + signed_amount() +
                                    "), 0) AS v, COUNT(*) FROM transactions WHERE " + counted() +
                                    " GROUP BY transaction_type ORDER BY v DESC",
                                from, to, filter, category_row));
  // Shares are taken of the net sum of the categories. With values 1200 and -200 the total is 1000
  // and the shares are 120 and -20 percent, so a category with more refunds than sales goes below
  // zero. A total of zero or less gives 0.0 for each category, which avoids the division.
  std::int64_t total = 0;
  for (auto const& r : categories) total += r.value;
  for (auto& r : categories)
    r.percentage = total > 0 ? static_cast<double>(r.value) / static_cast<double>(total) * 100.0 : 0.0;
  out.by_category = std::move(categories);
  // The left join keeps sales whose cashier has no matching record; an inner join would drop their
  // revenue. Sales with a null cashier_id fall into one group.
  VZ_TRY_ASSIGN(cashiers, read_all<insight::CashierBreakdown>(
                              c,
                              "SELECT t.cashier_id, c.username, COALESCE(SUM(" + signed_amount("t.") +
                                  "), 0) AS v, COUNT(*) FROM transactions t LEFT JOIN cashiers c ON c.id = t.cashier_id "
                                  "WHERE " + counted("t.") + " GROUP BY t.cashier_id ORDER BY v DESC",
                              from, to, filter, cashier_row));
  out.by_cashier = std::move(cashiers);
  VZ_TRY_ASSIGN(daily, collect_daily_series(c, from, to, filter, day_start_hour));
  out.daily_series = std::move(daily);
  // Hours are those of the local clock and are not moved by day_start_hour, unlike the daily
  // series. Hours without counted rows are absent.
  VZ_TRY_ASSIGN(hourly, read_all<insight::HourlyDataPoint>(
                            c,
                            "SELECT CAST(strftime('%H', timestamp, 'unixepoch', 'localtime') AS INTEGER) AS h, "
                            "COALESCE(SUM(" + signed_amount() + "), 0), COUNT(*) FROM transactions WHERE " +
                                counted() + " GROUP BY h ORDER BY h ASC",
                            from, to, filter, hour_row));
  out.hourly_series = std::move(hourly);
  // Sorted as a copy, because hourly_series must stay in clock order.
  out.top_hours = out.hourly_series;
  // The copy starts in ascending hours and the sort is stable, so of two hours with equal revenue
  // the earlier one comes first.
  std::stable_sort(out.top_hours.begin(), out.top_hours.end(),
                   [](auto const& a, auto const& b) { return a.value > b.value; });
  // The check matters because resize would otherwise pad a shorter list with default entries.
  if (out.top_hours.size() > 5) out.top_hours.resize(5);
  return out;
}

// Sums refund amounts as a positive total. The conditions are written out here rather than taken
// from counted(), so the collection and walk-in conditions do not apply, and the result need not
// equal the refunds netted inside get_revenue_stats.
Result<std::int64_t> get_refund_total(Connection& c, insight::StatsFilter const& filter,
                                      std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, resolve_stats_range(filter, 0, day_start_hour));
  auto const [from, to] = period;
  VZ_DB_TRY_ASSIGN(total, c.query_int64("SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE deleted = 0 AND "
                                        "is_refund = 1 AND timestamp >= ?1 AND timestamp <= ?2 AND (?3 IS NULL OR "
                                        "cashier_id = ?3) AND (?4 IS NULL OR mac = ?4)",
                                        from, to, filter.cashier_id, filter.mac));
  // The result is never negative, even if the stored amounts sum below zero.
  return std::max<std::int64_t>(total.value_or(0), 0);
}

}  // namespace veradazud_db::transactions::queries
