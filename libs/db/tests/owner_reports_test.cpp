// The owner's reports over fixture ledgers, every figure worked out by hand:
// cashier statistics, the VAT report and the reporting summary with its
// equipment and service attributions. The fixtures run in UTC (and the
// business-day cases with a start hour) so local dates are known.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "store_fixtures.hpp"
#include "veradazud_db/cash_register/cashier_stats.hpp"
#include "veradazud_db/cash_register/tax_report.hpp"
#include "veradazud_db/transactions/reporting_summary.hpp"
#include "veradazud_db/transactions/revenue_stats.hpp"

namespace {

using namespace vz_test;
namespace till = veradazud_db::cash_register::queries;
namespace tax = veradazud_db::cash_register::tax_report;
namespace tq = veradazud_db::transactions::queries;
using veradazud_types::types::general::TransactionFilter;
using veradazud_types::types::insight::DailyDataPoint;
using veradazud_types::types::insight::HourlyDataPoint;
using veradazud_types::types::insight::StatsFilter;
using veradazud_types::types::insight::TaxReportRow;

// 2024-05-02 00:00:00 UTC, a Thursday.
constexpr std::int64_t T0 = 1714608000;
// Fixture rows are placed at T0 plus a number of hours, so under UTC that number, less whole days,
// is the hour a report shows.
constexpr std::int64_t H = 3600;

// Holds the process in UTC for as long as it lives and then puts the former zone back. TZ belongs
// to the whole process, so a lasting change would reach tests that run later.
class UtcClock {
 public:
  UtcClock() {
    // The text is copied because the pointer from getenv may go stale once setenv changes the
    // variable.
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcClock() {
    // A TZ that was not set has to be removed again. Setting it to an empty string would not bring
    // back the system's default zone.
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

template <class T>
T ok(veradazud_types::Result<T> r) {
  // Throws with the error text, so a failed report ends the test with its own message and the
  // callers can use the value directly.
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// Callers fill this with designated initialisers, which C++ wants in declaration order, so a new
// field has to go where the existing calls still compile. Fields left out give a plain cash sale
// of session time at T0.
struct Row {
  std::int64_t ts = T0;
  std::string type = "sessions";
  std::string method = "cash";
  std::int64_t base = 0;
  std::int64_t discount = 0;
  std::int64_t vat = 0;
  // May be a fraction such as 0.18 or a percentage such as 18; the tax report has to read both as
  // the same rate.
  double rate = 0;
  std::optional<std::string> cashier{};
  // Refund amounts are entered as positive figures. The flag is what makes the reports subtract
  // them.
  bool refund = false;
  bool deleted = false;
  std::optional<std::string> walkin{};
  std::optional<std::string> mac{};
  std::optional<std::int64_t> session{};
};

// A ledger row whose gross is base less discount plus VAT and whose amount
// is its gross, as the table's checks want it.
std::int64_t add_row(Connection& c, Row const& r) {
  // For a base of 500, a discount of 100 and VAT of 72 the gross is 472. The statement binds it
  // once and uses it for the gross, net and plain amounts.
  auto const gross = r.base - r.discount + r.vat;
  must(c.exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, discount_amount, "
              "vat_amount, gross_amount, net_amount, amount, vat_rate, currency, cashier_id, is_refund, deleted, "
              "walkin_conversion_id, mac, session_id) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?7, ?8, 'EUR', ?9, ?10, ?11, ?12, ?13, ?14)",
              r.ts, r.type, r.method, r.base, r.discount, r.vat, gross, r.rate, r.cashier, r.refund ? 1 : 0,
              r.deleted ? 1 : 0, r.walkin, r.mac, r.session));
  return c.last_insert_rowid();
}

// The schema copy with the foreign keys off (wallet rows, subscriptions and
// debt rows stand alone) and no seeded staff.
struct ReportDb {
  // Members are built in the order they are declared and destroyed in reverse, so the zone is UTC
  // before the database opens and is restored only after it has gone.
  UtcClock utc;
  SettlementDb db;
  ReportDb() {
    must(c().exec("PRAGMA foreign_keys = OFF"));
    // The reports list cashiers without any sales too, so seeded staff would add rows and spoil
    // the exact counts.
    must(c().exec("DELETE FROM cashiers"));
  }
  Connection& c() { return db.c(); }
};

// Both ends belong to the period, so a full day runs from T0 to T0 + 86400 - 1. The "custom" key
// makes from and to required.
StatsFilter custom(std::int64_t from, std::int64_t to, std::optional<std::string> cashier = {}) {
  StatsFilter f;
  f.date_key = "custom";
  f.from = from;
  f.to = to;
  f.cashier_id = std::move(cashier);
  return f;
}

// ---------------------------------------------------------------- cashiers

void cashier_fixture(Connection& c) {
  // Four roles: ana has rows of most kinds, bo works on the second day, cy is made inactive below,
  // and dee has neither shifts nor sales.
  for (auto const* id : {"ana", "bo", "cy", "dee"}) add_cashier_row(c, id);
  must(c.exec("UPDATE cashiers SET fullname = 'Ana K' WHERE id = 'ana'"));
  must(c.exec("UPDATE cashiers SET active = 0 WHERE id = 'cy'"));
  // Shifts: ana 3 h closed and one still open, one before the period; bo 1.5 h.
  must(c.exec("INSERT INTO cash_register_sessions (cashier_id, opened_at, closed_at, status) VALUES "
              "('ana', ?1, ?1 + 10800, 'closed'), ('ana', ?1 + 72000, NULL, 'open'), "
              "('ana', ?1 - 7200, ?1 - 5000, 'closed'), ('bo', ?1 + 90000, ?1 + 95400, 'closed')",
              T0 + H));
  // Three of ana's rows count: 1000 in cash, 600 by card and a refund of 300, which makes 1300.
  // The on-account 900, the deleted 700 and the row ten seconds before T0 stay out.
  add_row(c, {.ts = T0 + 2 * H, .base = 1000, .cashier = "ana"});
  add_row(c, {.ts = T0 + 3 * H, .type = "orders", .method = "card", .base = 600, .cashier = "ana"});
  add_row(c, {.ts = T0 + 4 * H, .base = 300, .cashier = "ana", .refund = true});
  add_row(c, {.ts = T0 + 5 * H, .type = "orders", .method = "on_account", .base = 900, .cashier = "ana"});
  // The method is in capitals to show that its case does not matter. Money spent from a wallet is
  // not counted as taken in by the cashier.
  add_row(c, {.ts = T0 + 5 * H, .type = "orders", .method = "MEMBER_WALLET", .base = 400, .cashier = "bo"});
  add_row(c, {.ts = T0 + 26 * H, .base = 500, .cashier = "bo"});
  // Cy's sale still belongs to the totals and the days although an inactive cashier gets no row of
  // her own.
  add_row(c, {.ts = T0 + 27 * H, .type = "orders", .base = 250, .cashier = "cy"});
  add_row(c, {.ts = T0 + 6 * H, .base = 700, .cashier = "ana", .deleted = true});
  add_row(c, {.ts = T0 - 10, .base = 999, .cashier = "ana"});
}

TEST(CashierStats, PerformanceRowsAndDaysOverAFixtureLedger) {
  ReportDb db;
  auto& c = db.c();
  cashier_fixture(c);
  auto const s = ok(till::get_cashier_stats(c, custom(T0, T0 + 2 * 86400 - 1), 0, 0));
  EXPECT_EQ(s.total_cashiers, 3u) << "cy is inactive";
  EXPECT_EQ(s.total_shifts, 3u) << "the shift opened before the period is not counted";
  // 2050 in all. The cashier rows add up to 1800, the difference being cy's 250, so the total
  // cannot be worked out from the rows.
  EXPECT_EQ(s.total_revenue, 1000 + 600 - 300 + 500 + 250);
  ASSERT_EQ(s.cashiers.size(), 3u);
  struct Case {
    char const* id;
    char const* name;
    std::uint32_t shifts;
    std::int64_t revenue;
    std::uint32_t count;
    std::int64_t avg;
    double hours;
  };
  // Highest revenue first. Ana's open shift counts as a shift but adds no hours, so two shifts
  // make 3.0. A refund counts as a transaction: 1300 / 3 is 433.33, shown as 433. Dee stays in the
  // list with zeros.
  Case const want[] = {{"ana", "Ana K", 2, 1300, 3, 433, 3.0}, {"bo", "bo", 1, 500, 1, 500, 1.5},
                       {"dee", "dee", 0, 0, 0, 0, 0.0}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto const& r = s.cashiers[i];
    EXPECT_EQ(r.cashier_id, want[i].id);
    EXPECT_EQ(r.name, want[i].name);
    EXPECT_EQ(r.shift_count, want[i].shifts) << r.cashier_id;
    EXPECT_EQ(r.total_revenue, want[i].revenue) << r.cashier_id;
    EXPECT_EQ(r.transaction_count, want[i].count) << r.cashier_id;
    EXPECT_EQ(r.avg_transaction, want[i].avg) << r.cashier_id;
    EXPECT_DOUBLE_EQ(r.total_hours, want[i].hours) << r.cashier_id;
  }
  EXPECT_EQ(s.daily_series, (std::vector<DailyDataPoint>{{"2024-05-02", 1300, 3}, {"2024-05-03", 750, 2}}));
}

TEST(CashierStats, BusinessDaysCashierFilterAndPeriodErrors) {
  ReportDb db;
  auto& c = db.c();
  cashier_fixture(c);
  // With the day starting at 06:00 the small hours belong to the day before;
  // an hour of 30 acts as 23.
  for (std::uint32_t h : {6u, 30u}) {
    // The rows lie between 02:00 and 05:00, so a start of 6 moves them to the day before. A start
    // of 23 gives the same dates, while 30 hours taken literally would put the 02:00 to 05:00 rows
    // of 2 May at 20:00 to 23:00 on 30 April.
    auto const s = ok(till::get_cashier_stats(c, custom(T0, T0 + 2 * 86400 - 1), 0, h));
    EXPECT_EQ(s.daily_series, (std::vector<DailyDataPoint>{{"2024-05-01", 1300, 3}, {"2024-05-02", 750, 2}})) << h;
  }
  auto const bo = ok(till::get_cashier_stats(c, custom(T0, T0 + 2 * 86400 - 1, "bo"), 0, 0));
  // The filter narrows shifts, revenue, rows and days, but the number of cashiers still covers all
  // the active ones.
  EXPECT_EQ(bo.total_cashiers, 3u);
  EXPECT_EQ(bo.total_shifts, 1u);
  EXPECT_EQ(bo.total_revenue, 500);
  ASSERT_EQ(bo.cashiers.size(), 1u);
  EXPECT_EQ(bo.cashiers[0].cashier_id, "bo");
  EXPECT_EQ(bo.daily_series, (std::vector<DailyDataPoint>{{"2024-05-03", 500, 1}}));
  // From after to selects nothing.
  auto const empty = ok(till::get_cashier_stats(c, custom(T0 + 86400, T0), 0, 0));
  EXPECT_EQ(empty.total_revenue, 0);
  EXPECT_TRUE(empty.daily_series.empty());

  struct Bad {
    StatsFilter f;
    char const* error;
  };
  StatsFilter no_to = custom(T0, 0);
  no_to.to.reset();
  // Without a date_key the filter is read as a custom range, so the missing from is what gets
  // reported.
  StatsFilter no_from = custom(0, T0);
  no_from.from.reset();
  no_from.date_key.reset();
  // Keys are matched with their case, so a capital letter is enough to make one unknown.
  StatsFilter wrong_case;
  wrong_case.date_key = "Today";
  for (auto const& b : {Bad{no_to, "Missing 'to' timestamp"}, Bad{no_from, "Missing 'from' timestamp"},
                        Bad{wrong_case, "Invalid or unsupported date_key"}}) {
    auto const r = till::get_cashier_stats(c, b.f, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.error);
  }
}

// ---------------------------------------------------------------- tax report

void tax_fixture(Connection& c) {
  add_row(c, {.ts = T0 + 1 * H, .base = 1000, .vat = 180, .rate = 0.18, .cashier = "ana"});
  // A percentage rate and a discount: taxable 400.
  add_row(c, {.ts = T0 + 2 * H, .type = "orders", .method = "Card", .base = 500, .discount = 100, .vat = 72,
              .rate = 18, .cashier = "ana"});
  // Takes back part of the first sale: taxable 1000 - 100 = 900 and VAT 180 - 18 = 162. As a count
  // it is -1, which cancels that sale.
  add_row(c, {.ts = T0 + 3 * H, .base = 100, .vat = 18, .rate = 0.18, .cashier = "ana", .refund = true});
  // A walk-in conversion adds money but no sale; its wallet top-up is left
  // out, as are cash advances, prepaid time and deleted rows.
  add_row(c, {.ts = T0 + 4 * H, .type = "orders", .base = 200, .cashier = "bo", .walkin = "w1"});
  add_row(c, {.ts = T0 + 4 * H, .type = "member_wallet_topup", .base = 5000, .cashier = "bo", .walkin = "w1"});
  add_row(c, {.ts = T0 + 4 * H, .type = "member_cash_advance", .base = 3000, .cashier = "bo"});
  // The mixed case shows that the method is compared without regard to it. Under a plain
  // comparison these 700 would reach the report.
  add_row(c, {.ts = T0 + 4 * H, .method = "Prepaid_Time", .base = 700, .cashier = "bo"});
  add_row(c, {.ts = T0 + 4 * H, .base = 900, .cashier = "bo", .deleted = true});
  // Session time from a wallet at 05:59 and 06:00, other spending, a
  // reversed spend and a consumption without a rate.
  must(c.exec("INSERT INTO member_wallet_consumptions (id, member_id, lot_id, consumed_minor, consumed_at, "
              "context_type, context_ref, cashier_id, vat_rate) VALUES "
              "('w1', 'm', 'l', 110, ?1 + 21540, 'session_time', 'sess-1', 'ana', 0.1), "
              "('w2', 'm', 'l', 220, ?1 + 21600, 'session_time', 'sess-1', 'ana', 0.1), "
              "('w3', 'm', 'l', 550, ?1 + 25200, 'wallet_spend', 'subscription:sub1', 'bo', 0.1), "
              "('w4', 'm', 'l', 800, ?1 + 25200, 'wallet_spend', 'spend-9:reversed', 'bo', 0.1), "
              "('w5', 'm', 'l', 400, ?1 + 25200, 'session_time', 'sess-2', 'bo', NULL)",
              T0));
  // Wallet refunds of subscriptions: sub1's rate comes from its spends, sub2
  // has none anywhere and is not reported.
  must(c.exec("INSERT INTO subscription_payments (id, subscription_id, member_id, amount_minor, method, status, "
              "paid_at, cashier_id) VALUES ('p1', 'sub1', 'm', -220, 'wallet', 'refunded', ?1 + 28800, 'bo'), "
              "('p2', 'sub2', 'm', -330, 'wallet', 'refunded', ?1 + 28800, 'bo')",
              T0));
  // The payment time places an order in the period, and the creation time stands in when it is
  // NULL, as for c2. c3 is not paid, and c4 was paid an hour before T0, so the day has c1 and c2
  // while the quiet period further down has c4.
  must(c.exec("INSERT INTO cafeteria_orders (id, payment_method, payment_status, vat_total_minor, created_at, "
              "paid_at) VALUES ('c1', 'card', 'paid', 36, ?1, ?1 + 3600), ('c2', 'cash', 'paid', 54, ?1 + 7200, "
              "NULL), ('c3', 'cash', 'pending', 99, ?1 + 7200, NULL), ('c4', 'cash', 'paid', 77, ?1 - 7200, "
              "?1 - 3600)",
              T0));
}

TEST(TaxReport, RatesSourcesMethodsAndDaysOverAFixture) {
  ReportDb db;
  auto& c = db.c();
  tax_fixture(c);
  auto const r = ok(tax::get_tax_report(c, custom(T0, T0 + 86400 - 1), 0, 0));
  EXPECT_EQ(r.from, T0);
  EXPECT_EQ(r.to, T0 + 86400 - 1);
  // sessions 1000-100, orders 400+200, session time 300, subscription sale
  // 500, its refund -200.
  EXPECT_EQ(r.taxable_total, 900 + 600 + 300 + 500 - 200);
  // Wallet amounts include their VAT. The session's 110 + 220 = 330 at 10 percent split into 300
  // and 30, the subscription's 550 into 500 and 50, and its refund of 220 into 200 and 20.
  EXPECT_EQ(r.vat_total, 162 + 72 + 30 + 50 - 20);
  EXPECT_EQ(r.gross_total, 1062 + 672 + 330 + 550 - 220);
  EXPECT_EQ(r.discount_total, 100);
  // The parts are 1 for the sale, -1 for its refund, 1 for the card order, 0 for the conversion, 1
  // for the wallet session, 1 for the subscription and -1 for its refund, which makes 2. The
  // source rows below add up to 3, because a row's count does not go below 0.
  EXPECT_EQ(r.count, 2u) << "sale, refund, conversion, one wallet session, subscription sale and its refund";
  EXPECT_EQ(r.ledger_total, r.gross_total);
  ASSERT_EQ(r.rates.size(), 3u);
  // Rates are held in hundredths of a percent, so 0.18 and 18 both become 1800 and share a row:
  // 900 + 400 = 1300 taxable. The conversion carries no VAT and forms the row at 0.
  EXPECT_EQ(r.rates[0], (veradazud_types::types::insight::TaxRateRow{1800, 1300, 234, 1534, 1}));
  EXPECT_EQ(r.rates[1], (veradazud_types::types::insight::TaxRateRow{1000, 600, 60, 660, 1}));
  EXPECT_EQ(r.rates[2], (veradazud_types::types::insight::TaxRateRow{0, 200, 0, 200, 0}));
  // Sorted by gross, highest first. The orders row holds the card order's 400 and the conversion's
  // 200 but counts one sale.
  EXPECT_EQ(r.sources, (std::vector<TaxReportRow>{{"sessions", 900, 162, 1062, 0},
                                                  {"orders", 600, 72, 672, 1},
                                                  {"member_subscription_sale", 500, 50, 550, 1},
                                                  {"member_session_wallet", 300, 30, 330, 1},
                                                  {"member_subscription_refund", -200, -20, -220, 0}}));
  // "Card" is reported in lower case. Cash is the sessions' 900 plus the conversion's 200, and the
  // wallet row nets the subscription refund against the spending: 300 + 500 - 200 = 600.
  EXPECT_EQ(r.payment_methods, (std::vector<TaxReportRow>{{"cash", 1100, 162, 1262, 0},
                                                          {"member_wallet", 600, 60, 660, 1},
                                                          {"card", 400, 72, 472, 1}}));
  EXPECT_EQ(r.days, (std::vector<TaxReportRow>{{"2024-05-02", 2100, 294, 2394, 2}}));
  EXPECT_EQ(r.cafeteria_order_count, 2u);
  EXPECT_EQ(r.cafeteria_vat_total, 36 + 54);
}

TEST(TaxReport, BusinessDayStartCashierFilterAndEmptyPeriods) {
  ReportDb db;
  auto& c = db.c();
  tax_fixture(c);
  // Day start 06:00: the wallet session's 05:59 part falls on 1 May and its
  // 06:00 part on 2 May, two rows with a sale each.
  auto const r = ok(tax::get_tax_report(c, custom(T0, T0 + 86400 - 1), 0, 6));
  // The start hour moves rows between days but not the bounds of the period. 1 May gets the ledger
  // rows and the 05:59 part, 900 + 600 + 100 = 1600; 2 May gets the 06:00 part, the subscription
  // and its refund, 200 + 500 - 200 = 500.
  EXPECT_EQ(r.days, (std::vector<TaxReportRow>{{"2024-05-01", 1600, 244, 1844, 2}, {"2024-05-02", 500, 50, 550, 1}}));
  // One more than with a start at midnight, since the wallet session now counts once on each of
  // its two days. The money is the same.
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(r.gross_total, 2394);

  auto const bo = ok(tax::get_tax_report(c, custom(T0, T0 + 86400 - 1, "bo"), 0, 0));
  // Three of bo's entries remain. The reversed spend, the consumption without a rate, the top-up,
  // the cash advance, the prepaid time and the deleted row add nothing.
  EXPECT_EQ(bo.gross_total, 200 + 550 - 220);
  EXPECT_EQ(bo.taxable_total, 200 + 500 - 200);
  EXPECT_EQ(bo.count, 0u) << "conversion 0, subscription sale 1, its refund -1";
  EXPECT_EQ(bo.cafeteria_order_count, 0u) << "a cashier's report leaves the cafeteria out";
  EXPECT_EQ(bo.cafeteria_vat_total, 0);

  // A period with no rows: zero totals, empty lists, the cafeteria figures.
  auto const quiet = ok(tax::get_tax_report(c, custom(T0 - 2 * H, T0 - 1), 0, 0));
  EXPECT_EQ(quiet.gross_total, 0);
  EXPECT_EQ(quiet.count, 0u);
  EXPECT_TRUE(quiet.rates.empty() && quiet.sources.empty() && quiet.payment_methods.empty() && quiet.days.empty());
  // This is c4, paid an hour before T0. The cafeteria figures are gathered apart from the tax
  // rows, so they appear even when the rest is empty.
  EXPECT_EQ(quiet.cafeteria_order_count, 1u);
  EXPECT_EQ(quiet.cafeteria_vat_total, 77);
  // Refunds only: negative money and a count of 0.
  auto const refunds = ok(tax::get_tax_report(c, custom(T0 + 3 * H, T0 + 3 * H), 0, 0));
  // From and to are the same second and both count, so the period holds just the refund of 100
  // plus 18 VAT. Its count of -1 is reported as 0.
  EXPECT_EQ(refunds.gross_total, -118);
  EXPECT_EQ(refunds.count, 0u);
  StatsFilter unknown;
  unknown.date_key = "Today";
  EXPECT_EQ(tax::get_tax_report(c, unknown, 0, 0).error(), "Invalid or unsupported date_key");
}

// ---------------------------------------------------------- reporting summary

constexpr char M1[] = "AA:00:00:00:00:01";
constexpr char M2[] = "AA:00:00:00:00:02";

// Two stations, one with an ended session and one still in use. The collected money is 200 + 100 +
// 1000 + 400 - 50 + 2000 = 3650 over six rows; the on-account row is a seventh that brings no
// money.
void summary_fixture(Connection& c) {
  // S1: a finished two-hour PC session with 500 of equipment whose collected
  // sale rows bring 300.
  must(c.exec("INSERT INTO sessions (id, session_type, mac, start_time, end_time, duration_minutes, is_open, "
              "cashier_id, equipment_amount) VALUES (1, 'pc', ?1, ?3, ?3 + 7200, 120, 0, 'ana', 500), "
              "(2, 'pc', ?2, ?3 + 10800, NULL, NULL, 1, 'ana', 0)",
              std::string(M1), std::string(M2), T0));
  // These two rows bring 300, less than the 500 of equipment on the session. Only what was
  // collected can move, so the equipment category gets 300.
  add_row(c, {.ts = T0 + 1 * H, .base = 200, .cashier = "ana", .mac = M1, .session = 1});
  add_row(c, {.ts = T0 + 2 * H, .base = 100, .cashier = "ana", .mac = M1, .session = 1});
  // S2 still running: a service-order row of 1000 while it ran closed print
  // orders of 300 and USB copies of 900 (the cafeteria order is no service).
  must(c.exec("INSERT INTO orders (mac, created_at, status, source, total_amount) VALUES "
              "(?1, ?2 + 12600, 'closed', 'print', 300), (?1, ?2 + 13200, 'closed', 'usb_copy', 900), "
              "(?1, ?2 + 13300, 'closed', 'cafeteria', 500), (?1, ?2 + 13400, 'open', 'print', 800)",
              std::string(M2), T0));
  // The 1000 is less than the 300 + 900 of service orders behind it, so it is shared in
  // proportion: 1000 x 300 / 1200 = 250 for print and 750 for usb_copy. The open print order of
  // 800 takes no share.
  add_row(c, {.ts = T0 + 4 * H, .type = "orders", .base = 1000, .cashier = "bo", .mac = M2, .session = 2});
  add_row(c, {.ts = T0 + 4 * H, .method = "card", .base = 400, .cashier = "bo", .mac = M2, .session = 2});
  add_row(c, {.ts = T0 + 5 * H, .base = 50, .cashier = "ana", .refund = true});
  add_row(c, {.ts = T0 + 5 * H, .type = "orders", .method = "On_Account", .base = 999, .cashier = "bo"});
  add_row(c, {.ts = T0 + 6 * H, .type = "member_wallet_topup", .base = 2000, .cashier = "bo", .walkin = "w1"});
  // Within the day the debt grows by 500 - 200 = 300. The adjustment lies a day earlier, so it
  // touches only the all-time figure, 300 - 1000 = -700.
  must(c.exec("INSERT INTO member_debt_ledger (id, member_id, created_at, entry_type, amount_minor, cashier_id) "
              "VALUES ('d1', 'm', ?1 + 3600, 'debit', 500, 'ana'), ('d2', 'm', ?1 + 7200, 'credit', 200, 'bo'), "
              "('d3', 'm', ?1 - 86400, 'adjustment', -1000, 'bo')",
              T0));
}

// The summary takes a different filter type from the statistics, so custom() cannot serve here.
// The tests change single fields of this one.
TransactionFilter day_filter() {
  TransactionFilter f;
  f.date_key = "custom";
  f.from = T0;
  f.to = T0 + 86400 - 1;
  return f;
}

TEST(ReportingSummary, AttributesEquipmentAndServiceOrders) {
  ReportDb db;
  auto& c = db.c();
  summary_fixture(c);
  auto const s = ok(tq::get_reporting_summary(c, day_filter(), 0, 0));
  EXPECT_EQ(s.date_key, "custom");
  EXPECT_EQ(s.total_count, 7u) << "the on-account row counts here";
  EXPECT_EQ(s.total_amount, 300 + 1000 + 400 - 50 + 2000);
  // The on-account row is in total_count but not in the divisor: 3650 / 6 is 608.33, while
  // dividing by 7 would give 521.
  EXPECT_EQ(s.average_amount, 608) << "3650 / 6 collected rows";
  // These are the types found in the ledger, so equipment, print and usb_copy, which arise from
  // attribution, are not among them.
  EXPECT_EQ(s.categories.size(), 3u);
  EXPECT_EQ(s.hostnames.size(), 2u);
  // Equipment 300 of 500 moves out of sessions; print 250 and usb_copy 750
  // out of orders' 1000; the dropped console attribution creates nothing.
  struct Want {
    char const* name;
    std::int64_t value;
    std::uint32_t count;
  };
  // Highest value first. Sessions hold 200 + 100 + 400 - 50 = 650 less the 300 of equipment, and
  // keep the count of all four rows. Orders give away their whole 1000 and still stay in the list
  // with 0.
  Want const want[] = {{"member_wallet_topup", 2000, 1}, {"usb_copy", 750, 1}, {"sessions", 350, 4},
                       {"equipment", 300, 1},            {"print", 250, 1},    {"orders", 0, 1}};
  ASSERT_EQ(s.category_breakdown.size(), std::size(want));
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    auto const& b = s.category_breakdown[i];
    EXPECT_EQ(b.name, want[i].name) << i;
    EXPECT_EQ(b.value, want[i].value) << b.name;
    EXPECT_EQ(b.count, want[i].count) << b.name;
    EXPECT_DOUBLE_EQ(b.percentage, static_cast<double>(want[i].value) / 3650.0 * 100.0) << b.name;
    sum += b.value;
  }
  EXPECT_EQ(sum, s.total_amount) << "attribution moves money, it never makes any";
  // The walk-in conversion is in its hour but not in the days.
  EXPECT_EQ(s.daily_series, (std::vector<DailyDataPoint>{{"2024-05-02", 1650, 5}}));
  // The days leave out the converted walk-in's 2000 and come to 1650, but the hours include it and
  // must add up to the full total.
  std::int64_t hourly = 0;
  for (auto const& h : s.hourly_series) hourly += h.value;
  EXPECT_EQ(hourly, 3650);
  // Hours without rows are left out. The rows fall in hours 1, 2, 4, 5 and 6, so index 3 is hour 5
  // with the refund.
  ASSERT_EQ(s.hourly_series.size(), 5u);
  EXPECT_EQ(s.hourly_series[3].hour, 5u);
  EXPECT_EQ(s.hourly_series[3].value, -50);
  // Session time from the one ended session; debt within the period and all
  // time (below zero reads as 0).
  EXPECT_EQ(s.sessions_count, 1u);
  // In minutes. The session on the second station has no end yet and does not count.
  EXPECT_EQ(s.sessions_total, 120);
  EXPECT_EQ(s.sessions_avg, 120);
  EXPECT_EQ(s.debt_accrued_minor, 300);
  EXPECT_EQ(s.debt_outstanding_minor, 0);
}

TEST(ReportingSummary, FiltersSwitchOffAttributionAndDebt) {
  ReportDb db;
  auto& c = db.c();
  summary_fixture(c);
  auto orders = day_filter();
  orders.category = "orders";
  auto const o = ok(tq::get_reporting_summary(c, orders, 0, 0));
  ASSERT_EQ(o.category_breakdown.size(), 1u);
  EXPECT_EQ(o.category_breakdown[0].name, "orders");
  // Attribution would move the 1000 into categories that were not asked for, so the figure stays
  // whole.
  EXPECT_EQ(o.category_breakdown[0].value, 1000) << "no attribution under a category filter";
  EXPECT_EQ(o.debt_accrued_minor, 0);

  auto station = day_filter();
  station.hostname = M2;
  auto const m = ok(tq::get_reporting_summary(c, station, 0, 0));
  EXPECT_EQ(m.total_amount, 1400);
  // The proportional split still applies under a station filter: usb_copy 750, sessions 400, print
  // 250 and orders 0, which add up to the station's 1400.
  ASSERT_EQ(m.category_breakdown.size(), 4u);
  EXPECT_EQ(m.category_breakdown[0].name, "usb_copy");
  EXPECT_EQ(m.category_breakdown[1].name, "sessions");
  EXPECT_EQ(m.category_breakdown[1].value, 400);
  EXPECT_EQ(m.category_breakdown[2].name, "print");
  EXPECT_EQ(m.category_breakdown[3].name, "orders");
  EXPECT_EQ(m.debt_accrued_minor, 0) << "a station filter leaves the debt out";
  // With no ended session to go by, the count comes from the ledger, where this station has one
  // session sale.
  EXPECT_EQ(m.sessions_count, 1u) << "no ended session on M2: the ledger's session sales stay";

  auto ana = day_filter();
  ana.cashier_id = "ana";
  auto const a = ok(tq::get_reporting_summary(c, ana, 0, 0));
  // Only the debit of 500 was entered by ana; the credit of 200 is bo's. The total is 200 + 100 -
  // 50.
  EXPECT_EQ(a.debt_accrued_minor, 500);
  EXPECT_EQ(a.total_amount, 250);

  // An empty period: zeros and empty lists; refunds only never make the
  // percentages negative.
  auto quiet = day_filter();
  quiet.from = T0 - 3 * H;
  quiet.to = T0 - 1;
  auto const q = ok(tq::get_reporting_summary(c, quiet, 0, 0));
  EXPECT_EQ(q.total_count, 0u);
  EXPECT_EQ(q.average_amount, 0);
  EXPECT_TRUE(q.categories.empty() && q.category_breakdown.empty() && q.daily_series.empty());
  auto refund = day_filter();
  refund.from = refund.to = T0 + 5 * H;
  // The on-account order lies in the same second as the refund, so the category filter is needed
  // to leave the refund alone.
  refund.category = "sessions";
  auto const r = ok(tq::get_reporting_summary(c, refund, 0, 0));
  ASSERT_EQ(r.category_breakdown.size(), 1u);
  EXPECT_EQ(r.category_breakdown[0].value, -50);
  // The total is -50, so a plain division would show 100 percent. Without a positive total the
  // share is 0.
  EXPECT_EQ(r.category_breakdown[0].percentage, 0.0);

  auto bad = day_filter();
  bad.to.reset();
  EXPECT_EQ(tq::get_reporting_summary(c, bad, 0, 0).error(), "Missing 'to' timestamp");
  // The to is still missing, but the key is checked first and its error is the one returned.
  bad.date_key = "Today";
  EXPECT_EQ(tq::get_reporting_summary(c, bad, 0, 0).error(), "Invalid or unsupported date_key");
}

// ---------------------------------------------------------- revenue statistics

TEST(RevenueStats, CountedRowsCashiersDaysAndTopHours) {
  ReportDb db;
  auto& c = db.c();
  // Only ana gets a cashier row. The sale by "gone" names a cashier who is not in the table, and
  // the refund names none.
  add_cashier_row(c, "ana");
  add_row(c, {.ts = T0 + 2 * H + 1800, .type = "orders", .base = 2000, .cashier = "ana"});
  add_row(c, {.ts = T0 + 10 * H, .base = 500, .refund = true});
  add_row(c, {.ts = T0 + 10 * H, .method = "card", .base = 300, .cashier = "gone"});
  add_row(c, {.ts = T0 + 11 * H, .type = "orders", .method = "ON_ACCOUNT", .base = 700, .cashier = "ana"});
  // An ordinary cash sale apart from its conversion mark, which alone keeps the 900 out of the
  // revenue.
  add_row(c, {.ts = T0 + 11 * H, .type = "orders", .base = 900, .cashier = "ana", .walkin = "w1"});
  add_row(c, {.ts = T0 + 11 * H, .type = "orders", .base = 800, .cashier = "ana", .deleted = true});
  auto const s = ok(tq::get_revenue_stats(c, custom(T0, T0 + 86400 - 1), 0, 4));
  // 2000 - 500 + 300 = 1800 over three rows, an average of 600. The on-account, converted and
  // deleted rows are left out.
  EXPECT_EQ(s.total_revenue, 1800);
  EXPECT_EQ(s.total_transactions, 3u);
  EXPECT_EQ(s.avg_transaction, 600);
  ASSERT_EQ(s.by_category.size(), 2u);
  EXPECT_EQ(s.by_category[0].name, "orders");
  // About 111 percent: the refund pulls the total below the orders' own 2000, so a share may pass
  // 100.
  EXPECT_DOUBLE_EQ(s.by_category[0].percentage, 2000.0 / 1800.0 * 100.0);
  EXPECT_EQ(s.by_category[1].value, -200);
  EXPECT_EQ(s.by_category[1].count, 2u) << "a refund still counts";
  ASSERT_EQ(s.by_cashier.size(), 3u);
  EXPECT_EQ(s.by_cashier[0], (veradazud_types::types::insight::CashierBreakdown{"ana", "ana", 2000, 1}));
  // An id without a cashier row keeps its id and takes the name "unknown". A row with no cashier
  // at all goes under an empty id, so the two stay apart.
  EXPECT_EQ(s.by_cashier[1], (veradazud_types::types::insight::CashierBreakdown{"gone", "unknown", 300, 1}));
  EXPECT_EQ(s.by_cashier[2], (veradazud_types::types::insight::CashierBreakdown{"", "unknown", -500, 1}));
  // Day start 04:00: the 02:30 sale belongs to 1 May.
  EXPECT_EQ(s.daily_series, (std::vector<DailyDataPoint>{{"2024-05-01", 2000, 1}, {"2024-05-02", -200, 2}}));
  // The hours are those of the clock. The day start of 4 moves the 02:30 sale to another date but
  // leaves it in hour 2.
  EXPECT_EQ(s.hourly_series, (std::vector<HourlyDataPoint>{{2, 2000, 1}, {10, -200, 2}}));
  EXPECT_EQ(s.top_hours, s.hourly_series);
  auto gone = custom(T0, T0 + 86400 - 1, "gone");
  EXPECT_EQ(ok(tq::get_revenue_stats(c, gone, 0, 4)).total_revenue, 300);
  auto const quiet = ok(tq::get_revenue_stats(c, custom(T0 - 100, T0 - 1), 0, 0));
  EXPECT_EQ(quiet.total_transactions, 0u);
  // With no rows the average is 0, so nothing is divided by the count.
  EXPECT_EQ(quiet.avg_transaction, 0);
  EXPECT_TRUE(quiet.by_category.empty() && quiet.by_cashier.empty() && quiet.top_hours.empty());
}

TEST(RevenueStats, TopHoursAreTheFiveBestInHourOrderOnTies) {
  ReportDb db;
  auto& c = db.c();
  // Nine hours with one sale each, 100 in the even hours and 200 in the odd ones, so that both
  // groups are full of ties.
  for (int h = 0; h < 9; ++h) add_row(c, {.ts = T0 + h * H, .base = h % 2 == 0 ? 100 : 200});
  auto const s = ok(tq::get_revenue_stats(c, custom(T0, T0 + 86400 - 1), 0, 0));
  EXPECT_EQ(s.hourly_series.size(), 9u);
  std::vector<std::uint32_t> hours;
  for (auto const& p : s.top_hours) hours.push_back(p.hour);
  // The four odd hours lead with 200 and stand in hour order. The fifth place is a tie at 100
  // between 0, 2, 4, 6 and 8, and the earliest hour takes it.
  EXPECT_EQ(hours, (std::vector<std::uint32_t>{1, 3, 5, 7, 0}));
}

}  // namespace
