// The cashier's work on mirrored orders against a real database file and the
// loopback cloud: status changes (the cloud first for a cancellation, the
// mirror first otherwise), the wallet charge read back from the membership
// ledger, and the bill and table card at loopback printers.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "loopback_cloud.hpp"
#include "cafeteria_test_db.hpp"
#include "printer_double.hpp"
#include "veradazud_db/cafeteria/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cafeteria/local_orders.hpp"
#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace lo = veradazud_server::models::cafeteria::local_orders;
namespace pr = veradazud_server::models::cafeteria::printer;
namespace cq = veradazud_db::cafeteria::queries;
namespace ms = veradazud_db::members::membership_service;
namespace caf = veradazud_types::types::cafeteria;
namespace st = veradazud_types::types::settings;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

class Orders : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = file_.db();
    auto c = db_->get_conn();
    caf::CafeteriaOrder o;
    o.id = "o-1";
    o.table_id = "t-1";
    o.currency = "EUR";
    o.total_minor = 4550;
    o.subtotal_minor = 4550;
    o.created_at = 1700000000;
    ASSERT_TRUE(cq::upsert_order(*c, o));
    saved_ = st::global_settings()->snapshot();
  }
  void TearDown() override {
    st::global_settings()->replace(saved_);
  }
  std::string status_of(std::string const& id) {
    auto c = db_->get_conn();
    auto t = c->query_text("SELECT status FROM cafeteria_orders WHERE id = '" + id + "'");
    return t && *t ? **t : std::string("none");
  }
  std::int64_t int_of(std::string const& sql) {
    auto c = db_->get_conn();
    return **c->query_int64(sql);
  }

  vz_cafe_test::CafeDbFile file_;
  std::shared_ptr<veradazud_db::DbConn> db_;
  st::Settings saved_;
};

TEST_F(Orders, ACancellationWaitsForTheCloudAndReadyIsWrittenFirst) {
  std::string const down = "http://127.0.0.1:1";
  auto cancelled = lo::set_order_status(*db_, down, "tok", "o-1", caf::CafeteriaOrderStatus::Cancelled);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cloudUnreachable");
  EXPECT_EQ(status_of("o-1"), "placed");
  auto ready = lo::set_order_status(*db_, down, "tok", "o-1", caf::CafeteriaOrderStatus::Ready);
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), "cloudUnreachable");
  EXPECT_EQ(status_of("o-1"), "ready");
  EXPECT_EQ(int_of("SELECT synced_to_cloud FROM cafeteria_orders WHERE id = 'o-1'"), 0);
  EXPECT_EQ(int_of("SELECT ready_at IS NOT NULL FROM cafeteria_orders WHERE id = 'o-1'"), 1);

  vz_loopback_cloud::LoopbackCloud cloud;
  cloud.serve_http("/v1/cafeteria/admin/orders/o-1/status", 200, "{}");
  ASSERT_TRUE(lo::set_order_status(*db_, cloud.base_url(), "tok", "o-1", caf::CafeteriaOrderStatus::Served));
  EXPECT_EQ(status_of("o-1"), "served");
  EXPECT_EQ(int_of("SELECT synced_to_cloud FROM cafeteria_orders WHERE id = 'o-1'"), 1);
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].authorization, "Bearer tok");
  // An id with "/" leaves the allowed routes: the cloud is not asked.
  auto slash = lo::set_order_status(*db_, cloud.base_url(), "tok", "a/b", caf::CafeteriaOrderStatus::Cancelled);
  ASSERT_FALSE(slash);
  EXPECT_EQ(slash.error(), "path_out_of_scope");
  EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST_F(Orders, TheWalletPaysAnOrderOnceAndTheLedgerShowsTheDraw) {
  EXPECT_EQ(lo::charge_order_to_member_wallet(*db_, "o-1", "m-1", "c-1").error(), "memberCafeteriaWalletPayDisabled");
  {
    auto g = st::global_settings()->lock();
    g->sessions.enable_member_cafeteria_wallet_pay = true;
  }
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m-1', 'm-1', 'M')"));
    ASSERT_TRUE(c->exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('c-1', 'c-1', 'x', 1)"));
    ms::MoneyActionRequest top_up;
    top_up.member_id = "m-1";
    top_up.amount_minor = 10000;
    top_up.currency = "EUR";
    top_up.payment_method = "cash";
    ASSERT_TRUE(ms::wallet_top_up_paid(*c, top_up));
  }
  auto const paid_left = [&] {
    return int_of("SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE member_id = 'm-1' "
                  "AND status = 'active'");
  };
  ASSERT_EQ(paid_left(), 10000);
  // Two charges at once, then one more: one draw of the order's total.
  auto first = std::async(std::launch::async, [&] { return lo::charge_order_to_member_wallet(*db_, "o-1", "m-1", "c-1"); });
  auto second = std::async(std::launch::async, [&] { return lo::charge_order_to_member_wallet(*db_, "o-1", "m-1", "c-1"); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_NE(bool(a), bool(b)) << (a ? std::string() : a.error()) << " / " << (b ? std::string() : b.error());
  auto const& won = a ? a : b;
  auto const& lost = a ? b : a;
  EXPECT_EQ(won->consumed_minor, 4550);
  EXPECT_EQ(lost.error(), "orderAlreadyWalletPaid");
  EXPECT_EQ(lo::charge_order_to_member_wallet(*db_, "o-1", "m-1", "c-1").error(), "orderAlreadyWalletPaid");
  EXPECT_EQ(paid_left(), 10000 - 4550);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM member_wallet_consumptions WHERE context_ref = 'o-1'"), 1);
  EXPECT_EQ(int_of("SELECT SUM(consumed_minor) FROM member_wallet_consumptions WHERE context_ref = 'o-1'"), 4550);
  EXPECT_EQ(lo::charge_order_to_member_wallet(*db_, "o-9", "m-1", "c-1").error(), "cafeteriaOrderNotFound");
}

TEST_F(Orders, TheBillGoesToTheBillPrinterAndTheCardToTheKitchen) {
  vz_printer_double::NetworkPrinter bill_printer;
  asio::thread_pool pool(1);
  std::vector<caf::BillOrder> orders(1);
  orders[0].items = {{"Tea", 2, 2000, {}, std::nullopt}, {"Cake", 1, 2550, {}, std::nullopt}};
  {
    auto g = st::global_settings()->lock();
    g->pricing.fraction_digits = 0;  // the bill keeps the cloud's two digits
    st::NamedPrinter p;
    p.id = "bill";
    p.config.kind = st::PrinterKind::Tcp;
    p.config.tcp_address = "127.0.0.1";
    p.config.tcp_port = bill_printer.port();
    g->printers.printers = {p};
    g->printers.assignments = {std::nullopt, std::string("bill"), std::nullopt};
  }
  EXPECT_EQ(run(lo::print_table_bill("Table 1", orders, std::nullopt, std::nullopt, pool.get_executor())).error(),
            "printer_not_assigned");
  {
    auto g = st::global_settings()->lock();
    g->printers.assignments = {std::string("bill"), std::nullopt, std::nullopt};
  }
  EXPECT_EQ(run(lo::print_table_card("Table 1", "4821", std::nullopt, pool.get_executor())).error(),
            "printer_not_assigned");
  auto printed = run(lo::print_table_bill("Table 1", orders, std::int64_t{0}, std::nullopt, pool.get_executor()));
  ASSERT_TRUE(printed) << printed.error();
  auto jobs = bill_printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_GT(jobs[0].size(), 591u);  // more than an empty job
}

}  // namespace
