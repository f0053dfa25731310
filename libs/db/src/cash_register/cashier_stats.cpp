// Cashier statistics: who took how much, over how many shifts and hours.

#include "veradazud_db/cash_register/cashier_stats.hpp"

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/money_rules.hpp"
#include "veradazud_db/transactions/collection.hpp"

namespace veradazud_db::cash_register::queries {

namespace {

namespace insight = veradazud_types::types::insight;
using money_rules::SIGNED_AMOUNT;

// Computes cashier statistics for a period: overall totals, one performance row per active cashier
// and a daily revenue series. get_cashier_stats resolves the period once and runs each query with
// the same bounds and optional cashier. The transaction queries share the condition from
// taken_rows, so they select the same rows before any grouping. Counts pass through count_of,
// which limits them to the unsigned 32-bit range.
std::uint32_t count_of(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The collected ledger rows of the period, of the cashier when one is given.
std::string taken_rows() {
  // The text claims ?1, ?2 and ?3, so every query using it must bind from, to and cashier in that
  // order. Further parameters start at ?4, as in the daily series. A null ?3 switches the cashier
  // condition off.
  return "deleted = 0 AND " + transactions::collection::collection_row("payment_method") +
         " AND timestamp >= ?1 AND timestamp <= ?2 AND (?3 IS NULL OR cashier_id = ?3)";
}

}  // namespace

Result<insight::CashierStats> get_cashier_stats(Connection& c, insight::StatsFilter const& filter,
                                                std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, day_end::resolve_range(filter, week_start, day_start_hour));
  auto const [from, to] = period;
  auto const& cashier = filter.cashier_id;
  insight::CashierStats out;

  // This total depends on neither the period nor the cashier filter.
  VZ_DB_TRY_ASSIGN(active, c.query_int64("SELECT COUNT(*) FROM cashiers WHERE active = 1 AND deleted = 0"));
  out.total_cashiers = count_of(active.value_or(0));
  // A shift belongs to the period in which it was opened, even if it closes after the end.
  VZ_DB_TRY_ASSIGN(shifts, c.query_int64("SELECT COUNT(*) FROM cash_register_sessions WHERE opened_at >= ?1 "
                                         "AND opened_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3)",
                                         from, to, cashier));
  out.total_shifts = count_of(shifts.value_or(0));
  // This sum can exceed what the cashier rows add up to: it has no condition on the cashier's
  // state, while the list below keeps only active cashiers that are not deleted.
  VZ_DB_TRY_ASSIGN(revenue, c.query_int64(std::string("SELECT COALESCE(SUM(") + SIGNED_AMOUNT +
                                              "), 0) FROM transactions WHERE " + taken_rows(),
                                          from, to, cashier));
  out.total_revenue = revenue.value_or(0);

  {
    // Shifts and takings are each summed per cashier first, so a cashier
    // with many of both is not multiplied by the join.
    VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(
                             "SELECT c.id, COALESCE(c.fullname, c.username), COALESCE(s.n, 0), "
                             "COALESCE(s.hours, 0.0), COALESCE(t.revenue, 0), COALESCE(t.n, 0), COALESCE(t.avg, 0) "
                             "FROM cashiers c "
                             "LEFT JOIN (SELECT cashier_id, COUNT(*) AS n, SUM(CASE WHEN closed_at IS NOT NULL "
                             "THEN (closed_at - opened_at) / 3600.0 ELSE 0.0 END) AS hours "
                             "FROM cash_register_sessions WHERE opened_at >= ?1 AND opened_at <= ?2 "
                             "GROUP BY cashier_id) s ON s.cashier_id = c.id "
                             "LEFT JOIN (SELECT cashier_id, SUM(") +
                             SIGNED_AMOUNT + ") AS revenue, COUNT(*) AS n, CAST(ROUND(AVG(" + SIGNED_AMOUNT +
                             ")) AS INTEGER) AS avg FROM transactions WHERE " + taken_rows() +
                             " GROUP BY cashier_id) t ON t.cashier_id = c.id "
                             "WHERE c.active = 1 AND c.deleted = 0 AND (?3 IS NULL OR c.id = ?3) "
                             "ORDER BY COALESCE(t.revenue, 0) DESC, c.id ASC"));
    // The numbered parameters are reused by both subqueries and the outer filter, so three values
    // are enough. The left joins keep cashiers with no shifts or takings, with zeros. An open
    // shift counts as a shift but adds no hours; one closed after 27000 seconds adds 7.5, the
    // 3600.0 keeping the fraction. The average is rounded to a whole amount, so 1000 and 501 give
    // 751. Equal revenues are ordered by id, which keeps the order stable.
    st.bind_all(from, to, cashier);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      insight::CashierPerformanceRow r;
      // Reads go by position and must follow the SELECT list. A column that fails to read ends the
      // whole call, so no partial result is returned.
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      VZ_TRY_ASSIGN(name, rows::text(st, 1));
      VZ_TRY_ASSIGN(shift_count, rows::int64(st, 2));
      VZ_TRY_ASSIGN(hours, rows::real(st, 3));
      VZ_TRY_ASSIGN(total, rows::int64(st, 4));
      VZ_TRY_ASSIGN(n, rows::int64(st, 5));
      VZ_TRY_ASSIGN(avg, rows::int64(st, 6));
      r.cashier_id = std::move(id);
      r.name = std::move(name);
      r.shift_count = count_of(shift_count);
      r.total_hours = hours;
      r.total_revenue = total;
      r.transaction_count = count_of(n);
      r.avg_transaction = avg;
      out.cashiers.push_back(std::move(r));
    }
  }

  {
    // The shift is bound as a date modifier after 'localtime', so it moves the wall clock. With a
    // start hour of 4 it is "-4 hours", and a sale at 03:15 on 2 May becomes 23:15 on 1 May and
    // joins that day. Hours above 23 act as 23.
    auto const shift = "-" + std::to_string(std::min<std::uint32_t>(day_start_hour, 23)) + " hours";
    VZ_DB_TRY_ASSIGN(st, c.prepare(std::string("SELECT date(timestamp, 'unixepoch', 'localtime', ?4) AS d, "
                                               "COALESCE(SUM(") +
                                   SIGNED_AMOUNT + "), 0), COUNT(*) FROM transactions WHERE " + taken_rows() +
                                   " GROUP BY d ORDER BY d ASC"));
    st.bind_all(from, to, cashier, shift);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      // SQLite's date() gives null for a time it can't convert, so the column is read as optional
      // and such a group gets an empty date.
      VZ_TRY_ASSIGN(date, rows::opt_text(st, 0));
      VZ_TRY_ASSIGN(value, rows::int64(st, 1));
      VZ_TRY_ASSIGN(n, rows::int64(st, 2));
      // Only days with matching rows appear; unlike the cash ledger, gaps are not filled.
      out.daily_series.push_back({date.value_or(""), value, count_of(n)});
    }
  }
  return out;
}

}  // namespace veradazud_db::cash_register::queries
