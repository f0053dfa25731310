// The order store's creation, line writing and cancelling, the open-orders
// total of a session, and the catalogue's sellable-product read, against a
// schema copy.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store_fixtures.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/products/queries.hpp"

namespace {

using namespace vz_test;
namespace oq = veradazud_db::orders::queries;
namespace pq = veradazud_db::products::queries;
using veradazud_types::types::general::Order;
using veradazud_types::types::general::OrderItem;

constexpr char MAC[] = "AA:BB:CC:00:00:20";

// A blank status becomes open, and a missing source or one such as "Cafeteria" with a capital is
// stored as cafeteria. A bad status is not replaced in this way: the order is refused.
TEST(OrderLines, CreateOrderDefaultsAndRefusals) {
  SettlementDb db;
  auto& c = db.c();
  struct Case {
    char const* name;
    std::string status;
    std::optional<std::string> source;
    std::string stored_status;  // empty: refused
    std::string stored_source;
  };
  Case const cases[] = {
      {"blank status", "  ", std::nullopt, "open", "cafeteria"},
      {"closed", "closed", std::string("usb_copy"), "closed", "usb_copy"},
      {"unknown source", "open", std::string("Cafeteria"), "open", "cafeteria"},
      {"status outside the four", "paid", std::nullopt, "", ""},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Order o;
    o.mac = MAC;
    o.status = k.status;
    o.source = k.source;
    o.created_at = 5;  // ignored: the database stamps it
    auto r = oq::create_order(c, o);
    if (k.stored_status.empty()) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, k.stored_status);
    EXPECT_EQ(r->source, k.stored_source);
    EXPECT_NE(r->created_at, 5);
    EXPECT_EQ(r->total_amount, 0);
  }
}

// Halves round up: 333 x 0.5 is 166.5 and gives 167. Negative, not-a-number and infinite
// quantities come out as 0, and 0.0004 is less than half a thousandth, so it rounds down to 0 as
// well.
TEST(OrderLines, LineArithmetic) {
  EXPECT_EQ(oq::line_gross(250, 1.5), 375);
  EXPECT_EQ(oq::line_gross(333, 0.5), 167);
  EXPECT_EQ(oq::line_gross(100, -1), 0);
  EXPECT_EQ(oq::line_gross(100, std::nan("")), 0);
  EXPECT_EQ(oq::qty_thousandths(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(oq::qty_thousandths(0.0004), 0);
}

TEST(OrderLines, AddLineTakesStockAndRefreshesTheTotal) {
  SettlementDb db;
  auto& c = db.c();
  auto const cola = add_product(c, "cola", 10);
  auto const order = add_order_row(c, OrderSpec{}.station(MAC));
  OrderItem item;
  item.order_id = order;
  item.product_id = cola;
  item.product_name = "cola";
  item.unit_price = 250;
  item.qty = 1.5;
  // One call writes the line, takes its quantity from the stock (10 - 1.5 = 8.5) and rewrites the
  // order's total (250 x 1.5 = 375). The queries below need no WHERE because there is still only
  // one order and one product.
  auto stored = oq::add_order_item_in_tx(c, item);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->line_total, 375);
  EXPECT_TRUE(stored->id);
  EXPECT_EQ(int_of(c, "SELECT total_amount FROM orders"), 375);
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 8.5);
  auto items = oq::get_order_items(c, order);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0], *stored);

  // A closed order takes no lines; a member without discount or plan units
  // pays the catalogue price.
  auto const closed = add_order_row(c, OrderSpec{}.station(MAC).with_status("closed"));
  item.order_id = closed;
  item.line_total = 0;
  // The refusal carries the order's status after the colon.
  EXPECT_EQ(oq::add_order_item_in_tx(c, item).error(), "orderNotOpen:closed");
  add_member_row(c, "m-1");
  auto const members = add_order_row(c, OrderSpec{}.member("m-1"));
  item.order_id = members;
  auto plain = oq::add_order_item_in_tx(c, item);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->line_total, 375);
  EXPECT_EQ(plain->discount_amount, 0);
  item.line_total = 0;
  item.discount_amount = 10;  // a line priced by the caller skips member pricing
  item.line_total = 0;
  auto priced = oq::add_order_item_in_tx(c, item);
  ASSERT_TRUE(priced) << priced.error();
  // The caller's discount comes off the gross amount: 375 - 10 = 365.
  EXPECT_EQ(priced->line_total, 365);
}

TEST(OrderLines, CancelGivesTheStockBackOnlyForAnOpenUndeliveredOrder) {
  SettlementDb db;
  auto& c = db.c();
  auto const cola = add_product(c, "cola", 10);
  auto const order = add_order_row(c, OrderSpec{}.station(MAC));
  add_line(c, order, cola, 2, 200);
  // add_line writes only the row, so the stock is taken here: 10 - 2 = 8. Without this step the
  // cancel would have nothing to give back.
  ASSERT_TRUE(oq::sync_line_stock(c, int_of(c, "SELECT id FROM order_items"), std::nullopt, 2));
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 8);

  auto cancelled = oq::cancel_order(c, order);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->status, "cancelled");
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 10);
  // Again: unchanged, no second return.
  ASSERT_TRUE(oq::cancel_order(c, order));
  // The stock log is counted too, since a second return would leave its own entry there.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return'"), 1);

  auto const delivered = add_order_row(c, OrderSpec{}.station(MAC));
  must(c.exec("UPDATE orders SET delivered_at = 1 WHERE id = ?1", delivered));
  // Delivery blocks a cancel with an error, whereas an order already closed or cancelled comes
  // back unchanged and without one. Callers have to look at the returned status to tell whether
  // the order was really cancelled.
  EXPECT_EQ(oq::cancel_order(c, delivered).error(), "orderNotOpen:delivered");
  auto const closed = add_order_row(c, OrderSpec{}.station(MAC).with_status("closed"));
  auto kept = oq::cancel_order(c, closed);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, "closed");
  EXPECT_EQ(oq::cancel_order(c, 9999).error(), "orderNotFound");
  // The refusals above must also end their transaction, or the next BEGIN on this connection would
  // fail.
  EXPECT_FALSE(c.in_transaction());
}

// Each order has an amount that shows up in its own digits, so a wrong sum tells which order was
// counted by mistake. A session's total is the open orders of its station, plus the member's open
// orders when a member is given: 100 + 20 = 120. The 3 on account, the closed 1000 and the other
// station's 5000 stay out.
TEST(OrderLines, OpenOrdersTotalOfASession) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-1");
  auto total = [&](std::int64_t id, std::int64_t t) { must(c.exec("UPDATE orders SET total_amount = ?2 WHERE id = ?1", id, t)); };
  total(add_order_row(c, OrderSpec{}.station(MAC)), 100);
  total(add_order_row(c, OrderSpec{}.member("m-1")), 20);                 // the member's counter order
  total(add_order_row(c, OrderSpec{}.member("m-1").account(true)), 3);    // on account
  total(add_order_row(c, OrderSpec{}.station(MAC).with_status("closed")), 1000);
  total(add_order_row(c, OrderSpec{}.station("other")), 5000);
  EXPECT_EQ(*oq::sum_open_orders_total_for_session(c, MAC, std::nullopt), 100);
  // An empty member id counts as no member, the same as a null one.
  EXPECT_EQ(*oq::sum_open_orders_total_for_session(c, MAC, std::string_view("")), 100);
  EXPECT_EQ(*oq::sum_open_orders_total_for_session(c, MAC, std::string_view("m-1")), 120);
  EXPECT_EQ(*oq::sum_open_orders_total_for_session(c, "nobody", std::nullopt), 0);
}

TEST(OrderLines, SellableProductIsAnActiveOneInRange) {
  SettlementDb db;
  auto& c = db.c();
  auto const cola = add_product(c, "cola", 10);
  auto const gone = add_product(c, "gone", 10);
  must(c.exec("UPDATE products SET active = 0 WHERE id = ?1", gone));
  auto found = pq::get_sellable_product(c, cola);
  // The result has two layers: the outer one says that the read worked, the inner one whether a
  // product was found.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "cola");
  EXPECT_EQ((*found)->sale_price, 100);
  EXPECT_EQ((*found)->description, "");
  // An inactive, unknown or out-of-range id is an empty answer and not an error. 4294967296 is 2
  // to the power 32, which would turn into 0 if it were cut down to 32 bits.
  for (std::int64_t id : {gone, std::int64_t{9999}, std::int64_t{-1}, std::int64_t{4294967296}}) {
    auto r = pq::get_sellable_product(c, id);
    ASSERT_TRUE(r) << id;
    EXPECT_FALSE(*r) << id;
  }
}

}  // namespace
