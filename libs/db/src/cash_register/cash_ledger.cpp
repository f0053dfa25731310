// The cash ledger of a period, per business day, week or month.

#include "veradazud_db/cash_register/cash_ledger.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/money_rules.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::cash_register::cash_ledger {

namespace {

using namespace std::chrono;
using veradazud_types::in_error;
using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;
using veradazud_types::types::insight::CashLedgerRow;

// Builds a ledger of income, expense and net, with one row per business day, week or month and a
// grand total. get_cash_ledger turns the filter into a time range, has two SQL queries fill one
// shared DayMap, then walks the calendar day by day and folds the map into rows. The map is keyed
// by date text, so the date computed in SQL, the one from business_date_of and the one written by
// date_text must agree in both rule and format. Sums saturate instead of overflowing, and the
// first failing step ends the whole call.
std::string date_text(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// The SQL business date of a time column: its local date H hours earlier.
std::string business_day_sql(char const* column, std::uint32_t day_start_hour) {
  // The hours come off after 'localtime', so the shift works on the wall clock, as
  // business_date_of does. The column name goes into the SQL text unescaped and must be a fixed
  // name, as both callers pass.
  return std::string("date(") + column + ", 'unixepoch', 'localtime', '-" +
         std::to_string(std::min<std::uint32_t>(day_start_hour, 23)) + " hours')";
}

// A sum below zero becomes 0 and one above 4294967295 becomes that maximum, where a bare cast
// would wrap.
std::uint32_t clamp_count(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Gives the first calendar day of the day, week or month holding d, which get_cash_ledger compares
// to see where a new row begins. week_start counts from Monday as 0 to Sunday as 6, and larger
// values act as 6.
year_month_day period_start(year_month_day d, CashLedgerGranularity g, std::uint32_t week_start) {
  switch (g) {
    case CashLedgerGranularity::Day: return d;
    case CashLedgerGranularity::Month: return d.year() / d.month() / 1;
    case CashLedgerGranularity::Week: {
      auto const w = static_cast<int>(std::min<std::uint32_t>(week_start, 6));
      auto const from_monday = static_cast<int>(weekday{sys_days{d}}.iso_encoding()) - 1;
      // The second modulo is needed because % can give a negative result. With a Sunday start (6),
      // a Wednesday is 2: (2 - 6) % 7 is -4, plus 7 is 3, so the week began three days earlier.
      return year_month_day{sys_days{d} - days{((from_monday - w) % 7 + 7) % 7}};
    }
  }
  return d;
}

// Turns the text from business_date_of back into a date for calendar arithmetic. The ok() check
// refuses days that don't exist, such as 2023-02-30.
Result<year_month_day> parse_date(std::string const& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return {in_error, INVALID_TIMESTAMP};
  year_month_day const out{year{y}, month{m}, day{d}};
  if (!out.ok()) return {in_error, INVALID_TIMESTAMP};
  return out;
}

}  // namespace

Result<std::string> business_date_of(std::int64_t timestamp, std::uint32_t day_start_hour) {
  // Where time_t is narrower than 64 bits, the cast below would change an out-of-range value, so
  // it is refused first.
  if (timestamp < std::numeric_limits<std::time_t>::min() || timestamp > std::numeric_limits<std::time_t>::max()) {
    return {in_error, INVALID_TIMESTAMP};
  }
  std::time_t const t = static_cast<std::time_t>(timestamp);
  std::tm local{};
  // localtime_r returns null when the year doesn't fit its field. Years outside 0 to 9999 are
  // refused too, that being the span four digits can write.
  if (::localtime_r(&t, &local) == nullptr || local.tm_year > 9999 - 1900 || local.tm_year < -1900) {
    return {in_error, INVALID_TIMESTAMP};
  }
  year_month_day d{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                   day{static_cast<unsigned>(local.tm_mday)}};
  // Hours before the start of the business day belong to the day before. With a start hour of 4,
  // 02:30 on 2024-03-01 counts as 2024-02-29; going through sys_days carries the step over month
  // and year ends.
  if (static_cast<std::uint32_t>(local.tm_hour) < std::min<std::uint32_t>(day_start_hour, 23)) {
    d = year_month_day{sys_days{d} - days{1}};
  }
  return {boost::system::in_place_value, date_text(d)};
}

// Adds the collected transactions of each business day to days without clearing it, so it can
// share the map with expense_by_day. Both ends of the range are included, and a null cashier_id
// takes in all cashiers.
Result<void> income_by_day(Connection& c, std::int64_t from, std::int64_t to,
                           std::optional<std::string> const& cashier_id, std::uint32_t day_start_hour,
                           std::string const& cash_methods_json, DayMap& days) {
  using namespace money_rules;
  std::string const cash = "LOWER(payment_method) IN (SELECT value FROM json_each(?4))";
  // Cash rows are summed with SIGNED_CASH_AMOUNT but total income with SIGNED_AMOUNT, so cash and
  // other add up to income when the two expressions agree on the cash rows. The income count is a
  // signed sum, while COUNT(*) counts plain rows for entries.
  std::string const sql =
      "SELECT " + business_day_sql("timestamp", day_start_hour) + " AS d, COALESCE(SUM(" + SIGNED_AMOUNT +
      "), 0), COALESCE(SUM(CASE WHEN " + cash + " THEN " + SIGNED_CASH_AMOUNT +
      " ELSE 0 END), 0), COALESCE(SUM(CASE WHEN " + cash + " THEN 0 ELSE " + SIGNED_AMOUNT +
      " END), 0), COALESCE(SUM(" + SALE_COUNT_SIGN + "), 0), COUNT(*) FROM transactions WHERE deleted = 0 AND " +
      transactions::collection::collection_row("payment_method") +
      " AND timestamp >= ?1 AND timestamp <= ?2 AND (?3 IS NULL OR cashier_id = ?3) GROUP BY d";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(from, to, cashier_id, cash_methods_json);
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return {};
    // Indexing creates the day's entry when it is missing. A date found by both queries therefore
    // ends up in one entry.
    auto& e = days[st.text(0)];
    e.income = saturating_add(e.income, st.int64(1));
    e.income_cash = saturating_add(e.income_cash, st.int64(2));
    e.income_other = saturating_add(e.income_other, st.int64(3));
    e.income_count = saturating_add(e.income_count, st.int64(4));
    e.entries = saturating_add(e.entries, st.int64(5));
  }
}

Result<void> expense_by_day(Connection& c, std::int64_t from, std::int64_t to,
                            std::optional<std::string> const& cashier_id, std::uint32_t day_start_hour,
                            DayMap& days) {
  // An expense falls on the business day it was paid, and one without paid_at is left out.
  std::string const sql = "SELECT " + business_day_sql("paid_at", day_start_hour) +
                          " AS d, COALESCE(SUM(amount), 0), COUNT(*) FROM expenses WHERE paid_at IS NOT NULL "
                          "AND paid_at >= ?1 AND paid_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3) GROUP BY d";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(from, to, cashier_id);
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return {};
    auto& e = days[st.text(0)];
    e.expense = saturating_add(e.expense, st.int64(1));
    e.expense_count = saturating_add(e.expense_count, st.int64(2));
    // Column 2 is read twice on purpose: each expense row counts both as an expense and as a
    // ledger entry.
    e.entries = saturating_add(e.entries, st.int64(2));
  }
}

Result<CashLedger> get_cash_ledger(Connection& c, veradazud_types::types::insight::StatsFilter const& filter,
                                   CashLedgerGranularity granularity, std::uint32_t week_start,
                                   std::uint32_t day_start_hour, CashMethods const& cash_methods) {
  VZ_TRY_ASSIGN(range, day_end::resolve_range(filter, week_start, day_start_hour));
  auto const [from, to] = range;
  // A first limit in seconds, before any date is worked out. The saturating subtraction keeps
  // extreme bounds from overflowing.
  if (saturating_sub(to, from) > MAX_RANGE_SECONDS) return {in_error, CASH_LEDGER_RANGE_TOO_LONG};
  VZ_TRY_ASSIGN(first_text, business_date_of(from, day_start_hour));
  VZ_TRY_ASSIGN(last_text, business_date_of(to, day_start_hour));
  VZ_TRY_ASSIGN(first, parse_date(first_text));
  VZ_TRY_ASSIGN(last, parse_date(last_text));
  // This second limit bounds the day walk below. Seconds don't fix the number of dates: two
  // seconds across the day boundary already touch two business days.
  if ((sys_days{last} - sys_days{first}).count() > MAX_DAYS_AFTER_FIRST) {
    return {in_error, CASH_LEDGER_RANGE_TOO_LONG};
  }
  DayMap map;
  VZ_TRY(income_by_day(c, from, to, filter.cashier_id, day_start_hour, cash_methods.json(), map));
  VZ_TRY(expense_by_day(c, from, to, filter.cashier_id, day_start_hour, map));

  CashLedger out;
  out.from = from;
  out.to = to;
  out.granularity = granularity;
  out.total.start = first_text;
  out.total.end = last_text;
  // Running counts stay signed and unclamped beside the rows, since clamping at each step would
  // lose negatives. Day counts of -1 and then 2 give 1 here, while adding to an already clamped
  // field would give 2.
  std::int64_t entries = 0;
  std::int64_t income_count = 0, expense_count = 0, total_income_count = 0, total_expense_count = 0;
  std::optional<year_month_day> current_start;
  for (auto d = sys_days{first}; d <= sys_days{last}; d += days{1}) {
    year_month_day const ymd{d};
    auto const text = date_text(ymd);
    auto const start = period_start(ymd, granularity, week_start);
    // Comparing period starts finds the boundary without knowing the granularity. The row itself
    // starts at the day reached, not at the period's start: a monthly ledger from 15 March has a
    // first row starting on 15 March.
    if (!current_start || *current_start != start) {
      out.rows.push_back(CashLedgerRow{text, text});
      current_start = start;
      income_count = 0;
      expense_count = 0;
    }
    auto& row = out.rows.back();
    // The end moves on before the map lookup, so days without entries still get or extend a row,
    // and the last row ends with the range.
    row.end = text;
    auto const it = map.find(text);
    if (it == map.end()) continue;
    auto const& f = it->second;
    for (CashLedgerRow* r : {&row, &out.total}) {
      r->income = saturating_add(r->income, f.income);
      r->income_cash = saturating_add(r->income_cash, f.income_cash);
      r->income_other = saturating_add(r->income_other, f.income_other);
      r->expense = saturating_add(r->expense, f.expense);
      // Net is recomputed from the accumulated sums, so it always matches the income and expense
      // shown in the same row.
      r->net = saturating_sub(r->income, r->expense);
    }
    income_count = saturating_add(income_count, f.income_count);
    expense_count = saturating_add(expense_count, f.expense_count);
    total_income_count = saturating_add(total_income_count, f.income_count);
    total_expense_count = saturating_add(total_expense_count, f.expense_count);
    row.income_count = clamp_count(income_count);
    row.expense_count = clamp_count(expense_count);
    out.total.income_count = clamp_count(total_income_count);
    out.total.expense_count = clamp_count(total_expense_count);
    entries = saturating_add(entries, f.entries);
  }
  out.entries = clamp_count(entries);
  return out;
}

}  // namespace veradazud_db::cash_register::cash_ledger
