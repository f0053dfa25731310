// One till day end to end, on a real database file with a simulated station:
// a cashier opens the till with 100.00, sells a prepaid walk-in session of
// 6.00 in cash from the window, records a cash-in of 50.00 and a card sale of
// 12.00, a cash refund of 2.00 and a cash expense of 3.00 are written through
// their stores, and the till is closed counting 1.00 short. The cash ledger
// (through the dispatcher), the day-end summary, its payment-method and
// hourly lists and the VAT report are read back and agree with the hand
// figures and with each other (the cash-in is drawer money, not a sale); no money write is left in the journal and,
// with no fiscal provider, no service receipt is owed.

#include <gtest/gtest.h>

#include "commands/till/till_support.hpp"
#include "road/road.hpp"
#include "veradazud_db/cash_register/cash_methods.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/tax_report.hpp"
#include "veradazud_db/expenses/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"
#include "veradazud_types/time.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace de = veradazud_db::cash_register::day_end;
namespace tax = veradazud_db::cash_register::tax_report;
namespace ex = veradazud_db::expenses::queries;
namespace tq = veradazud_db::transactions::queries;
namespace sr = veradazud_db::transactions::sale_refund;
namespace insight = veradazud_types::types::insight;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vz-till-day-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::int64_t int_of(veradazud_db::DbConn& db, std::string const& sql) {
  auto c = db.get_conn();
  auto v = c->query_int64(sql);
  EXPECT_TRUE(v && *v) << sql;
  return v && *v ? **v : -1;
}

}  // namespace

TEST(TillDay, OneDayOfTheTillAgreesAcrossTheCashLedgerTheDayEndAndTheTaxReport) {
  VeradAzud::commands::install_till_settings_source([] {
    VeradAzud::commands::TillSettings s;
    s.day_start_hour = 0;
    return s;
  });
  TempDir dir;
  road::Road cafe({dir.path, true, 100ms});
  auto up = cafe.start();
  ASSERT_TRUE(up) << up.error();
  auto& db = *cafe.db();
  {
    // The counter role also keeps the till and reads the reports.
    auto c = db.get_conn();
    ASSERT_TRUE(
        c->exec("UPDATE cashier_roles SET permissions_payment = 3, permissions_report = 3 WHERE name = 'Counter'"));
  }
  ASSERT_TRUE(cafe.sign_in());
  auto const ana = cafe.cashier_id();

  auto const opened = cafe.call("open_cash_register", {{"openingBalance", 10000}});
  ASSERT_TRUE(opened.ok) << opened.value;
  auto const shift_id = opened.value["id"].get<std::int64_t>();

  // The walk-in session, 10 minutes for 6.00 in cash, started and stopped
  // from the window on a connected station.
  std::string const mac = "02:7a:00:00:00:09";
  auto station = cafe.station(mac, "seat-09");
  ASSERT_TRUE(station) << station.error();
  auto const started = cafe.call("start_session", road::start_args(mac, 600, 600));
  ASSERT_TRUE(started.ok) << started.value;
  auto const stopped = cafe.call("stop_session", road::stop_args(mac));
  ASSERT_TRUE(stopped.ok) << stopped.value;

  auto const cash_in =
      cafe.call("record_cash_in", {{"description", "Float"}, {"amount", 5000}, {"paymentMethod", "cash"}});
  ASSERT_TRUE(cash_in.ok) << cash_in.value;
  // The cafe takes cards: the card sale comes in by one of its own methods.
  struct CardMethod {
    veradazud_types::types::settings::PaymentMethods saved =
        veradazud_types::types::settings::global_settings()->snapshot().payment_methods;
    CardMethod() {
      veradazud_types::types::settings::PaymentMethod card;
      card.id = "card";
      card.name = "Card";
      card.method_type = "card";
      card.active = true;
      veradazud_types::types::settings::global_settings()->lock()->payment_methods.methods.push_back(card);
    }
    ~CardMethod() { veradazud_types::types::settings::global_settings()->lock()->payment_methods = saved; }
  } const card_method;
  road::Json const card_sale = {{"transaction_type", "orders"}, {"payment_method", "card"}, {"currency", "EUR"},
                                {"charged_amount", 1200},       {"tip_amount", 0},          {"discount_amount", 0},
                                {"discount_rate", 0.0},         {"adjustment_amount", 0},   {"duration_minutes", 0}};
  auto const sold = cafe.call("record_transaction", {{"draft", card_sale}});
  ASSERT_TRUE(sold.ok) << sold.value;

  auto const now = veradazud_types::time::now_secs();
  {
    auto c = db.get_conn();
    // 2.00 of the session's 6.00 given back in cash, once under its request id.
    auto const sale_id = c->query_int64("SELECT id FROM transactions WHERE transaction_type = 'sessions'");
    ASSERT_TRUE(sale_id && *sale_id);
    auto const sale = tq::get_transaction_by_id(*c, **sale_id);
    ASSERT_TRUE(sale && *sale);
    auto const slice = sr::partial_reversal_row(**sale, 200, 0);
    ASSERT_TRUE(slice) << slice.error();
    ASSERT_TRUE(sr::insert_refund_row(*c, *slice, "till-day-refund-1"));
    ASSERT_FALSE(sr::insert_refund_row(*c, *slice, "till-day-refund-1")) << "one refund row per request";
    // 3.00 paid out of the drawer for cleaning.
    ex::ExpenseInput e;
    e.title = "Cleaning";
    e.amount = 300;
    e.paid_at = now;
    e.cashier_id = ana;
    e.payment_method = "cash";
    ASSERT_TRUE(ex::add_expense(*c, e));
  }

  // The drawer should hold 100.00 + 6.00 + 50.00 - 2.00 - 3.00 = 151.00; the
  // cashier counts 150.00.
  auto const closed = cafe.call("close_cash_register", {{"sessionId", shift_id}, {"closingBalance", 15000}});
  ASSERT_TRUE(closed.ok) << closed.value;
  EXPECT_EQ(int_of(db, "SELECT expected_balance FROM cash_register_sessions WHERE id = " + std::to_string(shift_id)),
            15100);
  EXPECT_EQ(int_of(db, "SELECT difference FROM cash_register_sessions WHERE id = " + std::to_string(shift_id)), -100);

  // The cash ledger of the day through the dispatcher.
  road::Json const day = {{"date_key", "today"}};
  auto const ledger = cafe.call("get_cash_ledger", {{"filter", day}, {"granularity", "day"}, {"weekDay", 0}});
  ASSERT_TRUE(ledger.ok) << ledger.value;
  auto const& total = ledger.value["total"];
  // Income: the session 6.00, the cash-in 50.00 and the card 12.00, less the
  // refund 2.00; in cash 54.00; the expense 3.00.
  EXPECT_EQ(total["income"], 600 + 5000 + 1200 - 200) << ledger.value;
  EXPECT_EQ(total["income_cash"], 600 + 5000 - 200);
  EXPECT_EQ(total["income_other"], 1200);
  EXPECT_EQ(total["expense"], 300);
  EXPECT_EQ(total["net"], 600 + 5000 + 1200 - 200 - 300);

  auto const methods = veradazud_db::cash_register::CashMethods::from_ids({}).json();
  insight::StatsFilter f;
  f.date_key = "today";
  auto c = db.get_conn();
  auto const summary = de::get_day_end_summary(*c, f, 0, 0, methods);
  ASSERT_TRUE(summary) << summary.error();
  auto const& s = *summary;
  EXPECT_EQ(s.drawer_opening, 10000);
  EXPECT_EQ(s.drawer_cash_in, 600 + 5000 - 200);
  EXPECT_EQ(s.drawer_cash_out, 300);
  EXPECT_EQ(s.drawer_expected, 15100);
  EXPECT_EQ(s.drawer_counted_difference, -100);
  ASSERT_EQ(s.shifts.size(), 1u);
  EXPECT_EQ(s.shifts[0].expected_balance, 15100);
  EXPECT_EQ(s.shifts[0].difference, -100);
  EXPECT_EQ(s.shifts[0].cash_sales, 600 + 5000 - 200);
  EXPECT_EQ(s.shifts[0].cash_out, 300);
  // The drawer counts the cash-in; the sales leave it out.
  EXPECT_EQ(s.sales_total, total["income"].get<std::int64_t>() - 5000);
  EXPECT_EQ(s.expenses_total, 300);
  EXPECT_EQ(s.refunds_total, 200);
  EXPECT_EQ(s.refunds_count, 1u);
  std::map<std::string, std::int64_t> by_method;
  for (auto const& m : s.payment_methods) by_method[m.method] = m.amount;
  EXPECT_EQ(by_method, (std::map<std::string, std::int64_t>{{"card", 1200}, {"cash", 400}}));
  std::int64_t hour_cash = 0, hour_other = 0;
  for (auto const& h : s.hourly) {
    hour_cash += h.cash;
    hour_other += h.non_cash;
  }
  EXPECT_EQ(s.hourly.size(), 24u);
  EXPECT_EQ(hour_cash, 400);
  EXPECT_EQ(hour_other, 1200);

  auto const vat = tax::get_tax_report(*c, f, 0, 0);
  ASSERT_TRUE(vat) << vat.error();
  std::map<std::string, std::int64_t> vat_by_method;
  for (auto const& m : vat->payment_methods) vat_by_method[m.key] = m.gross;
  EXPECT_EQ(vat_by_method, by_method) << "the VAT report's gross per method is the day's takings per method";
  EXPECT_EQ(vat->gross_total, s.sales_total);
  EXPECT_EQ(vat->taxable_total + vat->vat_total, vat->gross_total);

  auto const journal = c->query_int64("SELECT COUNT(*) FROM pending_monetary_writes");
  ASSERT_TRUE(journal && *journal);
  EXPECT_EQ(**journal, 0) << "no money write is left half done";
  auto const owed = c->query_int64("SELECT COUNT(*) FROM checkbox_service_receipts");
  ASSERT_TRUE(owed && *owed);
  EXPECT_EQ(**owed, 0) << "no fiscal provider: no service receipt is owed";
}
