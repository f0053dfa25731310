// Member pricing of order lines: plan units of subscriptions first, then the
// member's cafeteria discount; quantity changes, removals and cart quotes.
// Every check reads the lines, the benefits and the stock back.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/subscriptions/consumption.hpp"

namespace {

using namespace vz_test;
namespace oq = veradazud_db::orders::queries;
namespace subs = veradazud_db::subscriptions::consumption;
using veradazud_types::types::general::OrderItem;

constexpr char MEMBER[] = "m-1";

// A member at 1000 bps in the cafeteria, a tracked product with 10 in stock.
struct MemberShop {
  // Declared before the reference below, because members are initialised in this order and c is
  // bound to the connection that db owns.
  SettlementDb db;
  Connection& c = db.c();
  std::int64_t product = 0;

  MemberShop() {
    add_member_row(c, MEMBER);
    // The UPDATE that follows changes nothing if the table has no row, so one is put in first
    // unless it is already there.
    must(c.exec("INSERT OR IGNORE INTO loyalty_config (id) VALUES (1)"));
    must(c.exec("UPDATE loyalty_config SET discount_scope = 'all'"));
    must(c.exec("UPDATE members SET member_discount_bps = 1000 WHERE id = ?1", std::string(MEMBER)));
    product = add_product(c, "cola", 10);
  }

  // A benefit of `units` of the product on a subscription of that status.
  void plan_units(std::string const& id, std::int64_t units, std::optional<std::int64_t> expires = std::nullopt,
                  std::string const& sub_status = "active") {
    // Rows go in from parent to child: subscription, period, benefit. Their ids come from the one
    // passed in, so "b1" gives "s-b1", "p-b1" and the benefit "b1", and each call in a test needs
    // a new id. The subscription and period end far in the future, which leaves the status and the
    // benefit's own expiry to decide whether units can be used.
    must(c.exec("INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, status, "
                "plan_name_snapshot) VALUES (?1, ?2, 0, 4000000000, ?3, 'plan')",
                "s-" + id, std::string(MEMBER), sub_status));
    must(c.exec("INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, starts_at, "
                "ends_at) VALUES (?1, ?2, ?3, 0, 0, 4000000000)",
                "p-" + id, "s-" + id, std::string(MEMBER)));
    must(c.exec("INSERT INTO member_subscription_benefits (id, period_id, subscription_id, member_id, kind, "
                "product_id, total_qty, remaining_qty, expires_at) VALUES (?1, ?2, ?3, ?4, 'product', ?5, ?6, ?6, ?7)",
                id, "p-" + id, "s-" + id, std::string(MEMBER), product, units, expires));
  }

  std::int64_t order() { return add_order_row(c, OrderSpec{}.member(MEMBER)); }

  // The line brings its own unit price, 150 by default, and pricing works from that and not from
  // the product's sale price. The amounts expected in the tests below all rest on it.
  OrderItem line(std::int64_t order_id, double qty, std::int64_t price = 150) {
    OrderItem it;
    it.order_id = order_id;
    it.product_id = product;
    it.product_name = "cola";
    it.unit_price = price;
    it.qty = qty;
    return it;
  }

  std::int64_t units_left() { return *subs::available_product_units(c, MEMBER, product); }
  double stock() { return real_of(c, "SELECT in_stock FROM products WHERE id = " + std::to_string(product)); }
  std::int64_t total(std::int64_t order_id) {
    return int_of(c, "SELECT total_amount FROM orders WHERE id = " + std::to_string(order_id));
  }
};

// 3 x 150 = 450, and 1000 bps is a tenth of that, so 45 comes off and 405 is left.
TEST(OrderPricing, MemberDiscountWithoutPlanUnits) {
  MemberShop s;
  auto const o = s.order();
  auto stored = oq::add_order_item(s.c, s.line(o, 3));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->discount_amount, 45);
  EXPECT_EQ(stored->line_total, 405);
  EXPECT_EQ(s.total(o), 405);
  EXPECT_DOUBLE_EQ(s.stock(), 7);

  // A caller's own discount skips member pricing; a line without a product
  // is stored undiscounted.
  auto own = s.line(o, 1);
  own.discount_amount = 10;
  auto given = oq::add_order_item(s.c, own);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->line_total, 140);
  auto free_text = s.line(o, 1);
  free_text.product_id.reset();
  auto no_product = oq::add_order_item(s.c, free_text);
  ASSERT_TRUE(no_product);
  EXPECT_EQ(no_product->discount_amount, 0);
  EXPECT_EQ(no_product->line_total, 150);
  EXPECT_EQ(s.total(o), 405 + 140 + 150);
  EXPECT_FALSE(s.c.in_transaction());
}

// An order is split only when whole units cover part of it: three ordered with two units give a
// free line of 2 and a charged line of 1. A fractional quantity is charged in full with the
// discount, though units are left.
TEST(OrderPricing, PlanUnitsGiveAFreeLineThenADiscountedOne) {
  struct Case {
    char const* name;
    double qty;
    std::int64_t units;
    std::size_t lines;
    std::int64_t order_total;
    std::int64_t units_after;
  };
  Case const cases[] = {
      // 1 charged unit: 150 - 15.
      {"two units, three ordered", 3, 2, 2, 135, 0},
      {"five units, two ordered", 2, 5, 1, 0, 3},
      // 2.5 x 150 = 375, less 37 of discount.
      {"a fraction uses no units", 2.5, 5, 1, 338, 5},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    // A new shop for each case, so that units and stock start afresh.
    MemberShop s;
    s.plan_units("b1", k.units);
    auto const o = s.order();
    auto stored = oq::add_order_item(s.c, s.line(o, k.qty));
    ASSERT_TRUE(stored) << stored.error();
    auto items = oq::get_order_items(s.c, o);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), k.lines);
    // The returned line is the last one written: the charged line after a split, otherwise the
    // only line.
    EXPECT_EQ(*stored, items->back());
    EXPECT_EQ(s.total(o), k.order_total);
    EXPECT_EQ(s.units_left(), k.units_after);
    // Free units leave the shelf as well, so the stock falls by the whole quantity ordered.
    EXPECT_DOUBLE_EQ(s.stock(), 10 - k.qty);
    if (k.units_after < k.units) {
      auto const& free_line = (*items)[0];
      EXPECT_EQ(free_line.line_total, 0);
      // A free line keeps its unit price and is discounted by its full gross amount, for example 2
      // x 150 = 300, which brings its total to 0.
      EXPECT_EQ(free_line.discount_amount, oq::line_gross(150, free_line.qty));
      // Drawn units are recorded under a reference made from the order and the line. The price
      // given up per unit is kept with them, and the quantities under the reference must add up to
      // the units that left the plan.
      auto const ref = oq::line_plan_unit_ref(o, *free_line.id);
      EXPECT_EQ(int_of(s.c, "SELECT COALESCE(SUM(qty), 0) FROM member_subscription_consumptions WHERE "
                            "context_type = 'order' AND forgone_unit_minor = 150 AND context_ref = '" +
                                ref + "'"),
                k.units - k.units_after);
    }
  }
}

TEST(OrderPricing, UnitsDrawSoonestExpiryFirstAndComeBackOnRemoval) {
  MemberShop s;
  s.plan_units("late", 2);              // no expiry: last
  s.plan_units("soon", 1, 3000000000);  // drawn first
  s.plan_units("past", 5, 10);          // expired: never
  s.plan_units("off", 5, std::nullopt, "cancelled");
  // Only "late" and "soon" count, 2 + 1 = 3; the expired benefit and the one on a cancelled
  // subscription are left out.
  EXPECT_EQ(s.units_left(), 3);
  auto const o = s.order();
  // Two units come from two benefits, one from "soon" and one from "late", yet they make a single
  // free line.
  auto stored = oq::add_order_item(s.c, s.line(o, 2));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->line_total, 0);
  EXPECT_EQ(int_of(s.c, "SELECT remaining_qty FROM member_subscription_benefits WHERE id = 'soon'"), 0);
  // A benefit drawn down to zero changes its status to consumed. The removal below has to undo
  // that as well as the quantity, or the returned units could not be told from used ones by
  // status.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscription_benefits WHERE id = 'soon' AND status = 'consumed'"),
            1);
  EXPECT_EQ(int_of(s.c, "SELECT remaining_qty FROM member_subscription_benefits WHERE id = 'late'"), 1);

  // The entitlement line keeps its quantity; removing it gives units and
  // stock back, and a line that is gone is just false.
  EXPECT_EQ(oq::increment_order_item_qty(s.c, *stored->id, 1).error(), "entitlementLineFixed");
  auto removed = oq::remove_order_item(s.c, *stored->id);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(s.units_left(), 3);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscription_benefits WHERE status = 'consumed'"), 0);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscription_consumptions"), 0);
  EXPECT_DOUBLE_EQ(s.stock(), 10);
  EXPECT_EQ(s.total(o), 0);
  auto again = oq::remove_order_item(s.c, *stored->id);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // The second removal finds no line and so must not log a second return of stock.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return'"), 1);
}

// Four units are drawn under four references, so 10 becomes 6. Restoring "order:1" gives back that
// reference and "order:1:item:2", which makes 8. "order:10:item:3" only begins with the same
// characters, and "order:1%" holds a LIKE wildcard, so a plain prefix match would wrongly return
// their units too.
TEST(OrderPricing, RestoreMatchesTheReferenceAndItsChildrenOnly) {
  MemberShop s;
  s.plan_units("b1", 10);
  // The in_tx call leaves the transaction to its caller, so the test opens and commits one itself.
  must(s.c.exec("BEGIN"));
  for (auto const* ref : {"order:1", "order:1:item:2", "order:10:item:3", "order:1%"}) {
    auto drawn = subs::consume_product_units_in_tx(s.c, MEMBER, s.product, 1, "order", ref, 150, std::nullopt);
    ASSERT_TRUE(drawn) << drawn.error();
  }
  must(s.c.exec("COMMIT"));
  EXPECT_EQ(s.units_left(), 6);
  auto given = subs::restore_product_units(s.c, "order:1");
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(*given, 2);
  EXPECT_EQ(s.units_left(), 8);
  // A restore uses up the records it matches, so repeating it gives back nothing.
  EXPECT_EQ(*subs::restore_product_units(s.c, "order:1"), 0);
}

TEST(OrderPricing, QuantityChanges) {
  MemberShop s;
  auto const o = s.order();
  auto own = s.line(o, 2);
  // A discount of 40 on 2 units is 20 a unit, and quantity changes keep that rate: 3 units carry
  // 60, and 450 - 60 = 390.
  own.discount_amount = 40;
  auto stored = oq::add_order_item(s.c, own);
  ASSERT_TRUE(stored) << stored.error();
  auto const id = *stored->id;

  auto up = oq::increment_order_item_qty(s.c, id, 1);
  ASSERT_TRUE(up) << up.error();
  EXPECT_DOUBLE_EQ(up->qty, 3);
  EXPECT_EQ(up->discount_amount, 60);
  EXPECT_EQ(up->line_total, 390);
  EXPECT_EQ(s.total(o), 390);
  EXPECT_DOUBLE_EQ(s.stock(), 7);

  struct Bad {
    double delta;
    std::int64_t line;
    char const* error;
  };
  // The line holds 3 at this point, so a delta of -3 would leave zero, which is refused; taking a
  // line away is the job of remove_order_item.
  Bad const bad[] = {{0, id, "delta must not be zero"},
                     {-3, id, "resulting quantity must be greater than zero"},
                     {1, 9999, "Query returned no rows"}};
  for (auto const& b : bad) EXPECT_EQ(oq::increment_order_item_qty(s.c, b.line, b.delta).error(), b.error);

  auto down = oq::increment_order_item_qty(s.c, id, -2);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->line_total, 150 - 20);
  EXPECT_DOUBLE_EQ(s.stock(), 9);
  // The add and the increase each logged a sale, the decrease logged a return, and the refused
  // changes logged nothing.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM product_stock_log WHERE reason = 'sale'"), 2);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return'"), 1);

  must(s.c.exec("UPDATE orders SET status = 'closed' WHERE id = ?1", o));
  EXPECT_EQ(oq::increment_order_item_qty(s.c, id, 1).error(), "orderNotOpen:closed");
  EXPECT_EQ(oq::remove_order_item(s.c, id).error(), "orderNotOpen:closed");
  EXPECT_FALSE(s.c.in_transaction());
}

TEST(OrderPricing, AFailedAddLeavesNothingBehind) {
  MemberShop s;
  s.plan_units("b1", 2);
  auto const o = s.order();
  // The member disappears between the two lines: the discount read fails
  // after the free line was written, and everything rolls back.
  must(s.c.exec("PRAGMA foreign_keys = OFF"));
  must(s.c.exec("CREATE TRIGGER drop_member AFTER INSERT ON member_subscription_consumptions BEGIN "
                "DELETE FROM members WHERE id = NEW.member_id; END"));
  // Three ordered against two units forces the split. Recording the free units fires the trigger,
  // and the charged unit then needs the discount of a member who is gone.
  auto r = oq::add_order_item(s.c, s.line(o, 3));
  EXPECT_EQ(r.error(), "memberNotFound");
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM order_items"), 0);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscription_consumptions"), 0);
  EXPECT_EQ(int_of(s.c, "SELECT remaining_qty FROM member_subscription_benefits"), 2);
  EXPECT_DOUBLE_EQ(s.stock(), 10);
  EXPECT_FALSE(s.c.in_transaction());
}

TEST(OrderPricing, CartQuote) {
  MemberShop s;
  s.plan_units("b1", 3);
  // The lines share one pool of 3 units in cart order: the first takes 2 and the second gets the
  // last one, although each alone could be covered in full.
  std::vector<oq::CartLine> const cart = {{s.product, 150, 2}, {s.product, 150, 2}, {std::nullopt, 100, 1}};
  // First line free, the second one free unit and one at 135, the free-text
  // line discounted too.
  EXPECT_EQ(*oq::quote_member_cart_total(s.c, std::string_view(MEMBER), cart), 135 + 90);
  // A blank or null member id means no member, so everything is at full price: 300 + 300 + 100 =
  // 700. An id that is given but unknown is an error instead.
  EXPECT_EQ(*oq::quote_member_cart_total(s.c, std::string_view("  "), cart), 700);
  EXPECT_EQ(*oq::quote_member_cart_total(s.c, std::nullopt, cart), 700);
  EXPECT_EQ(oq::quote_member_cart_total(s.c, std::string_view("nobody"), cart).error(), "memberNotFound");
  EXPECT_EQ(s.units_left(), 3);  // a quote draws nothing
}

}  // namespace
