// The till's money commands through the dispatcher on a real database file:
// cash-in with its checks, the drawer kick, the cash ledger and the ledger
// lists within each cashier's report rights.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <thread>

#include "commands/till/till_support.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace settings = veradazud_types::types::settings;
using namespace VeradAzud::commands;

namespace {

// Calls the till's money commands by name as a signed-in cashier and compares the replies with the
// rows left in the database. Each test builds its own MoneyApp, adds roles and cashiers, signs one
// in and then sends commands. A refused call answers with its error text as a JSON string, so one
// EXPECT_EQ serves for results and refusals alike. Rows for the report test are inserted directly,
// without the commands, so that their owner and time can be chosen. The printer settings live
// outside MoneyApp, and the drawer test that replaces them puts them back itself.
void day_from_midnight() {
  install_till_settings_source([] {
    TillSettings s;
    s.day_start_hour = 0;
    return s;
  });
}

// One amount fills the base, gross, net and total columns and VAT stays 0, so whichever column a
// report adds up gives the booked number. The numbered placeholders follow the bind order: ?3 is
// the time and ?4 the method, though the method stands first in the VALUES list.
void book(MoneyApp& m, std::string const& cashier, std::int64_t amount, std::int64_t at, char const* method = "cash") {
  auto c = m.state->db->get_conn();
  ASSERT_TRUE(c->exec("INSERT INTO transactions (transaction_type, cashier_id, base_amount, vat_amount, gross_amount, "
                      "net_amount, amount, currency, payment_method, timestamp) "
                      "VALUES ('orders', ?1, ?2, 0, ?2, ?2, ?2, 'TRY', ?4, ?3)",
                      cashier, amount, at, method));
}

// Expects an array of rows. A refusal is a string, on which the key lookup throws, so a refused
// call cannot pass as a sum of 0.
std::int64_t sum_of(Json const& rows) {
  std::int64_t s = 0;
  for (auto const& r : rows) s += r["net_amount"].get<std::int64_t>();
  return s;
}

}  // namespace

TEST(TillLedgerCommands, CashInChecksItsInputAndBooksTheAmount) {
  MoneyApp m;
  auto const till = m.add_role("Till", [](gen::CashierRole& r) { r.payment_mask = 0x1 | 0x2; });
  auto const ana = m.add_cashier("ana", rt::Role{till});
  Json const good = {{"description", "Float"}, {"amount", 5000}, {"paymentMethod", "cash"}};
  // The arguments are valid and nobody is signed in yet, so the refusal can only come from the
  // missing cashier.
  EXPECT_EQ(m.call("record_cash_in", good), "cashierRequired");
  m.sign_in(ana);

  struct Bad { Json args; char const* error; };
  // The first row breaks two rules at once, a blank description and a zero amount, and so pins
  // that the description is checked first. The last amount is one above the largest accepted,
  // which is booked further down.
  Bad const bad[] = {
      {{{"description", "   "}, {"amount", 0}, {"paymentMethod", "cash"}}, "invalidDescription"},
      {{{"description", "x"}, {"amount", 0}, {"paymentMethod", "cash"}}, "invalidAmount"},
      {{{"description", "x"}, {"amount", -1}, {"paymentMethod", "cash"}}, "invalidAmount"},
      {{{"description", "x"}, {"amount", 10'000'000'001}, {"paymentMethod", "cash"}}, "invalidAmount"},
  };
  for (auto const& b : bad) EXPECT_EQ(m.call("record_cash_in", b.args), b.error) << b.args.dump();
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), 0) << "nothing written";

  bool ok = false;
  // Takes the accepted extremes in one call: the largest amount, texts longer than their limits
  // and a payment method the till does not know. Long texts are cut, not refused.
  auto const id = m.call("record_cash_in",
                         {{"description", std::string(300, 'd')}, {"amount", 10'000'000'000},
                          {"paymentMethod", "bitcoin"}, {"note", std::string(3000, 'n')}},
                         &ok);
  ASSERT_TRUE(ok) << id;
  {
  // The block ends the life of the connection and its statement before the next command runs.
  auto c = m.state->db->get_conn();
  auto st = c->prepare("SELECT transaction_type, gross_amount, net_amount, commission_fee, fixed_fee, cashier_id, "
                       "note, payment_method FROM transactions WHERE id = ?1");
  ASSERT_TRUE(st);
  st->bind(1, id.get<std::int64_t>());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->text(0), "cash_in");
  EXPECT_EQ(st->int64(1), 10'000'000'000);
  EXPECT_EQ(st->int64(2), 10'000'000'000) << "an unknown method carries no fees";
  EXPECT_EQ(st->int64(3), 0);
  EXPECT_EQ(st->int64(4), 0);
  EXPECT_EQ(st->text(5), ana);
  // Description and note are cut separately and joined by a line break: 300 characters become 255
  // and 3000 become 2000, so 2256 are stored.
  EXPECT_EQ(st->text(6), std::string(255, 'd') + "\n" + std::string(2000, 'n'));
  EXPECT_EQ(st->text(7), "bitcoin");
  }

  // The smallest accepted amount. The description loses its outer spaces, and a blank note adds
  // neither text nor a line break.
  auto const plain = m.call("record_cash_in", {{"description", " Deposit "}, {"amount", 1}, {"paymentMethod", "cash"},
                                               {"note", "   "}});
  {
    auto c = m.state->db->get_conn();
    auto const plain_note = c->query_text("SELECT note FROM transactions WHERE id = ?1", plain.get<std::int64_t>());
    // Both the query result and the value inside it have to be present before the text is read
    // with two dereferences.
    ASSERT_TRUE(plain_note && *plain_note);
    EXPECT_EQ(**plain_note, "Deposit");
  }
  // Two bookings succeeded, so two log rows; the five refused calls before them left none.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashInRecorded' AND message = 'cashInRecordedByCashier'"),
            2);
}

TEST(TillLedgerCommands, DrawerKickGoesToTheReceiptPrinter) {
  MoneyApp m;
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  // Kept so that the printers set below can be undone; the settings object is global and outlives
  // this test's MoneyApp.
  auto const before = settings::global_settings()->snapshot();
  EXPECT_EQ(m.call("open_cash_drawer"), "drawer_printer_not_assigned");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashDrawerOpened'"), 0);

  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, read back below for the printer's settings. The
  // socket already listens before the thread starts, so the command may connect before accept is
  // reached.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The read returns only once all five bytes are in, so the buffer's size is also the length
  // expected of the kick.
  std::vector<std::uint8_t> got(5);
  std::thread printer([&] {
    auto sock = acceptor.accept();
    boost::asio::read(sock, boost::asio::buffer(got));
  });
  auto next = before;
  settings::NamedPrinter p;
  p.id = "front";
  p.config.kind = settings::PrinterKind::Tcp;
  p.config.tcp_address = "127.0.0.1";
  p.config.tcp_port = acceptor.local_endpoint().port();
  // Copied from the TCP printer and then changed, so the two differ in id, kind and print format.
  settings::NamedPrinter image = p;
  image.id = "office";
  image.config.kind = settings::PrinterKind::System;
  image.config.system_format = settings::SystemPrintFormat::Image;
  // The image printer comes first both in this list and among the assignments. The kick must still
  // reach "front", which shows that an unsuitable printer is passed over and the next assignment
  // tried.
  next.printers.printers = {image, p};
  next.printers.assignments.ticket_receipt = "office";  // image only: not a drawer printer
  next.printers.assignments.cafeteria_bill = "front";
  settings::global_settings()->replace(next);
  bool ok = false;
  auto const r = m.call("open_cash_drawer", Json::object(), &ok);
  // The thread fills the buffer, so it has to end before the bytes are compared.
  printer.join();
  // Restored before the ASSERT, which leaves the test at once on failure and would keep the test
  // printers in the global settings.
  settings::global_settings()->replace(before);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x1B, 0x70, 0x00, 0x32, 0x32}));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashDrawerOpened'"), 1);
}

TEST(TillLedgerCommands, ListsAndCashLedgerFollowReportRights) {
  MoneyApp m;
  day_from_midnight();
  // The report bits decide what the calls below may see: 0x1 with 0x2 reaches last month, 0x1 with
  // 0x4 is held to today, and 0x1 alone is refused.
  auto const all = m.add_role("All", [](gen::CashierRole& r) { r.report_mask = 0x1 | 0x2; });
  auto const today_only = m.add_role("Today", [](gen::CashierRole& r) { r.report_mask = 0x1 | 0x4; });
  auto const view_only = m.add_role("View", [](gen::CashierRole& r) { r.report_mask = 0x1; });
  auto const logs = m.add_role("Logs", [](gen::CashierRole& r) {
    r.report_mask = 0x1 | 0x2;
    r.log_mask = 0x1 | 0x1000 | 0x20;
  });
  // Differs from the role above only by the missing log bit 0x20, so the different answers to the
  // transactions page come from that bit.
  auto const logs_no_tab = m.add_role("NoTab", [](gen::CashierRole& r) {
    r.report_mask = 0x1 | 0x2;
    r.log_mask = 0x1 | 0x1000;
  });
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const ann = m.add_cashier("ann", rt::Role{all});
  auto const tom = m.add_cashier("tom", rt::Role{today_only});
  auto const vic = m.add_cashier("vic", rt::Role{view_only});
  auto const lea = m.add_cashier("lea", rt::Role{logs});
  auto const ned = m.add_cashier("ned", rt::Role{logs_no_tab});

  auto const now = veradazud_types::time::now_secs();
  auto const last_month = veradazud_db::transactions::queries::get_date_range("lastMonth", 0, 0).value();
  // The three amounts tell the rows apart in any sum: 500 is both of today's rows, 300 only tom's,
  // 200 only ann's and 4000 last month's.
  book(m, tom, 300, now);
  book(m, ann, 200, now);
  // One hour past the start of last month, well inside the period whatever the month's length.
  book(m, ann, 4000, last_month.first + 3600);

  Json const last_month_filter = {{"filter", {{"date_key", "lastMonth"}}}, {"weekDay", 0}};
  m.sign_in(boss);
  EXPECT_EQ(sum_of(m.call("get_transactions", last_month_filter)), 4000);
  m.sign_in(ann);
  EXPECT_EQ(sum_of(m.call("get_transactions", last_month_filter)), 4000);
  m.sign_in(tom);
  // The period is narrowed without an error, but not the cashier: 300 of tom's and 200 of ann's
  // make 500.
  EXPECT_EQ(sum_of(m.call("get_transactions", last_month_filter)), 500) << "\"lastMonth\" gives today";
  // The limit of 20 leaves room for all three rows, so the missing 4000 shows that this list is
  // held to today as well.
  EXPECT_EQ(sum_of(m.call("get_last_transactions", {{"limit", 20}, {"offset", 0}})), 500);
  m.sign_in(vic);
  for (auto const* cmd : {"get_transactions", "get_transactions_page", "get_cash_ledger"}) {
    Json args = last_month_filter;
    args["granularity"] = "day";
    EXPECT_EQ(m.call(cmd, args), "cashierPermissionDenied") << cmd;
  }
  EXPECT_EQ(m.call("get_last_transactions", {{"limit", 20}, {"offset", 0}}), "cashierPermissionDenied");

  // The cash ledger: the today-only cashier sees today, and only their own
  // rows whatever cashier is asked for.
  Json ledger_args = {{"filter", {{"date_key", "thisMonth"}, {"cashier_id", ann}}}, {"granularity", "month"},
                      {"weekDay", 0}};
  m.sign_in(tom);
  auto const own = m.call("get_cash_ledger", ledger_args);
  EXPECT_EQ(own["total"]["income"], 300) << own;
  EXPECT_EQ(own["total"]["income_cash"], 300);
  // The filter asked for ann, yet the one entry is tom's 300; her 200 would have made it two
  // entries and 500.
  EXPECT_EQ(own["entries"], 1);
  m.sign_in(ann);
  EXPECT_EQ(m.call("get_cash_ledger", ledger_args)["total"]["income"], 200) << "full rights keep the asked cashier";

  // The page needs the log tab of transactions when the tab bits are in use.
  Json page_args = {{"filter", {{"date_key", "today"}}}, {"weekDay", 0}, {"q", " "}};
  m.sign_in(ned);
  EXPECT_EQ(m.call("get_transactions_page", page_args), "cashierPermissionDenied");
  m.sign_in(lea);
  auto const page = m.call("get_transactions_page", page_args);
  // The search text is a single space and filters nothing out, so both of today's rows are on the
  // page.
  EXPECT_EQ(page["total"], 2) << page;
  EXPECT_EQ(page["total_amount"], 500);
  EXPECT_EQ(page["cashier_names"][ann], "ann");
  EXPECT_EQ(page["cashier_names"][tom], "tom");

  // Bad input: the period texts or the dispatcher's refusal; nothing written.
  m.sign_in(boss);
  auto const rows_before = m.count("SELECT COUNT(*) FROM transactions");
  // Period keys are matched with their case: "today" is accepted elsewhere in this test, "Today"
  // is not.
  EXPECT_EQ(m.call("get_transactions", {{"filter", {{"date_key", "Today"}}}, {"weekDay", 0}}),
            "Invalid or unsupported date_key");
  EXPECT_EQ(m.call("get_transactions", {{"filter", {{"date_key", "custom"}}}, {"weekDay", 0}}),
            "Missing 'from' timestamp");
  // A custom range that ends before it starts is no error; it answers an empty list.
  EXPECT_EQ(m.call("get_transactions", {{"filter", {{"date_key", "custom"}, {"from", now}, {"to", now - 10}}},
                                        {"weekDay", 0}}),
            Json::array());
  // Starts as true, so the first EXPECT_FALSE holds only if the call itself reported the failure.
  bool ok = true;
  m.call("get_transactions", {{"filter", {{"date_key", "today"}}}, {"weekDay", 256}}, &ok);
  EXPECT_FALSE(ok);
  m.call("get_cash_ledger", {{"filter", {{"date_key", "today"}}}, {"granularity", "year"}, {"weekDay", 0}}, &ok);
  EXPECT_FALSE(ok);
  m.call("get_last_transactions", {{"limit", -1}, {"offset", 0}}, &ok);
  EXPECT_FALSE(ok);
  // Without a date_key the two bounds are used as given; this range spans 3662 days.
  auto const too_long = m.call("get_cash_ledger", {{"filter", {{"from", 0}, {"to", 3662LL * 86400}}},
                                                   {"granularity", "day"}, {"weekDay", 0}});
  EXPECT_EQ(too_long, "cash_ledger_range_too_long");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), rows_before);
}
