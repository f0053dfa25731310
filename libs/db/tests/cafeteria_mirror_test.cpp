// The local mirror of table-service orders: a cloud version replaces the
// mirrored order and its items at once but keeps its first creation time;
// local payment and status changes; unreadable texts read as the first
// value.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/cafeteria/queries.hpp"

namespace {

using namespace vz_test;
namespace cq = veradazud_db::cafeteria::queries;
namespace caf = veradazud_types::types::cafeteria;

// Each item is priced at 250 plus 50 for its variant, once, so 300 a line, and the order's total
// grows with it: 3 items give 900. Status, payment status and item ids are left unset, so the
// tests below see the defaults and the ids the store makes.
caf::CafeteriaOrder cloud_order(std::string id, std::int64_t created_at, std::size_t items) {
  caf::CafeteriaOrder o;
  o.id = std::move(id);
  o.table_id = "t-1";
  o.table_code = "A1";
  o.currency = "EUR";
  o.created_at = created_at;
  for (std::size_t i = 0; i < items; ++i) {
    caf::CafeteriaOrderItem it;
    it.product_id = "p-" + std::to_string(i);
    it.product_name = "Tea " + std::to_string(i);
    it.variants = {{"v-1", "Large", 50}};
    it.unit_price_minor = 250;
    it.qty = 1;
    it.line_total_minor = 300;
    o.items.push_back(it);
    o.total_minor += 300;
  }
  return o;
}

TEST(CafeteriaMirror, ACloudVersionReplacesTheItemsAndKeepsTheFirstCreationTime) {
  SettlementDb db;
  auto& c = db.c();
  ASSERT_TRUE(cq::upsert_order(c, cloud_order("o-1", 1000, 3)));
  // The second version differs in creation time (5000 against 1000) and in item count (1 against
  // 3), so a kept value and a replaced one can be told apart.
  auto again = cloud_order("o-1", 5000, 1);
  again.status = caf::CafeteriaOrderStatus::Preparing;
  ASSERT_TRUE(cq::upsert_order(c, again));
  auto got = cq::get_order(c, "o-1");
  // The read has two layers: the result says whether the query worked, the optional inside it
  // whether the order exists. Both must hold before the double dereference below.
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->created_at, 1000);
  EXPECT_EQ((*got)->status, caf::CafeteriaOrderStatus::Preparing);
  ASSERT_EQ((*got)->items.size(), 1u);
  EXPECT_EQ((*got)->items[0].variants, (std::vector<caf::CafeteriaOrderItemVariant>{{"v-1", "Large", 50}}));
  // Counted in the table itself, so a leftover row of the first version would show up even if
  // reading the order passed over it.
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM cafeteria_order_items"), 1);
  // The store builds an item's id from the order id and its position counted from 0. The count
  // above leaves one row, so this text can only be that row's.
  EXPECT_EQ(**c.query_text("SELECT id FROM cafeteria_order_items"), "o-1-0");
  auto totals = cq::get_order_totals(c, "o-1");
  ASSERT_TRUE(totals && *totals);
  // Total, currency and payment status of the second version: one item makes 300, where the first
  // version had 900.
  EXPECT_EQ(**totals, (std::tuple<std::int64_t, std::string, std::string>{300, "EUR", "pending"}));
  // An unknown id is a successful read that holds no order, not an error.
  EXPECT_FALSE(*cq::get_order(c, "nope"));

  // A failing item leaves the order as it was.
  auto broken = cloud_order("o-1", 1000, 2);
  // The blank name sits on the second item, so the failure comes from a version whose first item
  // is in order.
  broken.items[1].product_name.clear();
  // RAISE(ABORT) undoes just the failing statement in SQLite and leaves an open transaction open.
  // Undoing the other writes of the same upsert is therefore the store's own task.
  ASSERT_TRUE(c.exec("CREATE TRIGGER no_blank BEFORE INSERT ON cafeteria_order_items WHEN NEW.product_name = '' "
                     "BEGIN SELECT RAISE(ABORT, 'blank'); END"));
  EXPECT_FALSE(cq::upsert_order(c, broken));
  EXPECT_EQ((*cq::get_order(c, "o-1"))->items.size(), 1u);
}

TEST(CafeteriaMirror, ListsAndLocalChanges) {
  SettlementDb db;
  auto& c = db.c();
  // The creation times 100, 200 and 300 fix the list order, and only "a" carries an item.
  ASSERT_TRUE(cq::upsert_order(c, cloud_order("a", 100, 1)));
  ASSERT_TRUE(cq::upsert_order(c, cloud_order("b", 200, 0)));
  ASSERT_TRUE(cq::upsert_order(c, cloud_order("c", 300, 0)));
  // Reads the result without looking at it, so it is meant for lists that are expected to succeed.
  auto ids = [&](auto r) {
    std::vector<std::string> out;
    for (auto const& o : *r) out.push_back(o.id);
    return out;
  };
  EXPECT_EQ(ids(cq::list_orders(c, std::nullopt, std::nullopt, std::nullopt, 10)),
            (std::vector<std::string>{"c", "b", "a"}));
  // The upper bound is inclusive: "b" was created at exactly 200 and is in the list.
  EXPECT_EQ(ids(cq::list_orders(c, std::nullopt, std::nullopt, 200, 10)), (std::vector<std::string>{"b", "a"}));
  // Placed orders from 150 on are "b" and "c". The limit of 1 is applied to the newest first, so
  // "c" is what remains.
  EXPECT_EQ(ids(cq::list_orders(c, std::string("placed"), 150, std::nullopt, 1)), (std::vector<std::string>{"c"}));
  // The last entry is "a", the oldest, which shows that the list loads the items along with the
  // orders.
  EXPECT_EQ(cq::list_orders(c, std::nullopt, std::nullopt, std::nullopt, 10)->back().items.size(), 1u);

  // Paid from placed moves on; from preparing the status stays; a cancelled
  // order is never paid.
  EXPECT_EQ(*cq::mark_order_paid_local(c, "a", caf::CafeteriaOrderStatus::Confirmed), 1);
  EXPECT_EQ((*cq::get_order(c, "a"))->status, caf::CafeteriaOrderStatus::Confirmed);
  EXPECT_EQ((*cq::get_order(c, "a"))->payment_status, caf::CafeteriaPaymentStatus::Paid);
  ASSERT_EQ(*cq::update_order_status_local(c, "b", caf::CafeteriaOrderStatus::Preparing, false), 1);
  // The false passed above is what lands here: a local change made with it leaves the order marked
  // as not yet sent to the cloud.
  EXPECT_EQ(**c.query_int64("SELECT synced_to_cloud FROM cafeteria_orders WHERE id = 'b'"), 0);
  // Still 1 although the status stays at preparing, because the payment status is what changes.
  EXPECT_EQ(*cq::mark_order_paid_local(c, "b", caf::CafeteriaOrderStatus::Confirmed), 1);
  EXPECT_EQ((*cq::get_order(c, "b"))->status, caf::CafeteriaOrderStatus::Preparing);
  ASSERT_EQ(*cq::update_order_status_local(c, "c", caf::CafeteriaOrderStatus::Cancelled, true), 1);
  // The cancelled order yields 0 changed rows rather than an error, so a caller has to look at the
  // count to notice.
  EXPECT_EQ(*cq::mark_order_paid_local(c, "c", std::nullopt), 0);

  // Served stamps served_at only.
  ASSERT_EQ(*cq::update_order_status_local(c, "a", caf::CafeteriaOrderStatus::Served, false), 1);
  auto a = *cq::get_order(c, "a");
  EXPECT_TRUE(a->served_at);
  EXPECT_FALSE(a->ready_at);
  EXPECT_EQ(*cq::mark_order_synced(c, "a"), 1);
  EXPECT_EQ(*cq::mark_order_printed(c, "a"), 1);
  EXPECT_EQ(*cq::mark_order_printed(c, "zzz"), 0);

  // Unreadable texts.
  ASSERT_TRUE(c.exec("UPDATE cafeteria_orders SET status = 'lost', payment_status = '?' WHERE id = 'a'"));
  ASSERT_TRUE(c.exec("UPDATE cafeteria_order_items SET variants_json = '{not json' WHERE order_id = 'a'"));
  a = *cq::get_order(c, "a");
  // Before the update the order was served and paid, so placed and pending come from the fallback
  // and not from what was stored earlier.
  EXPECT_EQ(a->status, caf::CafeteriaOrderStatus::Placed);
  EXPECT_EQ(a->payment_status, caf::CafeteriaPaymentStatus::Pending);
  // The item itself is still returned; just its variant list, which held "v-1", comes back empty.
  EXPECT_TRUE(a->items[0].variants.empty());

  EXPECT_FALSE(*cq::wallet_consumption_exists_for_order(c, "a"));
  ASSERT_TRUE(cq::wipe_local_mirror(c));
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM cafeteria_orders"), 0);
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM cafeteria_order_items"), 0);
}

TEST(CafeteriaMirror, TablesAndTheMenu) {
  SettlementDb db;
  auto& c = db.c();
  caf::CafeteriaTable t;
  t.id = "t-1";
  t.code = "B2";
  t.display_name = "Window";
  t.qr_token = "q-1";
  t.active = true;
  t.shape = caf::CafeteriaTableShape::Round;
  ASSERT_TRUE(cq::upsert_table(c, t));
  // The same id again updates the row in place: two tables are listed further down, not three.
  t.display_name = "Window seat";
  ASSERT_TRUE(cq::upsert_table(c, t));
  // Written last but listed first below, so the list does not follow the order of writing. Id,
  // code and token are changed because the copy would otherwise share them with the first table.
  auto second = t;
  second.id = "t-0";
  second.code = "A1";
  second.qr_token = "q-0";
  ASSERT_TRUE(cq::upsert_table(c, second));
  // The copy was stored as round, so the horizontal rectangle read back shows that the text
  // "rectangle" has a meaning of its own, while the unknown state falls back to idle.
  ASSERT_TRUE(c.exec("UPDATE cafeteria_tables SET shape = 'rectangle', state = 'broken' WHERE id = 't-0'"));
  auto tables = cq::list_tables(c);
  ASSERT_TRUE(tables) << tables.error();
  ASSERT_EQ(tables->size(), 2u);
  EXPECT_EQ((*tables)[0].code, "A1");
  EXPECT_EQ((*tables)[0].shape, caf::CafeteriaTableShape::RectangleH);
  EXPECT_EQ((*tables)[0].state, caf::CafeteriaTableState::Idle);
  EXPECT_EQ((*tables)[1].display_name, "Window seat");
  EXPECT_EQ((*tables)[1].shape, caf::CafeteriaTableShape::Round);

  caf::CafeteriaCategory drinks{"k-1", "Drinks", "cup", 0, true};
  caf::CafeteriaProduct tea;
  tea.id = "p-1";
  tea.category_id = "k-1";
  tea.name = "Tea";
  tea.base_price_minor = 250;
  caf::CafeteriaVariant large;
  large.id = "v-1";
  large.name = "Large";
  large.price_delta_minor = 50;
  large.variant_group = "size";
  tea.variants = {large};
  ASSERT_TRUE(cq::replace_full_menu(c, {drinks}, {tea}));
  // The variants travel nested in the product but are stored as rows of their own, tied to it by
  // product_id.
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM cafeteria_variants WHERE product_id = 'p-1'"), 1);
  // A snapshot whose product names a category that is not in it fails as a
  // whole: the old menu stays.
  auto orphan = tea;
  orphan.id = "p-2";
  orphan.category_id = "k-9";
  EXPECT_FALSE(cq::replace_full_menu(c, {drinks}, {orphan}));
  // group_concat joins the ids of all rows, so a product that slipped in would read as "p-1,p-2"
  // and a lost menu as null.
  EXPECT_EQ(**c.query_text("SELECT group_concat(id) FROM cafeteria_products"), "p-1");
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM cafeteria_variants"), 1);
}

}  // namespace
