// What the window reads of orders: the order list's fixed filter and bounds,
// previews of many orders at once, a station's open orders and a session's
// open bill with its service charges.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace {

using namespace vz_test;
namespace oq = veradazud_db::orders::queries;

constexpr char MAC[] = "AA:BB:CC:00:00:31";

// The column name is joined into the SQL because a bound parameter can stand for a value but not
// for an identifier, so callers pass a literal name. The value itself is bound, as text.
void set(Connection& c, std::int64_t order, char const* column, std::string const& value) {
  must(c.exec("UPDATE orders SET " + std::string(column) + " = ?1 WHERE id = ?2", value, order));
}

// Keeps the order of the rows, so comparing the result with a list of ids checks the sorting as
// well as the choice of rows. A row without an id shows up as 0.
std::vector<std::int64_t> ids_of(std::vector<veradazud_types::types::general::Order> const& orders) {
  std::vector<std::int64_t> out;
  for (auto const& o : orders) out.push_back(o.id.value_or(0));
  return out;
}

TEST(OrderReads, TheOrderListShowsCafeteriaSalesOnlyNewestFirst) {
  SettlementDb db;
  auto& c = db.c();
  // The three sales are stored with times 100, 300 and 200, so neither the order of insertion nor
  // its reverse passes for newest first.
  auto const old_sale = add_order_row(c, OrderSpec{}.created(100).with_status("closed"));
  auto const new_sale = add_order_row(c, OrderSpec{}.created(300));
  auto const mid_sale = add_order_row(c, OrderSpec{}.created(200).with_status("cancelled"));
  // This order and the next two have times between those of the sales and carry one odd source or
  // note apiece, so they can drop out only through the fixed filter.
  auto const usb = add_order_row(c, OrderSpec{}.created(250));
  set(c, usb, "source", "usb_copy");
  auto const chat = add_order_row(c, OrderSpec{}.created(260));
  set(c, chat, "note", "AI_CHAT answer");
  auto const transfer = add_order_row(c, OrderSpec{}.created(270));
  set(c, transfer, "note", "session_payment_transfer from 1");

  struct Case {
    char const* name;
    std::optional<std::string> status;
    std::optional<std::uint32_t> limit, offset;
    std::optional<std::int64_t> from, to;
    std::vector<std::int64_t> ids;
  };
  // Newest first, the sales stand at 300, 200 and 100. An offset of 1 with a limit of 1 skips the
  // one at 300 and returns the one at 200, while the bounds 100 and 200 lie exactly on a sale and
  // keep it.
  Case const cases[] = {
      {"no filter", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       {new_sale, mid_sale, old_sale}},
      {"status", std::string("cancelled"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, {mid_sale}},
      {"inclusive bounds", std::nullopt, std::nullopt, std::nullopt, 100, 200, {mid_sale, old_sale}},
      {"a page", std::nullopt, 1u, 1u, std::nullopt, std::nullopt, {mid_sale}},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto const got = oq::get_orders(c, k.status, k.limit, k.offset, k.from, k.to);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(ids_of(*got), k.ids);
  }

  // Without a limit at most 200 come back.
  for (int i = 0; i < 205; ++i) add_order_row(c, OrderSpec{}.created(1000 + i));
  // By now 208 sales pass the filter, the 205 just added and the three above, so 200 can come only
  // from the built-in limit.
  EXPECT_EQ(oq::get_orders(c, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)->size(), 200u);
}

TEST(OrderReads, PreviewsOnePerIdAskedFor) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m1");
  auto const five = add_order_row(c, OrderSpec{}.member("m1"));
  // Two lines more than the summary shows. item_count counts lines, so it is 5 and not the
  // quantity sum of 10.5, and whole quantities print without a decimal part.
  double const qtys[] = {2.0, 0.5, 1, 3, 4};
  for (auto q : qtys) add_line(c, five, std::nullopt, q, 100);
  must(c.exec("UPDATE order_items SET product_name = 'cola' WHERE order_id = ?1", five));
  auto const cash_paid = add_order_row(c, OrderSpec{}.with_status("closed"));
  auto const on_account = add_order_row(c, OrderSpec{}.with_status("closed"));
  auto const reversed = add_order_row(c, OrderSpec{}.with_status("closed"));
  auto const cancelled = add_order_row(c, OrderSpec{}.with_status("cancelled"));
  for (auto const& [order, method] : {std::pair{cash_paid, "cash"}, std::pair{on_account, "on_account"},
                                      std::pair{reversed, "prepaid_time"}})
    must(c.exec("INSERT INTO transactions (transaction_type, order_id, payment_method, base_amount, vat_amount, "
                "gross_amount, net_amount, currency, timestamp) VALUES ('orders', ?1, ?2, 100, 0, 100, 100, '$', 1)",
                order, method));
  // A prepaid-time sale that still stood would make its order cancellable, so the deleted mark is
  // what decides here.
  must(c.exec("UPDATE transactions SET deleted = 1 WHERE order_id = ?1", reversed));

  EXPECT_TRUE(oq::get_order_item_previews(c, {})->empty());
  // The answer matches the request by position: the repeated id gives two equal previews and the
  // unknown 999 keeps its place. The checks below rely on this when they index the result.
  auto const got = oq::get_order_item_previews(c, {five, five, 999, cash_paid, on_account, reversed, cancelled});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 7u);
  for (int i = 0; i < 2; ++i) {
    auto const& p = (*got)[i];
    EXPECT_EQ(p.order_id, five);
    EXPECT_EQ(p.summary, "2 x cola, 0.5 x cola, 1 x cola");
    EXPECT_EQ(p.item_count, 5);
    EXPECT_EQ(p.member_name, "m1");
    EXPECT_TRUE(p.cancellable);
  }
  // An id without an order still gets a preview that carries the id and no content. Dropping it
  // would shift the later entries.
  auto const& missing = (*got)[2];
  EXPECT_EQ(missing.order_id, 999);
  EXPECT_EQ(missing.summary, "");
  EXPECT_EQ(missing.item_count, 0);
  EXPECT_FALSE(missing.member_name);
  EXPECT_FALSE(missing.cancellable);
  // A closed order may be cancelled only while its on-account or prepaid-time
  // sale stands in the ledger.
  EXPECT_FALSE((*got)[3].cancellable);
  EXPECT_TRUE((*got)[4].cancellable);
  EXPECT_FALSE((*got)[5].cancellable);
  EXPECT_FALSE((*got)[6].cancellable);
}

TEST(OrderReads, TheStationsOpenOrdersAndTheSessionsBill) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m1");
  must(c.exec("INSERT INTO guest_tabs (name, status) VALUES ('Party', 'open')"));
  auto const tab = c.last_insert_rowid();
  auto const older = add_order_row(c, OrderSpec{}.station(MAC).created(100));
  add_line(c, older, std::nullopt, 2, 300);
  auto const newer = add_order_row(c, OrderSpec{}.station(MAC).created(200));
  set(c, newer, "source", "print");
  set(c, newer, "note", "doc=\"Thesis final\" color=2 bw=3");
  // This order has no station and is tied to the member alone. Its time of 150 puts it between the
  // two station orders.
  auto const counter = add_order_row(c, OrderSpec{}.member("m1").account(true).created(150));
  add_line(c, counter, std::nullopt, 1, 50);
  // The next three orders must stay out of the lists: one belongs to a guest tab, one is closed,
  // and one has a leading space in its station address and so does not match exactly.
  add_order_row(c, OrderSpec{}.station(MAC).tab(tab));
  add_order_row(c, OrderSpec{}.station(MAC).with_status("closed"));
  add_order_row(c, OrderSpec{}.station(" " + std::string(MAC)));
  // Brings the stored totals in line with the order lines. The print order has no lines, and
  // COALESCE gives it 0 instead of NULL.
  must(c.exec("UPDATE orders SET total_amount = (SELECT COALESCE(SUM(line_total), 0) FROM order_items "
              "WHERE order_id = orders.id)"));

  EXPECT_EQ(ids_of(*oq::list_open_orders_for_mac(c, MAC)), (std::vector<std::int64_t>{newer, older}));
  EXPECT_TRUE(oq::list_open_orders_for_mac(c, std::string(MAC) + " ")->empty());

  // An empty member id stands for a walk-in, which leaves the member's counter order off this
  // bill.
  auto const walk_in = oq::list_open_bill_orders_for_session(c, MAC, std::string_view(""), "$");
  ASSERT_TRUE(walk_in) << walk_in.error();
  ASSERT_EQ(walk_in->size(), 2u);
  auto const& print = (*walk_in)[0];
  EXPECT_EQ(print.order_id, newer);
  EXPECT_TRUE(print.items.empty());
  EXPECT_EQ(print.service_label, "Thesis final");
  // The color and bw figures of the note are added, 2 + 3.
  EXPECT_EQ(print.service_units, 5);
  EXPECT_EQ(print.currency, "$");
  auto const& sale = (*walk_in)[1];
  ASSERT_EQ(sale.items.size(), 1u);
  // 300 is the amount for the whole line of two, not the price of one, so it must not be
  // multiplied by qty again.
  EXPECT_EQ(sale.items[0].line_total_minor, 300);
  EXPECT_DOUBLE_EQ(sale.items[0].qty, 2);
  EXPECT_EQ(sale.total_minor, 300);
  EXPECT_EQ(sale.subtotal_minor, 300);
  EXPECT_FALSE(sale.service_label);

  // The member's counter order, on account, belongs to the member's bill.
  auto const member = oq::list_open_bill_orders_for_session(c, MAC, std::string_view("m1"), "$");
  ASSERT_TRUE(member);
  ASSERT_EQ(member->size(), 3u);
  // Newest first the times are 200, 150 and 100, which puts the counter order in the middle.
  EXPECT_EQ((*member)[1].order_id, counter);
}

TEST(OrderReads, ServiceNotes) {
  struct Case {
    char const* note;
    char const* source;
    std::optional<std::string> label;
    std::optional<std::int64_t> units;
  };
  // Label and units can be missing independently: a bad bw costs the label but leaves the 2 of
  // color, a blank label leaves the 7 of "+7", and an mb value too large for 64 bits leaves the
  // label "x". In the note that starts with a quote, the text that normally follows a label comes
  // before it and must not be taken as its end. Under the cafeteria source even a well-formed note
  // yields nothing.
  Case const cases[] = {
      {"label=\"My Photos\" bytes=1048576 mb=1", "usb_copy", std::string("My Photos"), 1},
      {"doc=\"a\" color=3 bw=2", "print", std::string("a"), 5},
      {"doc=\"a\" color=2", "print", std::string("a"), 2},
      {"doc=\"a\" bw=x color=2", "print", std::nullopt, 2},
      {"doc=\"a\" something", "print", std::nullopt, std::nullopt},
      {"label=\"   \" bytes=1 mb=+7", "usb_copy", std::nullopt, 7},
      {"\" bytes= label=\"late", "usb_copy", std::nullopt, std::nullopt},
      {"label=\"x\" bytes=1 mb=99999999999999999999", "usb_copy", std::string("x"), std::nullopt},
      {"label=\"x\" bytes=1 mb=1", "cafeteria", std::nullopt, std::nullopt},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.note);
    auto const got = oq::parse_service_note(k.note, k.source);
    EXPECT_EQ(got.label, k.label);
    EXPECT_EQ(got.units, k.units);
  }
}

}  // namespace
