// Report periods under a real time zone, the expenses store, the cash ledger
// and the drawer's cash movements, read back over fixture ledgers whose
// figures are worked out by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "store_fixtures.hpp"
#include "veradazud_db/cash_register/cash_ledger.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/queries.hpp"
#include "veradazud_db/expenses/queries.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace {

using namespace vz_test;
using namespace std::chrono;
namespace tq = veradazud_db::transactions::queries;
namespace ex = veradazud_db::expenses::queries;
namespace cl = veradazud_db::cash_register::cash_ledger;
namespace de = veradazud_db::cash_register::day_end;
using veradazud_db::cash_register::CashMethods;
using veradazud_types::types::insight::CashLedgerGranularity;
using veradazud_types::types::insight::StatsFilter;

// Unwraps a result or throws its error text, which GoogleTest reports as a failure of the test.
// This lets a store call stand directly inside an expectation. Where an error is the expected
// outcome the result is looked at by hand instead.
template <class T>
T ok(veradazud_types::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}
// The counterpart for calls that return no value; without it their errors would go unnoticed.
void ok(veradazud_types::Result<void> r) {
  if (!r) throw std::runtime_error(r.error());
}

// Sets TZ for the life of the object and restores it afterwards.
class ScopedTz {
 public:
  // The old value is copied into a string before setenv, as the pointer from getenv may no longer
  // be valid afterwards. tzset makes the C library take up the new zone.
  explicit ScopedTz(char const* value) {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", value, 1);
    ::tzset();
  }
  // A variable that was not set before is removed again and not set to an empty text, since the
  // two can mean different zones.
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all.
  std::optional<std::string> old_;
};

// Converts under the zone in force at the time of the call, so a test creates its ScopedTz first.
// The result is read unchecked and needs a local time that can be converted.
std::int64_t local(year_month_day d, unsigned h, unsigned m = 0, unsigned s = 0) {
  return *veradazud_db::local_date_to_utc_timestamp(d, h, m, s);
}

// Both ends belong to the range, which is why the callers below pass the start of the next day
// minus one second.
StatsFilter custom(std::int64_t from, std::int64_t to) {
  StatsFilter f;
  f.date_key = "custom";
  f.from = from;
  f.to = to;
  return f;
}

TEST(ReportPeriods, FilterErrorsAndBusinessDaysInBerlin) {
  struct Bad { std::optional<std::string> key; std::optional<std::int64_t> from, to; char const* error; };
  // Keys must match exactly, so "Today" with a capital is not supported. A custom range and one
  // without a key both need the two bounds, and a missing start is reported before a missing end.
  for (auto const& b : {Bad{"Today", {}, {}, "Invalid or unsupported date_key"},
                        Bad{"custom", {}, {}, "Missing 'from' timestamp"}, Bad{"custom", 5, {}, "Missing 'to' timestamp"},
                        Bad{{}, {}, 5, "Missing 'from' timestamp"}, Bad{{}, 5, {}, "Missing 'to' timestamp"}}) {
    auto r = tq::resolve_stats_range(b.key, b.from, b.to, 0, 0);
    ASSERT_FALSE(r) << b.key.value_or("none");
    EXPECT_EQ(r.error(), b.error);
  }
  EXPECT_EQ(ok(tq::resolve_stats_range(std::nullopt, 20, 10, 0, 0)), (tq::Period{20, 10})) << "from after to is kept";

  // From here on the results depend on the zone. Berlin is used because it changes its clocks,
  // which makes two days of the year shorter or longer.
  ScopedTz tz("Europe/Berlin");
  // Start hour 6: 05:59 belongs to the day before, 06:00 to its own date.
  EXPECT_EQ(ok(cl::business_date_of(local(2024y / March / 5, 5, 59, 59), 6)), "2024-03-04");
  EXPECT_EQ(ok(cl::business_date_of(local(2024y / March / 5, 6), 6)), "2024-03-05");
  // Taken as 23, the start of the day lies after 22:00, so the moment still belongs to 4 March.
  EXPECT_EQ(ok(cl::business_date_of(local(2024y / March / 5, 22), 30)), "2024-03-04") << "30 acts as 23";
  // The business days holding the clock changes (2024-03-31 and 2024-10-27
  // at night) are 23 and 25 hours long.
  auto const spring = tq::get_date_range_on("today", 0, 6, 2024y / March / 30);
  auto const autumn = tq::get_date_range_on("today", 0, 6, 2024y / October / 26);
  ASSERT_TRUE(spring && autumn);
  // A period includes its last second, hence the + 1. The day runs from 06:00 to 05:59:59 on the
  // next date: 82,800 seconds when an hour is skipped at night, 90,000 when one is repeated.
  EXPECT_EQ(spring->second - spring->first + 1, 23 * 3600);
  EXPECT_EQ(autumn->second - autumn->first + 1, 25 * 3600);
  EXPECT_EQ(spring->first, local(2024y / March / 30, 6));
  // "lastQuarter" in February, "lastMonth" in a leap March, "thisWeek" by week start.
  struct Named { char const* key; std::uint32_t week_start; year_month_day today, first, last; };
  // 6 March 2024 is a Wednesday. Week start 0 is Monday and gives 4 March, 6 is Sunday and gives 3
  // March, and 9 gives the same as 6. "thisWeek" ends with today and not with the week, and the
  // last quarter seen from February lies in the year before.
  for (auto const& n : {Named{"lastQuarter", 0, 2025y / February / 10, 2024y / October / 1, 2024y / December / 31},
                        Named{"lastMonth", 0, 2024y / March / 10, 2024y / February / 1, 2024y / February / 29},
                        Named{"thisWeek", 0, 2024y / March / 6, 2024y / March / 4, 2024y / March / 6},
                        Named{"thisWeek", 6, 2024y / March / 6, 2024y / March / 3, 2024y / March / 6},
                        Named{"thisWeek", 9, 2024y / March / 6, 2024y / March / 3, 2024y / March / 6}}) {
    auto const r = tq::get_date_range_on(n.key, n.week_start, 6, n.today);
    ASSERT_TRUE(r) << n.key;
    EXPECT_EQ(r->first, local(n.first, 6)) << n.key << n.week_start;
    // The end is one second before the next business day starts. The day is added on the calendar
    // and then converted, so 29 February moves to 1 March and a clock change does not shift the
    // hour.
    EXPECT_EQ(r->second, local(year_month_day{sys_days{n.last} + days{1}}, 6) - 1) << n.key << n.week_start;
  }
}

TEST(Expenses, StoreListsPaysAndSummarises) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "anna");
  add_cashier_row(c, "ben");
  auto const rent = ok(ex::add_expense(c, {"Rent", 5000, std::nullopt, std::nullopt, 300, " Landlord ", {}, "anna",
                                           "cash"}));
  EXPECT_EQ(rent.currency, "TRY");
  EXPECT_FALSE(rent.paid_at);
  // The creation time is not part of the record passed in, so it is set by hand. With 100, 200 and
  // 50 for rent, power and repair, the order of the lists and their time bounds can be foretold.
  ASSERT_TRUE(c.exec("UPDATE expenses SET created_at = 100 WHERE id = ?1", *rent.id));
  auto power = ok(ex::add_expense(c, {"Power", 1500, "EUR", 250, 200, "Landlord", "May", "ben", "card"}));
  ASSERT_TRUE(c.exec("UPDATE expenses SET created_at = 200 WHERE id = ?1", *power.id));
  auto const old = ok(ex::add_expense(c, {"Repair", 500, std::nullopt, std::nullopt, std::nullopt, "", {}, {}, {}}));
  ASSERT_TRUE(c.exec("UPDATE expenses SET created_at = 50 WHERE id = ?1", *old.id));

  auto ids = [](std::vector<ex::Expense> const& v) {
    std::vector<std::int64_t> out;
    for (auto const& e : v) out.push_back(*e.id);
    return out;
  };
  struct List { std::optional<std::string> status; std::optional<std::int64_t> from, to; std::vector<std::int64_t> want; };
  // "Paid" with a capital is no known status and filters nothing, so all three come back, newest
  // first. The last case has no status and takes the range 60 to 200 with its end included, which
  // drops the repair created at 50.
  for (auto const& l : {List{"paid", {}, {}, {*power.id}}, List{"unpaid", {}, {}, {*old.id, *rent.id}},
                        List{"Paid", {}, {}, {*power.id, *rent.id, *old.id}},
                        List{"paid", 0, {}, {*power.id}}, List{std::nullopt, 60, 200, {*power.id, *rent.id}}}) {
    EXPECT_EQ(ids(ok(ex::list_expenses(c, l.status, std::nullopt, l.from, l.to))), l.want)
        << l.status.value_or("none");
  }
  EXPECT_EQ(ok(ex::list_expenses(c, std::nullopt, -1, std::nullopt, std::nullopt)).size(), 3u) << "negative limit";

  // Paying again replaces the time, keeps the method and, without a cashier, the cashier.
  auto const repaid = ok(ex::pay_expense(c, *power.id, 900, std::nullopt));
  EXPECT_EQ(repaid.paid_at, 900);
  EXPECT_EQ(repaid.payment_method, "card");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM expenses WHERE cashier_id = 'ben'"), 1);
  // Paying an unknown expense is an error, while reading one is a success without a value.
  auto missing = ex::pay_expense(c, 999, 1, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_FALSE(ok(ex::get_expense(c, 999)));

  EXPECT_EQ(ok(ex::get_expense_titles(c)), (std::vector<std::string>{"Power", "Rent", "Repair"}));
  // The two spellings of the landlord are trimmed to one name, and the empty vendor of the repair
  // is left out.
  EXPECT_EQ(ok(ex::get_expense_vendors(c)), (std::vector<std::string>{"Landlord"}));

  // The range covers the three expenses: 5000 + 1500 + 500 = 7000, of which the power bill of 1500
  // is paid and 5500 is open.
  auto const stats = ok(ex::get_expense_stats(c, custom(0, 1000), 0, 0));
  EXPECT_EQ(stats.total_expenses, 7000);
  EXPECT_EQ(stats.paid_count, 1u);
  EXPECT_EQ(stats.unpaid_count, 2u);
  EXPECT_EQ(stats.paid_total, 1500);
  EXPECT_EQ(stats.unpaid_total, 5500);
  // " Landlord " and "Landlord" are two stored vendors with one trimmed name.
  ASSERT_EQ(stats.by_category.size(), 3u);
  EXPECT_EQ(stats.by_category[0].name, "Landlord");
  EXPECT_EQ(stats.by_category[0].value, 5000);
  EXPECT_EQ(stats.by_category[1].name, "Landlord");
  // Unlike the list of vendors, the breakdown keeps the empty vendor, so its parts add up to the
  // whole total.
  EXPECT_EQ(stats.by_category[2].name, "");
  double pct = 0;
  for (auto const& b : stats.by_category) pct += b.percentage;
  // The shares are about 71.43, 21.43 and 7.14. They are compared with a tolerance because sums of
  // doubles need not hit 100 exactly.
  EXPECT_NEAR(pct, 100.0, 1e-9);
  auto bad = ex::get_expense_stats(c, StatsFilter{}, 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Missing 'from' timestamp");

  ok(ex::delete_expense(c, *old.id));
  // The second delete finds no row and still has to succeed, as ok() would throw otherwise.
  ok(ex::delete_expense(c, *old.id));
  EXPECT_FALSE(ok(ex::get_expense(c, *old.id)));
}

TEST(CashLedger, DaysWeeksAndTheirTotalsAgreeWithTheRows) {
  // In UTC a day has 86,400 seconds throughout, so the long ranges below can be counted in whole
  // days.
  ScopedTz tz("UTC");
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "anna");
  // The ids are matched without regard to case or surrounding blanks: "CASH" and "till2" in the
  // rows below count as cash.
  auto const methods = CashMethods::from_ids({"Cash", " till2 "});
  // Stores a row at a chosen time instead of the current one. A refund is given as a positive
  // amount with the flag set, and the ledger does the subtracting.
  auto row = [&](std::int64_t amount, char const* method, std::int64_t at, bool refund = false,
                 std::optional<std::string> note = {}) {
    auto t = ledger_row("orders", amount, method);
    t.is_refund = refund;
    t.note = std::move(note);
    t.cashier_id = "anna";
    ok(tq::insert_transaction_row_at(c, t, std::nullopt, at));
  };
  // Business days start at 06:00. 2024-03-04 is a Monday.
  row(1000, "CASH", local(2024y / March / 4, 6));        // Mon: cash sale
  row(300, "card", local(2024y / March / 5, 5, 59, 59)); // still Mon's business day
  row(200, "cash", local(2024y / March / 5, 12), true);  // Tue: cash refund
  row(50, "cash", local(2024y / March / 5, 13), false, "overpay_tip");  // money, no count
  row(400, "member_wallet", local(2024y / March / 5, 14));              // not money taken
  row(700, "till2", local(2024y / March / 10, 9));                      // Sun
  // The fourth value is the time of payment, which decides the day on which an expense is booked.
  ok(ex::add_expense(c, {"Cups", 120, {}, local(2024y / March / 6, 10), {}, {}, {}, "anna", "cash"}));
  ok(ex::add_expense(c, {"Web", 80, {}, local(2024y / March / 6, 11), {}, {}, {}, "anna", std::nullopt}));

  // From Monday 06:00 to the second before 06:00 on the following Monday, which makes seven whole
  // business days.
  auto const filter = custom(local(2024y / March / 4, 6), local(2024y / March / 11, 6) - 1);
  auto const daily = ok(cl::get_cash_ledger(c, filter, CashLedgerGranularity::Day, 0, 6, methods));
  // Days on which nothing happened get a row too, filled with zeros.
  ASSERT_EQ(daily.rows.size(), 7u);
  struct Want { char const* date; std::int64_t income, cash, other; std::uint32_t count; std::int64_t expense, net; };
  // Tuesday is -200 + 50 = -150 with the wallet payment of 400 left out. Wednesday's expense is
  // 120 + 80, so the ledger counts an expense whether or not it names a payment method.
  Want const want[] = {{"2024-03-04", 1300, 1000, 300, 2, 0, 1300},   {"2024-03-05", -150, -150, 0, 0, 0, -150},
                       {"2024-03-06", 0, 0, 0, 0, 200, -200},         {"2024-03-07", 0, 0, 0, 0, 0, 0},
                       {"2024-03-10", 700, 700, 0, 1, 0, 700}};
  for (auto const& w : want) {
    auto const it = std::find_if(daily.rows.begin(), daily.rows.end(), [&](auto const& r) { return r.start == w.date; });
    ASSERT_NE(it, daily.rows.end()) << w.date;
    EXPECT_EQ(it->income, w.income) << w.date;
    EXPECT_EQ(it->income_cash, w.cash) << w.date;
    EXPECT_EQ(it->income_other, w.other) << w.date;
    EXPECT_EQ(it->income_count, w.count) << w.date << " (a refund day floors at 0)";
    EXPECT_EQ(it->expense, w.expense) << w.date;
    EXPECT_EQ(it->net, w.net) << w.date;
  }
  // 1300 - 150 + 700 = 1850, of which 300 came by card and 1550 in cash. Less the expenses of 200
  // this leaves a net of 1650.
  EXPECT_EQ(daily.total.income, 1850);
  EXPECT_EQ(daily.total.income_cash, 1550);
  EXPECT_EQ(daily.total.expense, 200);
  EXPECT_EQ(daily.total.net, 1650);
  // The total is counted from the entries and not from the rows shown: those are floored at 0 and
  // would add up to 2 + 0 + 1 = 3.
  EXPECT_EQ(daily.total.income_count, 2u) << "1 + 1 - 1 + 0 + 1";
  EXPECT_EQ(daily.entries, 7u) << "five money rows and two expenses";
  EXPECT_EQ(daily.total.start, "2024-03-04");
  EXPECT_EQ(daily.total.end, "2024-03-10");

  // Weeks starting on Sunday: Mon-Sat, then Sunday alone.
  auto const weekly = ok(cl::get_cash_ledger(c, filter, CashLedgerGranularity::Week, 6, 6, methods));
  ASSERT_EQ(weekly.rows.size(), 2u);
  // The week itself would start on Sunday 3 March, but its row is cut to the range and begins on
  // Monday.
  EXPECT_EQ(weekly.rows[0].start, "2024-03-04");
  EXPECT_EQ(weekly.rows[0].end, "2024-03-09");
  EXPECT_EQ(weekly.rows[0].income, 1150);
  // Monday's two sales less Tuesday's refund. The floor at 0 applies to a whole row, so the refund
  // counts here although it vanished from the daily row.
  EXPECT_EQ(weekly.rows[0].income_count, 1u);
  EXPECT_EQ(weekly.rows[1].start, "2024-03-10");
  // The grouping changes the rows but not the total, dates included.
  EXPECT_EQ(weekly.total, daily.total);

  // The cashier filter, an end before the start, and the length limits.
  StatsFilter other = filter;
  other.cashier_id = "nobody";
  EXPECT_EQ(ok(cl::get_cash_ledger(c, other, CashLedgerGranularity::Month, 0, 6, methods)).total.income, 0);
  // With the ends swapped the answer is an empty ledger and not an error.
  auto const backwards = ok(cl::get_cash_ledger(c, custom(filter.to.value(), filter.from.value()),
                                                CashLedgerGranularity::Day, 0, 6, methods));
  EXPECT_TRUE(backwards.rows.empty());
  EXPECT_EQ(backwards.entries, 0u);
  auto const start = local(2010y / January / 1, 6);
  // 3661 days are the most that is accepted. The last of them is 3660 days after 1 January 2010,
  // which is 9 January 2020; one day more is refused below.
  auto const longest = ok(cl::get_cash_ledger(c, custom(start, start + 3661LL * 86400 - 1),
                                              CashLedgerGranularity::Month, 0, 6, methods));
  EXPECT_EQ(longest.total.end, "2020-01-09");
  auto too_long = cl::get_cash_ledger(c, custom(start, start + 3662LL * 86400 - 1), CashLedgerGranularity::Day, 0, 6,
                                      methods);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "cash_ledger_range_too_long");
}

TEST(DrawerCash, InOutAndTheShiftsExpectedCashReadExpensesThroughTheStore) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "anna");
  // No ids are given, yet "cash" in any spelling still counts as cash in the sums below.
  auto const methods = CashMethods::from_ids({});
  auto const shift = ok(veradazud_db::cash_register::queries::open_cash_register(c, "anna", 10000, std::nullopt));
  // The entries are placed relative to the opening of the shift. The sale lies exactly on it and
  // must count.
  auto const t0 = shift.opened_at.value();
  auto sale = ledger_row("orders", 2000, "CASH");
  sale.cashier_id = "anna";
  // The tip is part of the cash in the drawer: the sums below take the net amount of 2100 and not
  // the 2000 of the sale.
  sale.tip_amount = 100;
  sale.net_amount = 2100;
  ok(tq::insert_transaction_row_at(c, sale, std::nullopt, t0));
  auto refund = ledger_row("orders", 500, "cash");
  refund.cashier_id = "anna";
  refund.is_refund = true;
  ok(tq::insert_transaction_row_at(c, refund, std::nullopt, t0 + 10));
  auto card = ledger_row("orders", 900, "card");
  card.cashier_id = "anna";
  ok(tq::insert_transaction_row_at(c, card, std::nullopt, t0 + 10));
  // Of the three expenses just this one leaves the drawer: the next names no method, and the last
  // is meant for cash but has not been paid.
  ok(ex::add_expense(c, {"Cups", 300, {}, t0 + 20, {}, {}, {}, "anna", "Cash"}));
  ok(ex::add_expense(c, {"Web", 70, {}, t0 + 20, {}, {}, {}, "anna", std::nullopt}));
  ok(ex::add_expense(c, {"Due", 999, {}, std::nullopt, {}, {}, {}, "anna", "cash"}));
  // Payments to suppliers sit in a table of their own and leave the drawer as well. The one by
  // card does not.
  must(c.exec("INSERT INTO inventory_payments (invoice_no, amount_minor, paid_at, method, cashier_id) "
              "VALUES ('i1', 250, ?1, 'cash', 'anna'), ('i2', 40, ?1, 'card', 'anna')",
              t0 + 30));
  std::optional<std::string> const anna = "anna";
  EXPECT_EQ(ok(de::cash_in_between(c, t0, t0 + 30, anna, methods.json())), 2100 - 500);
  // 300 for the cups and 250 for the invoice in cash, which was paid at exactly t0 + 30.
  EXPECT_EQ(ok(de::cash_out_between(c, t0, t0 + 30, anna, methods.json())), 300 + 250);
  EXPECT_EQ(ok(de::cash_in_between(c, t0 + 30, t0, anna, methods.json())), 0);
  EXPECT_EQ(ok(de::cash_out_between(c, t0, t0 + 29, anna, methods.json())), 300) << "paid at the bound counts";
  // The opening amount plus cash in less cash out: 10000 + 1600 - 550 = 11050. The shift's own
  // figure has to agree with the two sums above, or the count at closing would show a difference
  // that is not there.
  EXPECT_EQ(ok(veradazud_db::cash_register::queries::expected_cash_balance_at(c, *shift.id, t0 + 30, methods)),
            10000 + 2100 - 500 - 300 - 250);
}

}  // namespace
