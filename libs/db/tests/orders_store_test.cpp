// The order store's closing and cancelling against a schema copy: totals from
// the lines, stock taken and given back exactly once, the open-bill choice of
// orders.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace {

using namespace vz_test;
namespace oq = veradazud_db::orders::queries;

constexpr char MAC[] = "AA:BB:CC:00:00:10";

TEST(OrderStore, CloseTakesMissingStockOnceAndFixesTotal) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "cash-1");
  auto const cola = add_product(c, "cola", 10);
  auto const order = add_order_row(c, OrderSpec{}.station(MAC).cashier("cash-1"));
  // The 375 is the amount for both pieces together, so the total fixed at closing is 375 and not
  // 750.
  add_line(c, order, cola, 2, 375);
  add_line(c, order, std::nullopt, 1, 0);  // a free-text line moves no stock

  auto closed = oq::close_order_in_tx(c, order);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->total_amount, 375);
  EXPECT_EQ(closed->source, "cafeteria");
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 8);
  // The line remembers how much stock it has taken. Closing and cancelling work from this figure,
  // which is what keeps a repeat from moving the stock twice.
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT stock_deducted_qty FROM order_items WHERE product_id IS NOT NULL"), 2);
  // The log row takes its cashier from the order. Its note stays NULL because closing a single
  // order passes none, unlike the sweep over a session's orders.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log WHERE reason = 'sale' AND qty_change = -2 AND "
                      "stock_after = 8 AND cashier_id = 'cash-1' AND note IS NULL"),
            1);

  // Closing a closed order succeeds and returns the same order, so a caller may repeat the call.
  // Neither the stock nor the log changes.
  auto again = oq::close_order_in_tx(c, order);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *closed);
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 8);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log"), 1);
}

TEST(OrderStore, CloseCatchesUpOnlyWhatIsMissing) {
  struct Case {
    char const* name;
    bool track;
    double deducted;
    double stock_after;
    std::int64_t log_rows;
  };
  // The line is for 3 pieces and the product starts at 10, so closing leaves 10 - (3 - deducted):
  // a line that took 1 before takes 2 more and leaves 8. When nothing is missing, no log row is
  // written.
  Case const cases[] = {
      {"line already took its stock", true, 3, 10, 0},
      {"line took part of it", true, 1, 8, 1},
      {"product does not count stock", false, 0, 10, 0},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    SettlementDb db;
    auto& c = db.c();
    auto const p = add_product(c, "chips", 10, k.track);
    auto const order = add_order_row(c, OrderSpec{}.station(MAC));
    // The last argument only marks the quantity on the line. The product still stands at 10, so a
    // change in stock comes from the closing alone.
    add_line(c, order, p, 3, 300, k.deducted);
    ASSERT_TRUE(oq::close_order_in_tx(c, order));
    EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), k.stock_after);
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log"), k.log_rows);
    // A product that does not count stock records nothing as taken.
    EXPECT_DOUBLE_EQ(real_of(c, "SELECT stock_deducted_qty FROM order_items"), k.track ? 3 : 0);
  }
}

TEST(OrderStore, CloseRefusesOrdersNotOpen) {
  SettlementDb db;
  auto& c = db.c();
  auto const cancelled = add_order_row(c, OrderSpec{}.station(MAC).with_status("cancelled"));
  // The error carries the status that stood in the way after the colon, so callers can tell a
  // cancelled order from a missing one.
  auto r = oq::close_order_in_tx(c, cancelled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "orderNotOpen:cancelled");
  auto missing = oq::close_order_in_tx(c, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "orderNotFound");
  // An order without lines closes with total 0.
  auto const empty = add_order_row(c, OrderSpec{}.station(MAC));
  // The stale 55 shows that closing works the total out from the lines and does not trust the
  // stored figure.
  ASSERT_TRUE(c.exec("UPDATE orders SET total_amount = 55 WHERE id = ?1", empty));
  auto e = oq::close_order_in_tx(c, empty);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->total_amount, 0);
}

TEST(OrderStore, CloseOpenOrdersChoosesTheSessionBill) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-1");
  must(c.execute("INSERT INTO guest_tabs (name) VALUES ('party')"));
  auto const tab = c.last_insert_rowid();
  auto const p = add_product(c, "tea", 20);
  auto const station = add_order_row(c, OrderSpec{}.station(MAC).created(900));
  add_line(c, station, p, 1, 150);
  // Without a station, this order reaches the bill only through the member, so the cases without
  // one leave it out.
  auto const counter = add_order_row(c, OrderSpec{}.member("m-1").created(900));
  auto const late = add_order_row(c, OrderSpec{}.station(MAC).created(1001));
  // This order and the next three must stay open or cancelled in all cases below. Each meets part
  // of the session's conditions and fails one.
  add_order_row(c, OrderSpec{}.member("m-1").account(true));              // settled on the account
  add_order_row(c, OrderSpec{}.station(MAC).tab(tab));                           // the tab settles it
  add_order_row(c, OrderSpec{}.station("AA:BB:CC:00:00:99").member("m-1"));     // another station
  add_order_row(c, OrderSpec{}.station(MAC).with_status("cancelled"));

  struct Case {
    char const* name;
    std::optional<std::string> member;
    std::optional<std::int64_t> bound;
    std::vector<std::int64_t> ids;
  };
  Case const cases[] = {
      {"station and member", "m-1", std::nullopt, {station, counter, late}},
      {"bound leaves later orders", "m-1", 1000, {station, counter}},
      {"empty member is no member", "", std::nullopt, {station, late}},
      {"no member", std::nullopt, std::nullopt, {station, late}},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    // Closing changes the orders, so each case runs inside a savepoint and is undone at the end;
    // otherwise the next case would find nothing open.
    ASSERT_TRUE(c.execute("SAVEPOINT t"));
    // The view points into the case table, which outlives this loop body. An absent member stays
    // empty, while an empty string is passed on as such and must act the same.
    std::optional<std::string_view> member;
    if (k.member) member = *k.member;
    auto open_ids = oq::open_order_ids_for_session_in_tx(c, MAC, member);
    ASSERT_TRUE(open_ids) << open_ids.error();
    // The list of open ids knows no time bound, so with a bound it would still name the order at
    // 1001 that the closing leaves alone.
    if (!k.bound) {
      EXPECT_EQ(*open_ids, k.ids);
    }
    auto closed = oq::close_open_orders_in_tx(c, MAC, member, std::string_view("orphan_orders_sweep"), k.bound);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, k.ids);
    // No order was closed beforehand, so the count also proves that no order beyond the listed
    // ones was closed.
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM orders WHERE status = 'closed'"),
              static_cast<std::int64_t>(k.ids.size()));
    EXPECT_EQ(int_of(c, "SELECT total_amount FROM orders WHERE id = " + std::to_string(station)), 150);
    // Only the station order has a line with a product, so a single stock movement carries the
    // note given to the sweep.
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log WHERE note = 'orphan_orders_sweep'"), 1);
    // ROLLBACK TO undoes the changes but leaves the savepoint in place, so it must be released
    // before the next case opens its own.
    ASSERT_TRUE(c.execute("ROLLBACK TO t"));
    ASSERT_TRUE(c.execute("RELEASE t"));
  }
}

TEST(OrderStore, CancelSettledOrderGivesStockBack) {
  SettlementDb db;
  auto& c = db.c();
  auto const p = add_product(c, "water", 10);
  auto const order = add_order_row(c, OrderSpec{}.station(MAC));
  add_line(c, order, p, 3, 300);
  ASSERT_TRUE(oq::close_order_in_tx(c, order));
  ASSERT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 7);
  // Counting switched off after the sale: what the line took still comes back.
  ASSERT_TRUE(c.execute("UPDATE products SET track_stock = 0"));

  // Works from the quantity noted on the line and not from the product's present setting: 7 + 3 =
  // 10 although counting is now off.
  auto cancelled = oq::cancel_settled_order_in_tx(c, order);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->status, "cancelled");
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 10);
  // Back at 0, so a second cancel finds nothing to return.
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT stock_deducted_qty FROM order_items"), 0);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return' AND qty_change = 3 AND "
                      "stock_after = 10"),
            1);

  // Any other status is left as it is.
  auto again = oq::cancel_settled_order_in_tx(c, order);
  ASSERT_TRUE(again) << again.error();
  // One row for the sale and one for the return; the repeated cancel added none.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log"), 2);
  // An open order is not cancelled here. The call succeeds and hands it back unchanged, so callers
  // must look at the status and not only at success.
  auto const open = add_order_row(c, OrderSpec{}.station(MAC));
  auto still_open = oq::cancel_settled_order_in_tx(c, open);
  ASSERT_TRUE(still_open) << still_open.error();
  EXPECT_EQ(still_open->status, "open");
  auto missing = oq::cancel_settled_order_in_tx(c, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "orderNotFound");
}

TEST(OrderStore, FractionalStockAndNoiseMovements) {
  SettlementDb db;
  auto& c = db.c();
  auto const p = add_product(c, "coffee beans", 1);
  auto const order = add_order_row(c, OrderSpec{}.station(MAC));
  auto const line = add_line(c, order, p, 0.5, 100);
  // The last argument is the total the line should have taken, not a change to it: from 0 to 3.5
  // the stock goes from 1 to -2.5. The line's own quantity of 0.5 plays no part.
  ASSERT_TRUE(oq::sync_line_stock(c, line, std::nullopt, 3.5));  // stock may go below zero
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), -2.5);
  // A difference of 1e-10 is rounding noise and moves nothing, so the log stays at one row.
  ASSERT_TRUE(oq::sync_line_stock(c, line, std::nullopt, 3.5 + 1e-10));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log"), 1);
  // A lower target gives the difference back: 3.5 - 3.25 = 0.25, and -2.5 + 0.25 = -2.25.
  ASSERT_TRUE(oq::sync_line_stock(c, line, std::nullopt, 3.25));
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), -2.25);
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT stock_deducted_qty FROM order_items"), 3.25);
}

}  // namespace
