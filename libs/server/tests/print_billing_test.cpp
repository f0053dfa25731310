// Billing prints against a real database file: virtual print charges and
// station print reports, each read back from the ledger, the orders and the
// job rows, where wallet + order always equals the bill, exactly once.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "money_test_support.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/usage_charges.hpp"
#include "veradazud_server/models/server/virtual_print/billing.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace spr = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace vpr = veradazud_virtual_print;
namespace core = veradazud_types::virtual_print_core;

constexpr char MAC[] = "02:7a:00:00:00:01";
constexpr char OTHER_MAC[] = "02:7a:00:00:00:02";

struct Cafe {
  money_test::MoneyDb file;
  std::shared_ptr<veradazud_db::DbConn> db = file.open();
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  bool print_pricing = true;

  Cafe() {
    money_test::install_sql_log_store();
    app->db = db;
    app->server = server;
    auto g = server->lock_blocking();
    g->app_state = app;
    g->settings = [] { return srv::ServerSettings{}; };
    g->pricing_settings = [this] {
      auto s = std::make_shared<spr::PricingSettingsView>();
      s->pricing.currency_symbol = "$";
      s->pricing.fraction_digits = 2;
      s->pricing.print_pricing_enabled = print_pricing;
      s->pricing.bw_print_price_per_page = 20;
      s->pricing.color_print_price_per_page = 150;
      s->pricing.vat = 0;
      return std::shared_ptr<spr::PricingSettingsView const>(std::move(s));
    };
  }
  ~Cafe() {
    work.reset();
    io.stop();
    thread.join();
    server->lock_blocking()->app_state.reset();
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }

  // A station in the registry with its member and running session.
  void seat(std::string const& mac, std::string const& member, std::string const& session) {
    veradazud_server::models::client::Client c;
    c.session.emplace();
    c.session->session_id = session;
    c.member.emplace();
    c.member->id = member;
    server->lock_blocking()->clients[mac] =
        std::make_shared<veradazud_server::sync::AsyncMutex<veradazud_server::models::client::Client>>(std::move(c));
  }
  void member(std::string const& id, std::int64_t paid) {
    auto c = db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES (?1, ?1, ?1)", id));
    if (paid > 0)
      ASSERT_TRUE(c->exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
                          "VALUES (?1 || '-lot', ?1, 'paid', ?2, ?2)",
                          id, paid));
  }
  std::int64_t num(std::string const& sql) {
    auto c = db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : -1;
  }
  std::string text(std::string const& sql) {
    auto c = db->get_conn();
    auto r = c->query_text(sql);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : std::string("<null>");
  }
  void exec(std::string const& sql) {
    auto c = db->get_conn();
    ASSERT_TRUE(c->execute_batch(sql)) << sql;
  }
  // Ledger rows of prints and what open print orders hold.
  std::int64_t ledger_total() {
    return num("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions WHERE transaction_type = 'print'");
  }
  std::int64_t ledger_rows() { return num("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'print'"); }
  std::int64_t order_total() {
    return num("SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE source = 'print' AND status = 'open'");
  }
  std::int64_t orders() { return num("SELECT COUNT(*) FROM orders WHERE source = 'print'"); }
};

vpr::Charge charge_of(std::string const& job, std::int64_t amount, core::BillTarget target,
                      std::string const& document = "Report.pdf") {
  vpr::Charge c;
  c.billing_id = vpr::billing_id(MAC, job);
  c.mac = MAC;
  c.document = document;
  c.currency = "$";
  c.printer_job = "Office-17";
  c.target = std::move(target);
  c.pages = 3;
  c.amount = amount;
  return c;
}

cs::PrintJobReport report_of(std::string id, std::uint32_t color, std::uint32_t bw) {
  cs::PrintJobReport r;
  r.job_id = std::move(id);
  r.document = "Letter.docx";
  r.color_pages = color;
  r.bw_pages = bw;
  return r;
}

}  // namespace

TEST(VirtualPrintBilling, WalletCoversTheWholeJobOnce) {
  Cafe cafe;
  cafe.member("ann", 1000);
  auto const charge = charge_of("job-1", 300, core::MemberTarget{"ann"});
  auto first = cafe.run(srv::bill_virtual_print(cafe.server, charge));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, vpr::BillOutcome::Charged);
  EXPECT_EQ(cafe.ledger_rows(), 1);
  EXPECT_EQ(cafe.ledger_total(), 300);
  EXPECT_EQ(cafe.text("SELECT payment_method FROM transactions"), "member_wallet");
  EXPECT_EQ(cafe.text("SELECT member_id FROM transactions"), "ann");
  EXPECT_EQ(cafe.text("SELECT note FROM transactions"),
            "print:vprint:02:7a:00:00:00:01:job-1 doc=\"Report.pdf\" color=0 bw=3 printer_job=Office-17");
  EXPECT_EQ(cafe.orders(), 0);
  EXPECT_EQ(cafe.text("SELECT status FROM print_jobs WHERE job_id = 'vprint:02:7a:00:00:00:01:job-1'"), "charged");
  EXPECT_EQ(cafe.num("SELECT tx_id FROM print_jobs"), cafe.num("SELECT id FROM transactions"));
  EXPECT_EQ(cafe.num("SELECT SUM(remaining_minor) FROM member_wallet_lots WHERE member_id = 'ann'"), 700);

  auto again = cafe.run(srv::bill_virtual_print(cafe.server, charge));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, vpr::BillOutcome::AlreadyBilled);
  EXPECT_EQ(cafe.ledger_rows(), 1);
  EXPECT_EQ(cafe.ledger_total() + cafe.order_total(), 300);
}

TEST(VirtualPrintBilling, ShortWalletWithoutSessionLeavesAnOrderOnNoStation) {
  struct Case {
    std::string document, item;
  };
  for (auto const& c : {Case{"Thesis.pdf", "Thesis.pdf"}, Case{"", "Print"}}) {
    Cafe cafe;
    cafe.member("bob", 300);
    auto billed = cafe.run(srv::bill_virtual_print(cafe.server, charge_of("job-2", 500, core::MemberTarget{"bob"}, c.document)));
    ASSERT_TRUE(billed) << billed.error();
    EXPECT_EQ(*billed, vpr::BillOutcome::Charged);
    EXPECT_EQ(cafe.ledger_total(), 300);
    EXPECT_EQ(cafe.ledger_rows(), 1);
    EXPECT_EQ(cafe.orders(), 1);
    EXPECT_EQ(cafe.order_total(), 200);
    EXPECT_EQ(cafe.text("SELECT COALESCE(mac, '<none>') FROM orders"), "<none>");
    EXPECT_EQ(cafe.text("SELECT member_id FROM orders"), "bob");
    auto const note = cafe.text("SELECT note FROM orders");
    EXPECT_TRUE(note.ends_with(" session_ended")) << note;
    EXPECT_EQ(cafe.text("SELECT product_name FROM order_items"), c.item);
    EXPECT_EQ(cafe.num("SELECT line_total FROM order_items"), 200);
    EXPECT_EQ(cafe.num("SELECT order_id FROM print_jobs"), cafe.num("SELECT id FROM orders"));
    EXPECT_EQ(cafe.num("SELECT tx_id FROM print_jobs"), cafe.num("SELECT id FROM transactions"));
    EXPECT_EQ(cafe.ledger_total() + cafe.order_total(), 500);
  }
}

TEST(VirtualPrintBilling, NothingToChargeIsFree) {
  for (std::int64_t amount : {0, -40}) {
    Cafe cafe;
    cafe.member("cy", 1000);
    auto billed = cafe.run(srv::bill_virtual_print(cafe.server, charge_of("job-3", amount, core::MemberTarget{"cy"})));
    ASSERT_TRUE(billed) << billed.error();
    EXPECT_EQ(*billed, vpr::BillOutcome::Free);
    EXPECT_EQ(cafe.ledger_rows(), 0);
    EXPECT_EQ(cafe.orders(), 0);
    EXPECT_EQ(cafe.text("SELECT status FROM print_jobs"), "charged");
    EXPECT_EQ(cafe.num("SELECT cost_minor FROM print_jobs"), 0);
  }
}

TEST(VirtualPrintBilling, RetryAfterAFailedOrderDrawsNothingAgain) {
  Cafe cafe;
  cafe.member("dee", 300);
  cafe.exec("CREATE TRIGGER no_orders BEFORE INSERT ON orders BEGIN SELECT RAISE(ABORT, 'orders down'); END");
  auto const charge = charge_of("job-4", 500, core::MemberTarget{"dee"});
  auto failed = cafe.run(srv::bill_virtual_print(cafe.server, charge));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("200 minor left unbilled: ")) << failed.error();
  EXPECT_EQ(cafe.ledger_total(), 300);
  EXPECT_EQ(cafe.orders(), 0);
  EXPECT_EQ(cafe.text("SELECT status FROM print_jobs"), "recorded");
  EXPECT_EQ(cafe.num("SELECT covered_minor FROM print_jobs"), 300);
  EXPECT_EQ(cafe.num("SELECT prepaid_done FROM print_jobs"), 1);
  // A person sees the unbilled money in the operations log.
  EXPECT_EQ(cafe.num("SELECT COUNT(*) FROM logs WHERE category = 'virtual_print' AND pc = '02:7a:00:00:00:01' "
                     "AND message LIKE '200 minor left unbilled%'"),
            1);

  cafe.exec("DROP TRIGGER no_orders");
  auto retried = cafe.run(srv::bill_virtual_print(cafe.server, charge));
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, vpr::BillOutcome::Charged);
  EXPECT_EQ(cafe.ledger_rows(), 1);
  EXPECT_EQ(cafe.ledger_total(), 300);
  EXPECT_EQ(cafe.order_total(), 200);
  EXPECT_EQ(cafe.num("SELECT SUM(remaining_minor) FROM member_wallet_lots"), 0);
  EXPECT_EQ(cafe.ledger_total() + cafe.order_total(), 500);
}

TEST(StationPrintReports, PricedPaidAndRecordedOncePerStation) {
  Cafe cafe;
  cafe.member("eve", 400);
  cafe.seat(MAC, "eve", "s-1");
  auto const report = report_of("r-1", 3, 10);
  cafe.run(srv::handle_print_job_report(cafe.server, MAC, report, std::string("s-1")));
  // 3 x 150 + 10 x 20 = 650: 400 from the wallet, 250 on an order of the station.
  EXPECT_EQ(cafe.num("SELECT cost_minor FROM print_jobs"), 650);
  EXPECT_EQ(cafe.ledger_rows(), 1);
  EXPECT_EQ(cafe.ledger_total(), 400);
  EXPECT_EQ(cafe.order_total(), 250);
  EXPECT_EQ(cafe.text("SELECT mac FROM orders"), MAC);
  EXPECT_EQ(cafe.text("SELECT note FROM orders"), "print:r-1 doc=\"Letter.docx\" color=3 bw=10");
  EXPECT_EQ(cafe.text("SELECT job_id FROM print_jobs"), std::string(MAC) + "|r-1");
  EXPECT_EQ(cafe.text("SELECT status FROM print_jobs"), "charged");

  // The same report again changes nothing.
  cafe.run(srv::handle_print_job_report(cafe.server, MAC, report, std::string("s-1")));
  EXPECT_EQ(cafe.ledger_rows(), 1);
  EXPECT_EQ(cafe.orders(), 1);
  EXPECT_EQ(cafe.ledger_total() + cafe.order_total(), 650);

  // The same id from another station is that station's job: nobody to draw
  // from there, the whole cost on its order.
  cafe.run(srv::handle_print_job_report(cafe.server, OTHER_MAC, report, std::nullopt));
  EXPECT_EQ(cafe.num("SELECT COUNT(*) FROM print_jobs"), 2);
  EXPECT_EQ(cafe.num("SELECT total_amount FROM orders WHERE mac = '" + std::string(OTHER_MAC) + "'"), 650);
  EXPECT_EQ(cafe.ledger_total() + cafe.order_total(), 1300);
}

TEST(StationPrintReports, EndedSessionDrawsItsMemberAndOrdersTheRestOnNoStation) {
  Cafe cafe;
  cafe.member("fay", 400);
  cafe.seat(MAC, "eve", "s-now");
  cafe.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, member_id, end_time) VALUES "
            "('old-session', 'pc', '" + std::string(MAC) + "', 'fay', 100)");
  cafe.run(srv::handle_print_job_report(cafe.server, MAC, report_of("r-2", 3, 10), std::string("old-session")));
  EXPECT_EQ(cafe.ledger_total(), 400);
  EXPECT_EQ(cafe.text("SELECT member_id FROM transactions"), "fay");
  EXPECT_EQ(cafe.order_total(), 250);
  EXPECT_EQ(cafe.text("SELECT COALESCE(mac, '<none>') FROM orders"), "<none>");
  EXPECT_TRUE(cafe.text("SELECT note FROM orders").ends_with(" session_ended"));
  EXPECT_EQ(cafe.text("SELECT status FROM print_jobs"), "charged");
  EXPECT_EQ(cafe.ledger_total() + cafe.order_total(), 650);
}

TEST(StationPrintReports, ReportsThatAreNotBilled) {
  {
    Cafe cafe;
    cafe.print_pricing = false;
    cafe.run(srv::handle_print_job_report(cafe.server, MAC, report_of("r-3", 1, 1), std::nullopt));
    EXPECT_EQ(cafe.num("SELECT COUNT(*) FROM print_jobs"), 0);
  }
  {
    // A report id shaped like a virtual print's billing id never touches that row.
    Cafe cafe;
    cafe.member("gus", 1000);
    auto const charge = charge_of("job-5", 100, core::MemberTarget{"gus"});
    cafe.run(srv::handle_print_job_report(cafe.server, MAC, report_of(charge.billing_id, 1, 1), std::nullopt));
    EXPECT_EQ(cafe.num("SELECT COUNT(*) FROM print_jobs"), 0);
    auto billed = cafe.run(srv::bill_virtual_print(cafe.server, charge));
    ASSERT_TRUE(billed);
    EXPECT_EQ(*billed, vpr::BillOutcome::Charged);
    EXPECT_EQ(cafe.ledger_total(), 100);
  }
  {
    // A report of no cost is recorded once and asks for no money.
    Cafe cafe;
    cafe.run(srv::handle_print_job_report(cafe.server, MAC, report_of("r-4", 0, 0), std::nullopt));
    EXPECT_EQ(cafe.text("SELECT status FROM print_jobs"), "recorded");
    EXPECT_EQ(cafe.orders(), 0);
  }
}

TEST(StationPrintReports, AReportStoredUnderItsBareIdKeepsServingRepeats) {
  Cafe cafe;
  cafe.exec("INSERT INTO print_jobs (job_id, mac, cost_minor, status) VALUES ('old-7', '" + std::string(MAC) +
            "', 650, 'charged')");
  cafe.run(srv::handle_print_job_report(cafe.server, MAC, report_of("old-7", 3, 10), std::nullopt));
  EXPECT_EQ(cafe.num("SELECT COUNT(*) FROM print_jobs"), 1);
  EXPECT_EQ(cafe.orders(), 0);
}
