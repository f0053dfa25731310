// The order commands end to end through the dispatcher on a real database
// file: what the window may and may not decide on a new order, catalogue
// pricing of lines, quantity changes and removals with their stock, the
// order-area rights, guest-tab keys, counter orders on a member's account
// and the balance check of such orders.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace gt = veradazud_db::guest_tabs::queries;

constexpr char MAC[] = "AA:BB:CC:DD:EE:27";

struct Till : MoneyApp {
  Till() {
    // As at start-up: the station server reads the database through its own
    // copy of the shared state (the balance rule reads wallets through it).
    auto own = std::make_shared<veradazud_server::state::AppState>(*state);
    own->server.reset();
    state->server->lock_blocking()->app_state = std::move(own);
    boss = add_cashier("boss", rt::Admin{});
    other = add_cashier("other", rt::Admin{});
    sign_in(boss);
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) "
                        "VALUES ('Toast', 'Food', 'pcs', 10, 250, 1)"));
    product = c->last_insert_rowid();
  }

  // The window's order: status and total must be sent, the server replaces
  // them.
  static Json order(Json fields = Json::object()) {
    Json o{{"status", "closed"}, {"total_amount", 500}};
    for (auto& [k, v] : fields.items()) o[k] = v;
    return o;
  }
  Json item(std::int64_t order_id, double qty, Json product_id) const {
    return Json{{"order_id", order_id}, {"product_id", std::move(product_id)}, {"product_name", "anything"},
                {"unit_price", 1}, {"qty", qty}, {"vat_rate", 0}, {"discount_amount", 0}, {"line_total", 0}};
  }
  std::int64_t new_order(Json fields = Json::object()) {
    bool ok = false;
    auto r = call("create_order", {{"order", order(std::move(fields))}}, &ok);
    EXPECT_TRUE(ok) << r;
    return ok ? r["id"].get<std::int64_t>() : 0;
  }
  double stock() {
    auto c = state->db->get_conn();
    auto st = c->prepare("SELECT in_stock FROM products WHERE id = ?1");
    st->bind(1, product);
    EXPECT_TRUE(*st->step());
    return st->real(0);
  }
  std::int64_t scalar(std::string const& sql) { return count(sql.c_str()); }

  std::string boss;
  std::string other;
  std::int64_t product = 0;
};

TEST(OrderCommands, TheServerDecidesTheOrderAndTheCatalogueThePrice) {
  Till t;
  bool ok = false;
  auto created = t.call("create_order",
                        {{"order", Till::order({{"source", "usb_copy"}, {"cashier_id", t.other}, {"mac", MAC},
                                                {"ticket_id", "t-1"}})}},
                        &ok);
  ASSERT_TRUE(ok) << created;
  EXPECT_EQ(created["status"], "open");
  EXPECT_EQ(created["total_amount"], 0);
  EXPECT_EQ(created["source"], "cafeteria");
  EXPECT_EQ(created["cashier_id"], t.boss);
  EXPECT_EQ(created["mac"], MAC);
  EXPECT_TRUE(created["ticket_id"].is_null());
  EXPECT_TRUE(created["member_id"].is_null());
  auto const id = created["id"].get<std::int64_t>();
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'orderCreated' AND message = 'orderCreatedByCashier' AND cashier_id = '" + t.boss + "'"), 1);

  auto line = t.call("add_order_item", {{"item", t.item(id, 1.5, t.product)}}, &ok);
  ASSERT_TRUE(ok) << line;
  EXPECT_EQ(line["product_name"], "Toast");
  EXPECT_EQ(line["unit_price"], 250);
  EXPECT_EQ(line["line_total"], 375);
  EXPECT_DOUBLE_EQ(t.stock(), 8.5);
  EXPECT_EQ(t.scalar("SELECT total_amount FROM orders WHERE id = " + std::to_string(id)), 375);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'sale'"), 1);
  auto const line_id = line["id"].get<std::int64_t>();

  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", -2}}),
            "resulting quantity must be greater than zero");
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 0}}), "delta must not be zero");
  auto up = t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 0.5}}, &ok);
  ASSERT_TRUE(ok) << up;
  EXPECT_EQ(up["line_total"], 500);
  EXPECT_DOUBLE_EQ(t.stock(), 8);

  EXPECT_EQ(t.call("remove_order_item", {{"id", line_id}}), true);
  EXPECT_DOUBLE_EQ(t.stock(), 10);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return'"), 1);
  EXPECT_EQ(t.scalar("SELECT total_amount FROM orders WHERE id = " + std::to_string(id)), 0);
  EXPECT_EQ(t.call("remove_order_item", {{"id", line_id}}), false);
  // Nothing here moves money.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);
}

TEST(OrderCommands, LineInputFromTheWindow) {
  Till t;
  auto const id = t.new_order();
  struct Case {
    char const* name;
    double qty;
    Json product;
    std::optional<double> stored_qty;  // none: refused with `error`
    char const* error;
  };
  Case const cases[] = {
      {"tiny quantity is raised", 0.004, t.product, 0.01, ""},
      {"huge quantity is capped", 12000, t.product, 9999, ""},
      {"zero quantity", 0, t.product, std::nullopt, "add_products.invalid_quantity"},
      {"negative quantity", -1, t.product, std::nullopt, "add_products.invalid_quantity"},
      {"id above 32 bits", 1, Json(4294967296LL), std::nullopt, "add_products.product_not_found"},
      {"negative id", 1, Json(-1), std::nullopt, "add_products.product_not_found"},
      {"no product", 1, Json(nullptr), std::nullopt, "add_products.product_not_found"},
      {"unknown product", 1, Json(999), std::nullopt, "add_products.product_not_found"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    bool ok = false;
    auto r = t.call("add_order_item", {{"item", t.item(id, k.qty, k.product)}}, &ok);
    if (!k.stored_qty) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(r, k.error);
      continue;
    }
    ASSERT_TRUE(ok) << r;
    EXPECT_DOUBLE_EQ(r["qty"].get<double>(), *k.stored_qty);
    EXPECT_EQ(t.call("remove_order_item", {{"id", r["id"]}}), true);
  }
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM order_items"), 0);
  EXPECT_DOUBLE_EQ(t.stock(), 10);

  {
    auto c = t.state->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE orders SET status = 'closed' WHERE id = ?1", id));
  }
  EXPECT_EQ(t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}), "orderNotOpen:closed");
}

TEST(OrderCommands, OrderAreaRights) {
  Till t;
  auto const id = t.new_order();
  bool ok = false;
  auto line = t.call("add_order_item", {{"item", t.item(id, 2, t.product)}}, &ok);
  ASSERT_TRUE(ok);
  auto const line_id = line["id"].get<std::int64_t>();

  // The order area's own bits apply once its switch 0x1000 is on, and each
  // needs the area's base bit 0x1 beside it.
  auto const adder = t.add_role("Adder", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x1 | 0x2; });
  t.sign_in(t.add_cashier("adder", rt::Role{adder}));
  EXPECT_EQ(t.call("remove_order_item", {{"id", line_id}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", -1}}), "cashierPermissionDenied");
  {
    auto const changed = t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 1}}, &ok);
    EXPECT_TRUE(ok && changed.is_object()) << changed;
  }

  auto const taker = t.add_role("Taker", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x1 | 0x4; });
  t.sign_in(t.add_cashier("taker", rt::Role{taker}));
  EXPECT_EQ(t.call("create_order", {{"order", Till::order()}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 1}}), "cashierPermissionDenied");
  {
    auto const changed = t.call("increment_order_item_qty", {{"id", line_id}, {"delta", -1}}, &ok);
    EXPECT_TRUE(ok && changed.is_object()) << changed;
  }
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_DOUBLE_EQ(t.stock(), 8);
}

TEST(OrderCommands, GuestTabKeys) {
  Till t;
  std::int64_t tab = 0;
  std::int64_t closed_tab = 0;
  {
    auto c = t.state->db->get_conn();
    tab = *gt::create_tab(*c, gt::NewGuestTab{"Party", {}, {}, {}, {}});
    closed_tab = *gt::create_tab(*c, gt::NewGuestTab{"Gone", {}, {}, {}, {}});
    ASSERT_TRUE(c->exec("UPDATE guest_tabs SET status = 'closed' WHERE id = ?1", closed_tab));
  }
  auto const n = std::to_string(tab);
  struct Case {
    std::string key;
    bool on_tab;
  };
  Case const cases[] = {{"  tab:" + n + " ", true}, {"tab:+" + n, true},    {"TAB:" + n, false},
                        {"tab:4x2", false},         {"tab:", false},        {"tab:-", false},
                        {"tab:+-" + n, false},      {"tab:99999999999999999999", false}};
  for (auto const& k : cases) {
    SCOPED_TRACE(k.key);
    auto const id = t.new_order({{"mac", k.key}});
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE tab_id = " + n + " AND id = " + std::to_string(id)),
              k.on_tab ? 1 : 0);
  }
  auto const before = t.scalar("SELECT COUNT(*) FROM orders");
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"mac", "tab:" + std::to_string(closed_tab)}})}}),
            "billNotOpen");
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"mac", "tab:999"}})}}), "billNotFound");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders"), before);
}

TEST(OrderCommands, CounterOrderOnAMembersAccountIsCheckedAgainstTheWallet) {
  Till t;
  {
    auto c = t.state->db->get_conn();
    // Members may run a debt unless told otherwise; these two may not.
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name, active, allow_debt) VALUES "
                        "('m-on', 'on', 'On', 1, 0), ('m-off', 'off', 'Off', 0, 0)"));
  }
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"member_id", "m-off"}})}}), "memberLoginDisabled");
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"member_id", "nobody"}})}}), "memberNotFound");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders"), 0);

  auto const id = t.new_order({{"member_id", " m-on "}});
  EXPECT_EQ(t.scalar("SELECT on_account FROM orders WHERE id = " + std::to_string(id)), 1);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE member_id = 'm-on'"), 1);

  // An empty wallet and no debt allowed: the line is refused and nothing is
  // written; with debt allowed it is taken.
  EXPECT_EQ(t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}), "insufficientWalletBalance");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM order_items"), 0);
  EXPECT_DOUBLE_EQ(t.stock(), 10);
  {
    auto c = t.state->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE members SET allow_debt = 1 WHERE id = 'm-on'"));
  }
  bool ok = false;
  auto line = t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}, &ok);
  ASSERT_TRUE(ok) << line;
  EXPECT_EQ(line["line_total"], 250);

  // A member on-account order needs the member-area right.
  auto const seller = t.add_role("Seller", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x1 | 0x2; });
  t.sign_in(t.add_cashier("seller", rt::Role{seller}));
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"member_id", "m-on"}})}}), "cashierPermissionDenied");
}

}  // namespace
