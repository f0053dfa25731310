// The per-line records of sale refunds: what a quantity must be, what counts
// against a line's cap (refunds not deleted), and the two reads.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store_fixtures.hpp"
#include "veradazud_db/order_item_refunds/queries.hpp"

namespace {

using namespace vz_test;
namespace rq = veradazud_db::order_item_refunds::queries;

// Writes the bare refund row that refund lines hang on. The one bound amount fills base, gross and
// net with VAT at zero, so the three agree. The id is read straight after the insert, because
// another insert on this connection would change last_insert_rowid.
std::int64_t refund_row(Connection& c, std::int64_t order_id, std::int64_t amount) {
  must(c.exec("INSERT INTO transactions (transaction_type, order_id, payment_method, base_amount, vat_amount, "
              "gross_amount, net_amount, currency, is_refund) VALUES ('orders', ?1, 'cash', ?2, 0, ?2, ?2, '$', 1)",
              order_id, amount));
  return c.last_insert_rowid();
}

// All cases write to one refund and one line, and that pair can be stored only once, so just one
// case may be an accepted one. Quantities under a tiny tolerance count as nothing: 0.0000000005 is
// refused, while 0.000000002 is stored even with an amount of 0.
TEST(OrderItemRefunds, QuantitiesAndAmountsThatAreRefused) {
  SettlementDb db;
  auto& c = db.c();
  auto const order = add_order_row(c, OrderSpec{}.with_status("closed"));
  auto const line = add_line(c, order, std::nullopt, 3, 300);
  auto const refund = refund_row(c, order, 100);
  struct Case {
    char const* name;
    double qty;
    std::int64_t amount;
    char const* error;  // empty: stored
  };
  Case const cases[] = {
      {"zero", 0, 0, rq::REFUND_NOTHING_SELECTED},
      {"below the tolerance", 0.0000000005, 0, rq::REFUND_NOTHING_SELECTED},
      {"not a number", std::nan(""), 0, rq::REFUND_NOTHING_SELECTED},
      {"infinite", std::numeric_limits<double>::infinity(), 0, rq::REFUND_NOTHING_SELECTED},
      {"negative amount", 1, -1, rq::REFUND_FAILED},
      {"a tiny quantity for nothing", 0.000000002, 0, ""},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = rq::insert_refund_line(c, refund, line, k.qty, k.amount);
    // The test is on the first character of the text, so an empty error text means the insert must
    // succeed.
    if (*k.error) EXPECT_EQ(r.error(), k.error);
    else EXPECT_TRUE(r) << r.error();
  }
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM order_item_refunds"), 1);
  // The same refund cannot record the same line twice.
  EXPECT_FALSE(rq::insert_refund_line(c, refund, line, 1, 100));
}

TEST(OrderItemRefunds, OnlyRefundsNotDeletedCountAgainstALine) {
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) VALUES "
              "('Tea', 'Drinks', 'pcs', 5, 100, 1)"));
  auto const tea = c.last_insert_rowid();
  auto const order = add_order_row(c, OrderSpec{}.with_status("closed"));
  auto const tea_line = add_line(c, order, tea, 3, 300);
  auto const free_line = add_line(c, order, std::nullopt, 1, 50);
  auto const first = refund_row(c, order, 100);
  auto const second = refund_row(c, order, 150);
  // Inserted out of line order: read back by line id.
  ASSERT_TRUE(rq::insert_refund_line(c, second, free_line, 1, 50));
  ASSERT_TRUE(rq::insert_refund_line(c, second, tea_line, 1, 100));
  // The line's refunded quantity adds up over refunds: 1 from the second and 1.5 from the first
  // give 2.5.
  ASSERT_TRUE(rq::insert_refund_line(c, first, tea_line, 1.5, 150));
  EXPECT_DOUBLE_EQ(*rq::refunded_qty_for_item(c, tea_line), 2.5);

  auto lines = rq::lines_for_refund(c, second);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->size(), 2u);
  // The name read back is the order line's own "item", not the catalogue's "Tea".
  EXPECT_EQ((*lines)[0], (rq::RefundedLine{tea_line, "item", 1, 100}));
  EXPECT_EQ((*lines)[1].order_item_id, free_line);

  // Marking the refund deleted takes its quantity of 1 out of the line's sum, which falls from 2.5
  // to 1.5, but its lines can still be read through the refund itself.
  must(c.exec("UPDATE transactions SET deleted = 1 WHERE id = ?1", second));
  EXPECT_DOUBLE_EQ(*rq::refunded_qty_for_item(c, tea_line), 1.5);
  EXPECT_EQ(rq::lines_for_refund(c, second)->size(), 2u);
  auto state = rq::order_lines_with_refunds(c, order);
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->size(), 2u);
  EXPECT_EQ((*state)[0].id, tea_line);
  EXPECT_TRUE((*state)[0].track_stock);
  EXPECT_DOUBLE_EQ((*state)[0].refunded_qty, 1.5);
  EXPECT_EQ((*state)[0].refunded_minor, 150);
  // A line without a product has no stock to track, and its only refund is the deleted one, so
  // both sums are zero.
  EXPECT_FALSE((*state)[1].track_stock);
  EXPECT_DOUBLE_EQ((*state)[1].refunded_qty, 0);
  EXPECT_EQ((*state)[1].refunded_minor, 0);
  // An unknown line id gives 0 and not an error.
  EXPECT_EQ(*rq::refunded_qty_for_item(c, 999), 0);

  // A refunded line cannot be deleted; a purged refund takes its lines along.
  EXPECT_FALSE(c.exec("DELETE FROM order_items WHERE id = ?1", tea_line));
  must(c.exec("DELETE FROM transactions WHERE id = ?1", second));
  EXPECT_TRUE(rq::lines_for_refund(c, second)->empty());
}

}  // namespace
