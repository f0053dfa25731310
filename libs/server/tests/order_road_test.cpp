// The order roads without the window: an order closed at the till for cash
// and a member's order settled at the hand-over from the wallet with the
// shortfall as debt, on a real database file, with a gate that stands in for
// the window's cashier checks. The ledger is read back against the order.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "money_test_support.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_server/models/order_road/hand_over.hpp"
#include "veradazud_server/models/order_road/till_close.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace road = veradazud_server::models::order_road;
namespace gen = veradazud_types::types::general;
namespace vs = veradazud_types::types::settings;
namespace ms = veradazud_db::members::membership_service;
using veradazud_types::Result;

struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~IoThread() {
    work.reset();
    io.stop();
    t.join();
  }
};

// What the gate was asked, in order.
using Steps = std::vector<std::string>;

asio::awaitable<Result<std::string>> cashier_step(Steps* steps, std::optional<std::string> refusal) {
  steps->push_back("cashier");
  if (refusal) co_return Result<std::string>{veradazud_types::in_error, *refusal};
  co_return Result<std::string>{boost::system::in_place_value, "c1"};
}

asio::awaitable<Result<std::optional<std::int64_t>>> discount_step(Steps* steps) {
  steps->push_back("discount");
  co_return std::optional<std::int64_t>{};
}

asio::awaitable<void> line_step(Steps* steps, std::string cashier, std::string action) {
  steps->push_back("log:" + action + ":" + cashier);
  co_return;
}

road::ActivityLine recorded_line(Steps* steps) {
  return [steps](std::string cashier, std::optional<std::string>, std::optional<std::string>, std::string action,
                 std::string) { return line_step(steps, std::move(cashier), std::move(action)); };
}

struct OrderRoad : ::testing::Test {
  OrderRoad() {
    state->db = db.open();
    state->server = veradazud_server::models::server::Server::new_shared();
    auto doc = saved;
    doc.pricing.currency_symbol = "$";
    doc.pricing.fraction_digits = 2;
    doc.sessions.enable_member_order_wallet_pay = true;
    vs::global_settings()->replace(doc);
    exec("INSERT INTO products (id, name, category, unit, in_stock, sale_price, track_stock) "
         "VALUES (1, 'Toast', 'Food', 'pcs', 10, 250, 1)");
    exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('c1', 'c', 'x', 1)");
    exec("INSERT INTO members (id, username, display_name, active, allow_debt) VALUES ('m1', 'm1', 'One', 1, 0)");
  }
  ~OrderRoad() override { vs::global_settings()->replace(saved); }

  void exec(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  std::int64_t scalar(std::string const& sql) {
    auto c = state->db->get_conn();
    auto v = c->query_int64(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : -1;
  }
  // An open order of `qty` toasts.
  std::int64_t order(std::optional<std::string> member, int qty) {
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO orders (member_id, status, total_amount) VALUES (?1, 'open', ?2)", member,
                        std::int64_t{250} * qty));
    auto const id = c->last_insert_rowid();
    EXPECT_TRUE(c->exec("INSERT INTO order_items (order_id, product_id, product_name, unit_price, qty, line_total) "
                        "VALUES (?1, 1, 'Toast', 250, ?2, ?3)",
                        id, static_cast<double>(qty), std::int64_t{250} * qty));
    return id;
  }
  // What the ledger holds for the order: sales less refunds, and its rows.
  std::int64_t ledger(std::int64_t id) {
    return scalar("SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END), 0) FROM "
                  "transactions WHERE deleted = 0 AND order_id = " + std::to_string(id));
  }
  std::int64_t rows(std::int64_t id) {
    return scalar("SELECT COUNT(*) FROM transactions WHERE order_id = " + std::to_string(id));
  }

  road::TillGate till_gate(std::optional<std::string> refusal = std::nullopt) {
    road::TillGate gate;
    gate.require_cashier = [this, refusal] { return cashier_step(&steps, refusal); };
    gate.authorize_discount_override = [this](std::optional<std::int64_t>, std::optional<std::string>, bool) {
      return discount_step(&steps);
    };
    gate.collect_online = [this](gen::Transaction&) -> Result<bool> {
      steps.push_back("online");
      return false;
    };
    gate.after_commit = [this](Result<void> const& commit) { steps.push_back(commit ? "commit" : "rollback"); };
    gate.log_activity = recorded_line(&steps);
    return gate;
  }
  road::TillClose cash(std::int64_t id, std::int64_t charged, std::optional<std::int64_t> expected) {
    gen::TransactionDraft draft;
    draft.transaction_type = "orders";
    draft.payment_method = "cash";
    draft.currency = "$";
    draft.charged_amount = charged;
    return road::TillClose{id, draft, expected, std::nullopt};
  }
  Result<gen::Order> close(road::TillClose request, road::TillGate const& gate) {
    return asio::co_spawn(io.io, road::close_order(state, std::move(request), gate), asio::use_future).get();
  }

  money_test::MoneyDb db;
  std::shared_ptr<veradazud_server::state::AppState> state = std::make_shared<veradazud_server::state::AppState>();
  vs::Settings saved = vs::global_settings()->snapshot();
  Steps steps;
  IoThread io;
};

TEST_F(OrderRoad, AnOrderClosedForCashBooksOneRowOfItsTotal) {
  auto const id = order(std::nullopt, 2);
  auto const gate = till_gate();
  auto const closed = close(cash(id, 500, 500), gate);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->total_amount, 500);
  EXPECT_EQ(rows(id), 1);
  EXPECT_EQ(ledger(id), 500);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions WHERE order_id = " + std::to_string(id) +
                   " AND payment_method = 'cash' AND transaction_type = 'orders' AND is_refund = 0"),
            1);
  EXPECT_EQ(scalar("SELECT CAST(in_stock AS INTEGER) FROM products WHERE id = 1"), 8);
  // The window was asked at each of its steps, in the order they stand.
  EXPECT_EQ(steps, (Steps{"cashier", "discount", "online", "commit", "log:orderClosed:c1"}));

  // Again: the closed order as it stands, nothing booked twice.
  steps.clear();
  auto const again = close(cash(id, 500, 500), gate);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, "closed");
  EXPECT_EQ(rows(id), 1);
  EXPECT_EQ(ledger(id), 500);
  EXPECT_EQ(steps, (Steps{"cashier", "discount"}));
}

// Each refusal leaves the order open with nothing booked; where several
// apply, the earlier step's code wins.
TEST_F(OrderRoad, ARefusedCloseBooksNothing) {
  struct Case {
    char const* name;
    std::int64_t charged;
    std::optional<std::int64_t> expected;
    std::int64_t bill_discount;
    std::optional<std::string> cashier_refusal;
    std::string error;
  };
  Case const cases[] = {
      {"bill discount before the cashier", 500, 500, 50, "cashierRequired", road::BILL_DISCOUNT_UNSUPPORTED},
      {"cashier before the amounts", 400, 300, 0, "cashierRequired", "cashierRequired"},
      {"total the cashier saw changed", 500, 400, 0, std::nullopt, "orderTotalChanged:400:500"},
      {"charged amount is not the bill", 400, 500, 0, std::nullopt, "paymentAmountMismatch:500:400"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto const id = order(std::nullopt, 2);
    auto request = cash(id, k.charged, k.expected);
    request.tx->discount_amount = k.bill_discount;
    auto const gate = till_gate(k.cashier_refusal);
    auto const closed = close(request, gate);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), k.error);
    EXPECT_EQ(rows(id), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE status = 'open' AND id = " + std::to_string(id)), 1);
  }
  EXPECT_EQ(scalar("SELECT CAST(in_stock AS INTEGER) FROM products WHERE id = 1"), 10);
}

TEST_F(OrderRoad, AMembersOrderIsSettledFromTheWalletWithTheRestAsDebt) {
  {
    ms::MoneyActionRequest r;
    r.member_id = "m1";
    r.amount_minor = 750;
    r.currency = "$";
    r.payment_method = "cash";
    auto c = state->db->get_conn();
    ASSERT_TRUE(ms::wallet_top_up_paid(*c, r));
  }
  auto const id = order("m1", 4);
  road::HandOverGate gate;
  gate.require_cashier = [this] { return cashier_step(&steps, std::nullopt); };
  gate.log_activity = recorded_line(&steps);
  auto const settle = [&] {
    return asio::co_spawn(io.io, road::mark_order_delivered(state, id, gate), asio::use_future).get();
  };
  auto const settled = settle();
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(settled->status, "closed");
  EXPECT_TRUE(settled->delivered_at.has_value());
  // One sale of the full bill on the member's account: 750 from the wallet,
  // 250 as debt.
  EXPECT_EQ(rows(id), 1);
  EXPECT_EQ(ledger(id), 1000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transactions WHERE payment_method = 'on_account' AND member_id = 'm1' "
                   "AND order_id = " + std::to_string(id)),
            1);
  std::string const ref = "'order:" + std::to_string(id) + "'";
  EXPECT_EQ(scalar("SELECT COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions WHERE context_ref = " +
                   ref + " AND context_type = 'wallet_spend'"),
            750);
  EXPECT_EQ(scalar("SELECT COALESCE(SUM(CASE entry_type WHEN 'debit' THEN amount_minor WHEN 'credit' THEN "
                   "-amount_minor ELSE 0 END), 0) FROM member_debt_ledger WHERE member_id = 'm1'"),
            250);
  EXPECT_EQ(steps, (Steps{"cashier", "log:orderPaidFromWallet:c1"}));

  // Again: the settled order, nothing taken twice.
  auto const again = settle();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(rows(id), 1);
  EXPECT_EQ(ledger(id), 1000);
}

}  // namespace
