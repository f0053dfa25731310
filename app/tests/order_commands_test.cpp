// The order commands end to end through the dispatcher on a real database
// file: what the window may and may not decide on a new order, catalogue
// pricing of lines, quantity changes and removals with their stock, the
// order-area rights, guest-tab keys, counter orders on a member's account
// and the balance check of such orders.

#include <gtest/gtest.h>

#include <future>

#include "money_app_support.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace gt = veradazud_db::guest_tabs::queries;
namespace vs = veradazud_types::types::settings;

// The station address used where a test needs an ordinary station order, as opposed to a "tab:"
// key in the same mac field, which puts the order on a guest tab.
constexpr char MAC[] = "AA:BB:CC:DD:EE:27";

// The fixture of all tests here: two admin cashiers, boss signed in, and one stock-tracked product
// at 250 with 10 pieces in stock. A test builds its own Till, so the stock and row counts it
// expects start from this state. Checks in the constructor and in the helpers that return a value
// are EXPECT, because gtest's ASSERT macros need a function returning void.
struct Till : MoneyApp {
  Till() {
    // As at start-up: the station server reads the database through its own
    // copy of the shared state (the balance rule reads wallets through it).
    auto own = std::make_shared<veradazud_server::state::AppState>(*state);
    // The copy drops its server handle before it is stored inside that same server; otherwise the
    // server would hold a state that refers back to itself.
    own->server.reset();
    state->server->lock_blocking()->app_state = std::move(own);
    boss = add_cashier("boss", rt::Admin{});
    other = add_cashier("other", rt::Admin{});
    // Later commands run as this cashier until a test signs in another one, so the expected
    // cashier_id and the admin rights both come from here.
    sign_in(boss);
    auto c = state->db->get_conn();
    // Price and stock are chosen for easy sums: 1.5 pieces cost 375 and leave 8.5. The track_stock
    // flag is set because the tests follow in_stock through sales and returns.
    EXPECT_TRUE(c->exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) "
                        "VALUES ('Toast', 'Food', 'pcs', 10, 250, 1)"));
    // SQLite keeps the last row id per connection, so it is read on the connection that did the
    // insert, before any other insert.
    product = c->last_insert_rowid();
  }

  // The window's order: status and total must be sent, the server replaces
  // them.
  static Json order(Json fields = Json::object()) {
    // The defaults are set first and the caller's fields are written over them, so a test can add
    // a key or replace status and total_amount.
    Json o{{"status", "closed"}, {"total_amount", 500}};
    for (auto& [k, v] : fields.items()) o[k] = v;
    return o;
  }
  // Name, unit price and line total are wrong on purpose: a line that comes back as "Toast" at 250
  // proves that the server took them from the catalogue. The product id is a Json value so that a
  // test can also send null or a number no product can have.
  Json item(std::int64_t order_id, double qty, Json product_id) const {
    return Json{{"order_id", order_id}, {"product_id", std::move(product_id)}, {"product_name", "anything"},
                {"unit_price", 1}, {"qty", qty}, {"vat_rate", 0}, {"discount_amount", 0}, {"line_total", 0}};
  }
  // Creates an order through the command and returns its id. On failure it records the error and
  // returns 0, and the calling test goes on with that id.
  std::int64_t new_order(Json fields = Json::object()) {
    bool ok = false;
    auto r = call("create_order", {{"order", order(std::move(fields))}}, &ok);
    EXPECT_TRUE(ok) << r;
    return ok ? r["id"].get<std::int64_t>() : 0;
  }
  // Reads in_stock from the database and not from a command's answer, so a check sees what was
  // really stored.
  double stock() {
    auto c = state->db->get_conn();
    auto st = c->prepare("SELECT in_stock FROM products WHERE id = ?1");
    st->bind(1, product);
    EXPECT_TRUE(*st->step());
    return st->real(0);
  }
  // Takes a std::string so that ids can be joined into the query. It serves for any single
  // integer, such as a total or a comparison that yields 1 or 0, not just for row counts.
  std::int64_t scalar(std::string const& sql) { return count(sql.c_str()); }

  std::string boss;
  std::string other;
  std::int64_t product = 0;
};

TEST(OrderCommands, TheServerDecidesTheOrderAndTheCatalogueThePrice) {
  Till t;
  bool ok = false;
  // The draft claims another source, another cashier and a ticket, besides the closed status and
  // the 500 total from order(). Of these fields the checks below expect just the mac to survive.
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
  // The log row must name the signed-in cashier, not the one written in the draft.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'orderCreated' AND message = 'orderCreatedByCashier' AND cashier_id = '" + t.boss + "'"), 1);

  // The fractional quantity shows how the line is priced: 1.5 x 250 = 375, and the stock goes from
  // 10 to 8.5.
  auto line = t.call("add_order_item", {{"item", t.item(id, 1.5, t.product)}}, &ok);
  ASSERT_TRUE(ok) << line;
  EXPECT_EQ(line["product_name"], "Toast");
  EXPECT_EQ(line["unit_price"], 250);
  EXPECT_EQ(line["line_total"], 375);
  EXPECT_DOUBLE_EQ(t.stock(), 8.5);
  // Adding a line also updates the total stored on the order, which closing later compares with
  // the payment.
  EXPECT_EQ(t.scalar("SELECT total_amount FROM orders WHERE id = " + std::to_string(id)), 375);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'sale'"), 1);
  auto const line_id = line["id"].get<std::int64_t>();

  // 1.5 - 2 would leave -0.5, so the change is refused and the line stays at 1.5 for the steps
  // that follow.
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", -2}}),
            "resulting quantity must be greater than zero");
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 0}}), "delta must not be zero");
  // 1.5 + 0.5 = 2 pieces, so the line is repriced to 500 and just the added half piece leaves the
  // stock: 8.5 - 0.5 = 8.
  auto up = t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 0.5}}, &ok);
  ASSERT_TRUE(ok) << up;
  EXPECT_EQ(up["line_total"], 500);
  EXPECT_DOUBLE_EQ(t.stock(), 8);

  EXPECT_EQ(t.call("remove_order_item", {{"id", line_id}}), true);
  // Removal gives back the line's current 2 pieces, not the 1.5 it was first sold with: 8 + 2 =
  // 10.
  EXPECT_DOUBLE_EQ(t.stock(), 10);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return'"), 1);
  EXPECT_EQ(t.scalar("SELECT total_amount FROM orders WHERE id = " + std::to_string(id)), 0);
  // Removing a line that is already gone answers false and not an error, so a repeated request
  // does no harm.
  EXPECT_EQ(t.call("remove_order_item", {{"id", line_id}}), false);
  // Nothing here moves money.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);
}

// Sends quantities and product ids at the edges of what is accepted. All cases share one order,
// and an accepted line is removed again before the next case.
TEST(OrderCommands, LineInputFromTheWindow) {
  Till t;
  auto const id = t.new_order();
  struct Case {
    char const* name;
    double qty;
    Json product;
    // Also selects the branch in the loop: with a value the line must be stored with that
    // quantity, without one the command must fail.
    std::optional<double> stored_qty;  // none: refused with `error`
    char const* error;
  };
  // Out-of-range positive quantities are adjusted to 0.01 or 9999, while zero and below are
  // refused. The id 4294967296 is 2 to the power of 32, which would turn into 0 if it were cut to
  // 32 bits; it has to be reported as not found instead.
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
    // A refused case ends here, since it left no line to read back or remove.
    if (!k.stored_qty) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(r, k.error);
      continue;
    }
    ASSERT_TRUE(ok) << r;
    EXPECT_DOUBLE_EQ(r["qty"].get<double>(), *k.stored_qty);
    // Takes the line off again, so the order is empty and the stock restored for the next case.
    EXPECT_EQ(t.call("remove_order_item", {{"id", r["id"]}}), true);
  }
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM order_items"), 0);
  // The capped line sold 9999 pieces from a stock of 10 and was accepted, so the stock on hand
  // does not limit a sale. Its removal must still bring the number back to exactly 10.
  EXPECT_DOUBLE_EQ(t.stock(), 10);

  {
    // The extra braces end this connection's life before the next command is dispatched.
    auto c = t.state->db->get_conn();
    // The status is set directly in the table, as closing through the command would need a payment
    // that is of no interest here.
    ASSERT_TRUE(c->exec("UPDATE orders SET status = 'closed' WHERE id = ?1", id));
  }
  // The refusal carries the order's actual status after the colon.
  EXPECT_EQ(t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}), "orderNotOpen:closed");
}

TEST(OrderCommands, OrderAreaRights) {
  Till t;
  // The order and its line are made while boss is signed in, so that the limited roles below have
  // something to act on.
  auto const id = t.new_order();
  bool ok = false;
  auto line = t.call("add_order_item", {{"item", t.item(id, 2, t.product)}}, &ok);
  ASSERT_TRUE(ok);
  auto const line_id = line["id"].get<std::int64_t>();

  // The order area's own bits apply once its switch 0x1000 is on, and each
  // needs the area's base bit 0x1 beside it.
  auto const adder = t.add_role("Adder", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x1 | 0x2; });
  // This role has the adding bit 0x2 but not the removing bit 0x4. Signing in replaces boss for
  // the calls that follow.
  t.sign_in(t.add_cashier("adder", rt::Role{adder}));
  EXPECT_EQ(t.call("remove_order_item", {{"id", line_id}}), "cashierPermissionDenied");
  // The right that is needed depends on the sign of delta: lowering a quantity counts as removing,
  // raising it as adding. That is why the same command is refused here and accepted just below.
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", -1}}), "cashierPermissionDenied");
  {
    auto const changed = t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 1}}, &ok);
    EXPECT_TRUE(ok && changed.is_object()) << changed;
  }

  // The mirror image of the adder: bit 0x4 in place of 0x2, so it may take quantity away but may
  // not create orders, add lines or raise a quantity.
  auto const taker = t.add_role("Taker", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x1 | 0x4; });
  t.sign_in(t.add_cashier("taker", rt::Role{taker}));
  EXPECT_EQ(t.call("create_order", {{"order", Till::order()}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line_id}, {"delta", 1}}), "cashierPermissionDenied");
  {
    auto const changed = t.call("increment_order_item_qty", {{"id", line_id}, {"delta", -1}}, &ok);
    EXPECT_TRUE(ok && changed.is_object()) << changed;
  }
  // Just boss's order exists, so the refused create_order wrote nothing.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders"), 1);
  // 10 - 2 for the first line, - 1 by the adder, + 1 by the taker: 8. A refused call that still
  // moved stock would show up here.
  EXPECT_DOUBLE_EQ(t.stock(), 8);
}

// Shows which mac values are read as a guest-tab key. A value that does not parse as a key still
// gives an ordinary order, while a well-formed key of a closed or unknown tab refuses the order.
TEST(OrderCommands, GuestTabKeys) {
  Till t;
  std::int64_t tab = 0;
  std::int64_t closed_tab = 0;
  {
    auto c = t.state->db->get_conn();
    // The tabs are created with the query function directly, so this test depends on the order
    // command alone.
    tab = *gt::create_tab(*c, gt::NewGuestTab{"Party", {}, {}, {}, {}});
    closed_tab = *gt::create_tab(*c, gt::NewGuestTab{"Gone", {}, {}, {}, {}});
    // Closed in the table, since a tab that was settled through the commands would also leave
    // payments behind.
    ASSERT_TRUE(c->exec("UPDATE guest_tabs SET status = 'closed' WHERE id = ?1", closed_tab));
  }
  auto const n = std::to_string(tab);
  struct Case {
    std::string key;
    // Whether the order must end up on the tab. In both cases the order itself is created.
    bool on_tab;
  };
  // Spaces around the key and one plus sign before the number are accepted. The prefix must be
  // lower case, the rest must be a number and a second sign spoils it. The last key is larger than
  // any 64-bit integer, so it must be treated as no key and not wrap round to some tab id.
  Case const cases[] = {{"  tab:" + n + " ", true}, {"tab:+" + n, true},    {"TAB:" + n, false},
                        {"tab:4x2", false},         {"tab:", false},        {"tab:-", false},
                        {"tab:+-" + n, false},      {"tab:99999999999999999999", false}};
  for (auto const& k : cases) {
    SCOPED_TRACE(k.key);
    auto const id = t.new_order({{"mac", k.key}});
    // The query asks for the tab and the order together, so orders put on the tab by earlier cases
    // do not count.
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE tab_id = " + n + " AND id = " + std::to_string(id)),
              k.on_tab ? 1 : 0);
  }
  // The loop above left several orders, so the refusals are checked against this count and not
  // against zero.
  auto const before = t.scalar("SELECT COUNT(*) FROM orders");
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"mac", "tab:" + std::to_string(closed_tab)}})}}),
            "billNotOpen");
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"mac", "tab:999"}})}}), "billNotFound");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders"), before);
}

// Follows an order made at the counter for a member: first whether the member can be used at all,
// then whether the wallet or a permitted debt covers a line, and last the cashier's own right.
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
  // Both refusals come before anything is stored, so no order without a valid member is left
  // behind.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders"), 0);

  // The id is sent with spaces around it and must be stored trimmed, or the lookup by 'm-on' below
  // would find nothing.
  auto const id = t.new_order({{"member_id", " m-on "}});
  // Naming a member is enough to mark the order as on account; the draft sends no such flag.
  EXPECT_EQ(t.scalar("SELECT on_account FROM orders WHERE id = " + std::to_string(id)), 1);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE member_id = 'm-on'"), 1);

  // An empty wallet and no debt allowed: the line is refused and nothing is
  // written; with debt allowed it is taken.
  EXPECT_EQ(t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}), "insufficientWalletBalance");
  // The refusal must undo or precede every write: neither the line nor the stock movement may
  // remain.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM order_items"), 0);
  EXPECT_DOUBLE_EQ(t.stock(), 10);
  {
    auto c = t.state->db->get_conn();
    // Just the debt setting changes, so when the same line is accepted afterwards it is this
    // setting that decided it.
    ASSERT_TRUE(c->exec("UPDATE members SET allow_debt = 1 WHERE id = 'm-on'"));
  }
  bool ok = false;
  auto line = t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}, &ok);
  ASSERT_TRUE(ok) << line;
  EXPECT_EQ(line["line_total"], 250);

  // A member on-account order needs the member-area right.
  auto const seller = t.add_role("Seller", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x1 | 0x2; });
  // The role may add orders, as its bits 0x1 and 0x2 show, but it has no member rights. The
  // refusal below therefore comes from naming the member.
  t.sign_in(t.add_cashier("seller", rt::Role{seller}));
  EXPECT_EQ(t.call("create_order", {{"order", Till::order({{"member_id", "m-on"}})}}), "cashierPermissionDenied");
}


// A cash method that takes 10 % off, in the live settings for the test's
// length.
class DiscountedCash {
 public:
  // The settings are shared by the whole process, so the complete set is copied first; the
  // destructor puts this copy back.
  DiscountedCash() : saved_(vs::global_settings()->snapshot()) {
    // Works on a second copy, so that saved_ stays as it was and the new method appears in the
    // live settings in a single replace.
    auto s = saved_;
    vs::PaymentMethod m;
    // A payment refers to the method by this id, so it must match the payment_method that the test
    // passes to cash().
    m.id = "cash10";
    m.name = "Cash ten";
    m.method_type = "cash";
    m.active = true;
    // Basis points are hundredths of a percent, so 1000 is 10 %, and a bill of 500 comes to 450.
    m.discount_bps = 1000;
    s.payment_methods.methods.push_back(m);
    vs::global_settings()->replace(std::move(s));
  }
  // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
  // the extra method does not leak into later tests.
  ~DiscountedCash() { vs::global_settings()->replace(saved_); }

 private:
  vs::Settings saved_;
};

// The payment the window sends.
Json cash(std::int64_t charged, char const* method = "cash") {
  // A draft with no tip, discount or adjustment. Tests for a refused discount change one field of
  // the result. The amount is in minor units, the same as product prices.
  return Json{{"transaction_type", "orders"}, {"payment_method", method}, {"currency", "$"},
              {"charged_amount", charged},    {"tip_amount", 0},          {"discount_amount", 0},
              {"discount_rate", 0},           {"adjustment_amount", 0},   {"duration_minutes", 0}};
}

// The columns of a ledger row that the closing tests compare. For a discounted method, gross is
// what was taken and discount is what was let off; together they make the order's total.
struct Sale {
  std::int64_t gross = 0;
  std::int64_t discount = 0;
  std::string method;
  std::string mac;
};

// The order's sale rows in the ledger.
std::vector<Sale> sales_of(Till& t, std::int64_t order_id) {
  auto c = t.state->db->get_conn();
  // Refunds and deleted rows are left out, so the length of the result shows directly whether a
  // sale was booked twice. COALESCE turns a missing mac into an empty text.
  auto st = c->prepare("SELECT gross_amount, discount_amount, payment_method, COALESCE(mac, '') FROM transactions "
                       "WHERE order_id = ?1 AND transaction_type = 'orders' AND is_refund = 0 AND deleted = 0");
  EXPECT_TRUE(st);
  st->bind(1, order_id);
  std::vector<Sale> out;
  while (*st->step()) out.push_back({st->int64(0), st->int64(1), st->text(2), st->text(3)});
  return out;
}

TEST(OrderCommands, CloseTakesTheExactPaymentOnceAndBooksOneRow) {
  Till t;
  // The order gets a station address so that the test can check it is carried over to the sale
  // row.
  auto const id = t.new_order({{"mac", MAC}});
  bool ok = false;
  // 1.5 x 250 = 375, the amount that the refusals and the accepted payment below are built around.
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(id, 1.5, t.product)}}, &ok).is_object());

  struct Refusal {
    char const* name;
    Json args;
    char const* error;
  };
  // Charges the right amount, so the discount field alone is the cause of the refusal.
  Json with_discount = cash(375);
  with_discount["discount_amount"] = 1;
  // expectedTotal is the total the cashier saw. It is compared with the stored total, and the
  // error gives both, seen then actual. A wrong payment is reported as the order's total followed
  // by the amount charged.
  Refusal const refusals[] = {
      {"the screen showed another total", {{"id", id}, {"tx", cash(375)}, {"expectedTotal", 374}},
       "orderTotalChanged:374:375"},
      {"less than the total", {{"id", id}, {"tx", cash(300)}, {"expectedTotal", 375}}, "paymentAmountMismatch:375:300"},
      {"a discount on the draft", {{"id", id}, {"tx", with_discount}}, "billDiscountUnsupported"},
      {"no payment", {{"id", id}}, "paymentRequired"},
      {"no such order", {{"id", 999}, {"tx", cash(375)}}, "orderNotFound"},
  };
  for (auto const& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t.call("close_order", r.args), r.error);
  }
  // The refusals must leave the ledger empty and the order open, or the successful close below
  // would not start from a known state.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'open'"), 1);

  // Sends the identical close twice, as a window does that missed the first answer. The second
  // call must succeed with the same closed order, and the single sale row checked afterwards
  // proves that it booked nothing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto const closed = t.call("close_order", {{"id", id}, {"tx", cash(375)}, {"expectedTotal", 375}}, &ok);
    ASSERT_TRUE(ok) << closed;
    EXPECT_EQ(closed["status"], "closed");
    EXPECT_EQ(closed["total_amount"], 375);
    EXPECT_EQ(closed["fiscal_receipt_printing"], false);
  }
  // One sale of the bill's amount, at the order's station; the stock left at
  // the line's sale and nothing waits in the money journal.
  auto const sales = sales_of(t, id);
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].gross, 375);
  EXPECT_EQ(sales[0].discount, 0);
  EXPECT_EQ(sales[0].method, "cash");
  EXPECT_EQ(sales[0].mac, MAC);
  // 10 - 1.5: neither of the two closes took the goods from the stock again.
  EXPECT_DOUBLE_EQ(t.stock(), 8.5);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  // The LIKE pattern fixes the order id and the total and leaves the text after "method=" open.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'orderClosed' AND message LIKE 'order_id=" +
                     std::to_string(id) + " total_minor=375 method=%'"),
            1);
  // A closed order takes no more lines.
  EXPECT_EQ(t.call("add_order_item", {{"item", t.item(id, 1, t.product)}}), "orderNotOpen:closed");
}

TEST(OrderCommands, CloseWithTheMethodsDiscountOrForNothing) {
  // Declared before the Till, so it is destroyed after it: the extra method stays available for as
  // long as the application under test exists.
  DiscountedCash methods;
  Till t;
  bool ok = false;
  auto const paid = t.new_order();
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(paid, 2, t.product)}}, &ok).is_object());
  // 500 less 10 %: 450 is the amount due; anything else is refused.
  EXPECT_EQ(t.call("close_order", {{"id", paid}, {"tx", cash(449, "cash10")}}), "paymentAmountMismatch:500:449");
  // Sent without expectedTotal, so the comparison with the screen is optional. The charged amount
  // is still checked, against the total after the method's discount.
  auto const closed = t.call("close_order", {{"id", paid}, {"tx", cash(450, "cash10")}}, &ok);
  ASSERT_TRUE(ok) << closed;
  auto const sales = sales_of(t, paid);
  ASSERT_EQ(sales.size(), 1u);
  // 450 taken and 50 let off. The discount is worked out by the server, as the draft sends
  // discount_amount 0.
  EXPECT_EQ(sales[0].gross + sales[0].discount, 500);
  EXPECT_EQ(sales[0].discount, 50);

  // An order of nothing closes without a payment and books nothing.
  auto const empty = t.new_order();
  // Leaves out tx. That was refused as paymentRequired for an order worth 375, but with a total of
  // 0 there is nothing to pay.
  auto const nothing = t.call("close_order", {{"id", empty}}, &ok);
  ASSERT_TRUE(ok) << nothing;
  EXPECT_EQ(nothing["status"], "closed");
  EXPECT_TRUE(sales_of(t, empty).empty());

  // A closing right is needed, and an order on a guest tab is the tab's.
  std::int64_t tab = 0;
  {
    auto c = t.state->db->get_conn();
    tab = *gt::create_tab(*c, gt::NewGuestTab{"Party", {}, {}, {}, {}});
  }
  auto const on_tab = t.new_order({{"mac", "tab:" + std::to_string(tab)}});
  // This order is empty too, so without the tab it would close like the one above. The refusal
  // comes from the tab alone.
  EXPECT_EQ(t.call("close_order", {{"id", on_tab}}), "orderBelongsToBill");
  auto const adder = t.add_role("Adder only", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x1 | 0x2; });
  t.sign_in(t.add_cashier("adder", rt::Role{adder}));
  // The adder may still create an order, which gives an open order to try the close on.
  auto const other = t.new_order();
  // The order has no lines and needs no payment, yet the right to close is still required.
  EXPECT_EQ(t.call("close_order", {{"id", other}}), "cashierPermissionDenied");
  // The one row is the 450 payment; the empty order and the refused closes added none.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 1);
}


// Runs the read commands of the order screen first as boss and then with a role that lacks the
// read bit, so the same calls show both the answers and the refusals.
TEST(OrderCommands, TheOrderScreenReadsWithTheReadBit) {
  Till t;
  auto const id = t.new_order({{"mac", MAC}});
  bool ok = false;
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(id, 2, t.product)}}, &ok).is_object());

  auto const order = t.call("get_order", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << order;
  EXPECT_EQ(order["total_amount"], 500);
  // An unknown id is a successful answer of null here, in contrast to commands such as
  // close_order, which report orderNotFound.
  EXPECT_TRUE(t.call("get_order", {{"id", 999}}, &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_EQ(t.call("get_order_items", {{"orderId", id}}).size(), 1u);
  EXPECT_EQ(t.call("get_orders", Json::object()).size(), 1u);
  // A negative limit fails while the arguments are read, so the error names the argument and the
  // command. The exact text is part of what the window gets.
  EXPECT_EQ(t.call("get_orders", {{"limit", -1}}, &ok),
            "invalid args `limit` for command `get_orders`: invalid value: integer `-1`, expected u32");
  EXPECT_FALSE(ok);
  // One preview comes back for each requested id, in the order asked, and an unknown id gets an
  // empty summary. The window can therefore match the previews to its rows by position.
  auto const previews = t.call("get_order_item_previews", {{"orderIds", {id, 999}}});
  ASSERT_EQ(previews.size(), 2u) << previews;
  EXPECT_EQ(previews[0]["summary"], "2 x Toast");
  EXPECT_EQ(previews[1]["summary"], "");
  EXPECT_EQ(t.call("get_open_orders_for_mac", {{"mac", MAC}}).size(), 1u);
  // A memberId of nothing but spaces must not fail or hide the bill: the station's open order is
  // still returned.
  auto const bill = t.call("get_open_bill_orders_for_mac", {{"mac", MAC}, {"memberId", "   "}}, &ok);
  ASSERT_TRUE(ok) << bill;
  ASSERT_EQ(bill.size(), 1u);
  EXPECT_EQ(bill[0]["total_minor"], 500);
  EXPECT_EQ(bill[0]["items"][0]["product_name"], "Toast");

  // Adding orders is not reading them.
  auto const adder = t.add_role("Adder only", [](gen::CashierRole& r) { r.order_mask = 0x1000 | 0x2; });
  // The mask has the area switch and the adding bit 0x2 but not the base bit 0x1, which the reads
  // need.
  t.sign_in(t.add_cashier("adder", rt::Role{adder}));
  for (auto const& [name, args] : std::vector<std::pair<char const*, Json>>{
           {"get_orders", Json::object()},
           {"get_order", {{"id", id}}},
           {"get_order_items", {{"orderId", id}}},
           {"get_order_item_previews", {{"orderIds", {id}}}},
           {"get_open_orders_for_mac", {{"mac", MAC}}},
           {"get_open_bill_orders_for_mac", {{"mac", MAC}}}}) {
    // Names the command in a failure message, as one check serves all six.
    SCOPED_TRACE(name);
    EXPECT_EQ(t.call(name, args), "cashierPermissionDenied");
  }
}


// Takes tabs through creating, attaching, renaming and listing, and then checks which of these a
// role with just the viewing bit may use.
TEST(OrderCommands, GuestTabsFromTheWindow) {
  Till t;
  bool ok = false;
  // Five spaces and 130 letters make the order of the steps visible: the first 120 characters hold
  // the 5 spaces and 115 letters, and trimming then leaves 115. Trimming first would have left
  // 120.
  auto const long_name = std::string(5, ' ') + std::string(130, 'n');
  auto const id = t.call("create_guest_tab", {{"input", {{"name", long_name}, {"opened_at", 0}}}}, &ok);
  ASSERT_TRUE(ok) << id;
  auto const tab = id.get<std::int64_t>();
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'guestBillOpened'"), 1);
  // Without a name the input cannot be read. The test asks for a failure with some text and does
  // not fix the wording.
  EXPECT_EQ(t.call("create_guest_tab", {{"input", Json::object()}}, &ok).is_string(), true);
  EXPECT_FALSE(ok);

  // Its name: the first 120 characters, trimmed.
  auto detail = t.call("get_guest_tab", {{"tabId", tab}}, &ok);
  ASSERT_TRUE(ok) << detail;
  EXPECT_EQ(detail["summary"]["name"], std::string(115, 'n'));
  EXPECT_EQ(detail["summary"]["status"], "Open");

  auto const order = t.new_order();
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(order, 2, t.product)}}, &ok).is_object());
  // Success is answered with null, which equals a default-built Json; ok is needed besides to tell
  // it from an error.
  EXPECT_EQ(t.call("attach_order_to_guest_tab", {{"tabId", tab}, {"orderId", order}}, &ok), Json());
  EXPECT_TRUE(ok);
  // Attaching the order again to the tab it is already on succeeds, so a repeated click is
  // harmless.
  EXPECT_EQ(t.call("attach_order_to_guest_tab", {{"tabId", tab}, {"orderId", order}}, &ok), Json());
  EXPECT_TRUE(ok);
  EXPECT_EQ(t.call("attach_order_to_guest_tab", {{"tabId", 999}, {"orderId", order}}), "billNotFound");
  auto const other = t.call("create_guest_tab", {{"input", {{"name", "Other"}}}}).get<std::int64_t>();
  // An order that belongs to one tab cannot be pulled over to another by a second attach.
  EXPECT_EQ(t.call("attach_order_to_guest_tab", {{"tabId", other}, {"orderId", order}}), "billAttachOrderFailed");
  EXPECT_EQ(t.call("rename_guest_tab", {{"tabId", tab}, {"name", " Party "}}, &ok), Json());

  detail = t.call("get_guest_tab", {{"tabId", tab}});
  EXPECT_EQ(detail["summary"]["name"], "Party");
  // 2 x 250 = 500. Nothing has been paid yet, so the whole sum is also what remains.
  EXPECT_EQ(detail["summary"]["orders_minor"], 500);
  EXPECT_EQ(detail["summary"]["remaining_minor"], 500);
  ASSERT_EQ(detail["items"].size(), 1u);
  EXPECT_EQ(detail["items"][0]["kind"], "Order");
  EXPECT_EQ(t.call("get_guest_tab", {{"tabId", 999}}), "billNotFound");
  EXPECT_EQ(t.call("list_guest_tabs", Json::object()).size(), 2u);
  EXPECT_EQ(t.call("get_open_guest_tab_count", Json::object()), 2);

  {
    auto c = t.state->db->get_conn();
    // closed_at gets the known value 100 so that the time window of the count below can be tested
    // exactly at its edge.
    ASSERT_TRUE(c->exec("UPDATE guest_tabs SET status = 'closed', closed_at = 100 WHERE id = ?1", other));
  }
  EXPECT_EQ(t.call("rename_guest_tab", {{"tabId", other}, {"name", "x"}}), "billNotOpen");
  // since and until both equal the closing time and the tab is still counted, so both ends belong
  // to the range.
  EXPECT_EQ(t.call("get_closed_guest_tab_count", {{"since", 100}, {"until", 100}}), 1);

  // Open tabs need bit 0x1; the history 0x80 besides.
  auto const viewer = t.add_role("Tab viewer", [](gen::CashierRole& r) { r.bill_mask = 0x1000 | 0x1; });
  t.sign_in(t.add_cashier("viewer", rt::Role{viewer}));
  // With no filter just the open tab is listed; the one closed above is left out. This is why the
  // viewing bit alone is enough.
  EXPECT_EQ(t.call("list_guest_tabs", Json::object()).size(), 1u);
  // The filter "All" would include closed tabs, so it counts as reading the history.
  EXPECT_EQ(t.call("list_guest_tabs", {{"filter", "All"}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("get_closed_guest_tab_count", Json::object()), "cashierPermissionDenied");
  EXPECT_EQ(t.call("create_guest_tab", {{"input", {{"name", "x"}}}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("rename_guest_tab", {{"tabId", tab}, {"name", "x"}}), "cashierPermissionDenied");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);
}


// A tab holding one order of `qty` toasts (250 each); its id.
std::int64_t tab_with_order(Till& t, char const* name, double qty) {
  // Creates the tab and puts an order on it by the mac key, not by a separate attach. Four toasts
  // thus give a tab of 1000.
  bool ok = false;
  auto const tab = t.call("create_guest_tab", {{"input", {{"name", name}}}}, &ok);
  EXPECT_TRUE(ok) << tab;
  auto const order = t.new_order({{"mac", "tab:" + std::to_string(tab.get<std::int64_t>())}});
  EXPECT_TRUE(t.call("add_order_item", {{"item", t.item(order, qty, t.product)}}, &ok).is_object());
  return tab.get<std::int64_t>();
}

// The tab's payments in the ledger, refunds negative.
std::int64_t tab_ledger_total(Till& t, std::int64_t tab) {
  // Payments on a tab carry the key "tab:<id>" in mac, which is how its rows are found. COALESCE
  // makes a tab without any payment count as 0 and not as NULL.
  return t.scalar("SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END), 0) "
                  "FROM transactions WHERE transaction_type = 'tabs' AND deleted = 0 AND mac = 'tab:" +
                  std::to_string(tab) + "'");
}

// Pays a tab of 1000 in two parts, 300 and then 700, and checks after each that tab, orders,
// ledger and logs agree.
TEST(OrderCommands, SettlingAGuestTabPaysItOnce) {
  Till t;
  auto const tab = tab_with_order(t, "Party", 4);  // 1000
  auto const id = std::to_string(tab);
  Json discounted = cash(100);
  discounted["discount_amount"] = 1;
  struct Refusal {
    char const* name;
    Json args;
    char const* error;
  };
  // The tab still owes 1000, so 1001 is too much, and a screen showing 1200 is out of date. With
  // keepOpen and no tx there is no amount to take, which is refused as an invalid amount.
  Refusal const refusals[] = {
      {"the screen showed another total", {{"tabId", tab}, {"tx", cash(1000)}, {"expectedRemaining", 1200}},
       "billTotalChanged"},
      {"more than is owed", {{"tabId", tab}, {"tx", cash(1001)}}, "invalidAmount"},
      {"a part payment of nothing", {{"tabId", tab}, {"keepOpen", true}}, "invalidAmount"},
      {"a discount on the draft", {{"tabId", tab}, {"tx", discounted}}, "billDiscountUnsupported"},
      {"no such tab", {{"tabId", 999}, {"tx", cash(1)}}, "billNotFound"},
  };
  for (auto const& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t.call("settle_guest_tab", r.args), r.error);
  }
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);

  // A part payment leaves the tab and its order open.
  bool ok = false;
  // keepOpen marks the payment as a part payment: 300 is collected, the tab stays open and 700
  // remains.
  auto part = t.call("settle_guest_tab",
                     {{"tabId", tab}, {"tx", cash(300)}, {"keepOpen", true}, {"expectedRemaining", 1000}}, &ok);
  ASSERT_TRUE(ok) << part;
  // SQLite gives 1 for a true condition, so one query checks the status and the collected sum
  // together.
  EXPECT_EQ(t.scalar("SELECT status = 'open' AND collected_minor = 300 FROM guest_tabs WHERE id = " + id), 1);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'open' AND tab_id = " + id), 1);
  // 700 is exactly what is owed, but the screen still believes in 1000. The refusal keeps a
  // cashier who has not seen the first payment from taking more money on an old view.
  EXPECT_EQ(t.call("settle_guest_tab",
                   {{"tabId", tab}, {"tx", cash(700)}, {"keepOpen", true}, {"expectedRemaining", 1000}}),
            "billTotalChanged");

  // The rest closes it and its orders; the ledger holds the bill, once.
  auto rest = t.call("settle_guest_tab", {{"tabId", tab}, {"tx", cash(700)}, {"expectedRemaining", 700}}, &ok);
  ASSERT_TRUE(ok) << rest;
  EXPECT_EQ(rest["fiscal_receipt_printing"], false);
  EXPECT_EQ(t.scalar("SELECT status = 'closed' AND written_off_minor = 0 FROM guest_tabs WHERE id = " + id), 1);
  // The orders on the tab are closed along with it; no separate close_order is needed, and for an
  // order on a tab that command is refused.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'closed' AND tab_id = " + id), 1);
  // The sale is booked on the tab and not again per order, or the ledger would hold the goods
  // twice.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders'"), 0);
  EXPECT_EQ(tab_ledger_total(t, tab), 1000);
  // Both payments, the part and the rest, carry the tab's key in the note and its name as the
  // label.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE note = 'tab:" + id + "' AND device_label = 'Party'"),
            2);
  // Unlike a repeated close_order, a further settle of a closed tab is an error, since it would
  // bring new money.
  EXPECT_EQ(t.call("settle_guest_tab", {{"tabId", tab}, {"tx", cash(1)}}), "billNotOpen");
  // The tab was paid in full, so no write-off may appear in the audit log.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'guestBillWrittenOff'"), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'guestBillClosed'"), 1);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'guestBillPartiallyPaid'"), 1);
}

// Closing a tab of 1000 for 800 waives 200. The test checks who may do that and that the waived
// sum is recorded without entering the ledger.
TEST(OrderCommands, ClosingAGuestTabForLessWritesTheRestOff) {
  Till t;
  auto const tab = tab_with_order(t, "   ", 4);  // 1000, no name
  auto const id = std::to_string(tab);
  Json noted = cash(800);
  noted["note"] = "table 4";

  auto const clerk = t.add_role("Tab clerk", [](gen::CashierRole& r) { r.bill_mask = 0x1000 | 0x1 | 0x10; });
  auto const boss = t.boss;
  // The clerk's bit 0x10 lets the settle get as far as the write-off check, but gives no right to
  // waive money.
  t.sign_in(t.add_cashier("clerk", rt::Role{clerk}));
  // Without keepOpen the tab would close with 200 unpaid, and that needs the right to cancel
  // bills.
  EXPECT_EQ(t.call("settle_guest_tab", {{"tabId", tab}, {"tx", noted}}), "billCancelPermissionRequired");
  // Keeping the tab open waives nothing, but a part payment needs a right that this role does not
  // have either.
  EXPECT_EQ(t.call("settle_guest_tab", {{"tabId", tab}, {"tx", cash(300)}, {"keepOpen", true}}),
            "cashierPermissionDenied");
  t.sign_in(boss);

  bool ok = false;
  // The same payment that the clerk was refused is accepted from an admin: 1000 - 800 = 200 is
  // written off.
  auto const closed = t.call("settle_guest_tab", {{"tabId", tab}, {"tx", noted}, {"expectedRemaining", 1000}}, &ok);
  ASSERT_TRUE(ok) << closed;
  EXPECT_EQ(t.scalar("SELECT written_off_minor FROM guest_tabs WHERE id = " + id), 200);
  EXPECT_EQ(tab_ledger_total(t, tab), 800);
  // The cashier's own note is kept behind the tab's key. As the tab's name is blank, the label
  // must be NULL and not a text of spaces.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE note = 'tab:" + id +
                     " table 4' AND device_label IS NULL AND mac = 'tab:" + id + "'"),
            1);
  // Compares the whole JSON text, so the key order and the lack of spaces count as well.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'guestBillWrittenOff' AND after_value = "
                     "'{\"collected_minor\":800,\"written_off_minor\":200}'"),
            1);
}

// Cancels an unpaid tab of 500 with a stated reason. The value is booked and reversed so that the
// ledger shows the event with a sum of zero.
TEST(OrderCommands, CancellingAGuestTabBooksAndReversesItsValue) {
  Till t;
  auto const tab = tab_with_order(t, "Gone", 2);  // 500
  auto const id = std::to_string(tab);
  struct Refusal {
    char const* reason;
    // A null note stands for a call without the argument; see the loop below.
    Json note;
    char const* error;
  };
  // Reason codes must match exactly, including lower case: "Comp" is refused while "comp" gets
  // past this check further down. The code "other" says nothing by itself, so it needs a note that
  // is more than spaces.
  Refusal const refusals[] = {
      {"Comp", nullptr, "billCancelReasonInvalid"},
      {"lost", nullptr, "billCancelReasonInvalid"},
      {"other", "   ", "billCancelReasonNoteRequired"},
  };
  for (auto const& r : refusals) {
    SCOPED_TRACE(r.reason);
    Json args{{"tabId", tab}, {"reasonCode", r.reason}};
    if (!r.note.is_null()) args["note"] = r.note;
    EXPECT_EQ(t.call("cancel_guest_tab", args), r.error);
  }

  bool ok = false;
  // The double quotes inside the note are there to see how they end up in the log line, where the
  // note itself stands in double quotes.
  EXPECT_EQ(t.call("cancel_guest_tab", {{"tabId", tab}, {"reasonCode", "other"}, {"note", "said \"no\""}}, &ok),
            Json());
  ASSERT_TRUE(ok);
  EXPECT_EQ(t.scalar("SELECT status = 'cancelled' AND written_off_minor = 500 FROM guest_tabs WHERE id = " + id), 1);
  // The orders on the tab end as closed even though the tab is cancelled.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'closed' AND tab_id = " + id), 1);
  // A sale of the tab's value and its reversal: nothing reaches the till.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'tabs' AND gross_amount = 500"), 2);
  // The sale counts + 500 and its reversal - 500, so the tab adds up to 0.
  EXPECT_EQ(tab_ledger_total(t, tab), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM audit_log WHERE action IN ('guestBillCancelled', 'guestBillWrittenOff')"),
            2);
  // In SQL two single quotes stand for one, so the stored text is reason=other note="said 'no'".
  // The note's double quotes became single ones and cannot end the quoted part early.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'guestBillCancelled' AND message = "
                     "'reason=other note=\"said ''no''\"'"),
            1);
  EXPECT_EQ(t.call("cancel_guest_tab", {{"tabId", tab}, {"reasonCode", "comp"}}), "billNotOpen");

  // A tab with money taken on it is settled, not cancelled.
  auto const paid = tab_with_order(t, "Paid", 2);
  ASSERT_TRUE(t.call("settle_guest_tab", {{"tabId", paid}, {"tx", cash(100)}, {"keepOpen", true}}, &ok).is_object());
  // The collected 100 is in the ledger, so cancelling is refused and the payment stays as it was,
  // as the last check confirms.
  EXPECT_EQ(t.call("cancel_guest_tab", {{"tabId", paid}, {"reasonCode", "comp"}}), "billCancelAfterCollection");
  EXPECT_EQ(tab_ledger_total(t, paid), 100);
}


TEST(OrderCommands, HeldBaskets) {
  Till t;
  // A basket holds catalogue products only: products 1 to 500.
  {
    auto c = t.state->db->get_conn();
    // Starts at 2 because the Till's own product already holds id 1. With it the ids 1 to 500 are
    // all valid for the baskets below.
    ASSERT_TRUE(c->exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                        "INSERT INTO products (id, name, category, unit, in_stock, sale_price) "
                        "SELECT i, 'Item ' || i, 'Food', 'pcs', 0, 100 FROM n"));
  }
  // Builds n lines for the products 1 to n, all with the same quantity, so that a case can exceed
  // one limit at a time.
  auto lines = [](std::size_t n, std::int64_t qty) {
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i) out.push_back({{"product_id", static_cast<std::int64_t>(i + 1)}, {"qty", qty}});
    return out;
  };
  struct Case {
    char const* name;
    Json lines;
    char const* error;  // empty: saved
  };
  // The pairs stand on either side of a limit: 500 lines and a quantity of 9999 are still allowed,
  // and the smallest quantity is 1.
  Case const cases[] = {
      {"500 lines", lines(500, 1), ""},        {"501 lines", lines(501, 1), "invalidBasket"},
      {"qty 9999", lines(1, 9999), ""},        {"qty 10000", lines(1, 10000), "invalidBasket"},
      {"qty 0", lines(1, 0), "invalidBasket"}, {"negative qty", lines(1, -1), "invalidBasket"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    bool ok = false;
    auto const r = t.call("save_held_basket", {{"lines", k.lines}}, &ok);
    // An empty error text begins with the terminating zero, so this is false for the cases that
    // must be saved.
    if (*k.error) {
      EXPECT_EQ(r, k.error);
    } else {
      EXPECT_TRUE(ok) << r;
      EXPECT_EQ(r["lines"].size(), k.lines.size());
    }
  }
  // Just the basket of 500 lines and the one with quantity 9999 were stored.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM cash_held_baskets"), 2);
  bool ok = false;
  // Quantities in a basket are whole numbers, while order lines may be fractional.
  EXPECT_TRUE(t.call("save_held_basket", {{"lines", {{{"product_id", 1}, {"qty", 2.5}}}}}, &ok).is_string());
  EXPECT_FALSE(ok);

  // Labels are trimmed and cut by characters; a blank one is none.
  auto const label = std::string("  ") + std::string(39, 'a') + "é" + "bcdef";
  auto const saved = t.call("save_held_basket", {{"label", label}, {"lines", lines(2, 3)}}, &ok);
  ASSERT_TRUE(ok) << saved;
  // The label is trimmed first and then cut to 40 characters: 39 letters and the é. The é takes
  // two bytes in UTF-8, so a cut at 40 bytes would have split it.
  EXPECT_EQ(saved["label"], std::string(39, 'a') + "é");
  EXPECT_EQ(saved["cashier_id"], t.boss);
  auto const id = saved["id"].get<std::int64_t>();
  // Compares the stored text exactly, and so fixes the key names, their order and the compact
  // form.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM cash_held_baskets WHERE lines_json = "
                     "'[{\"product_id\":1,\"qty\":3},{\"product_id\":2,\"qty\":3}]'"),
            1);

  // Another cashier's save keeps the first cashier.
  t.sign_in(t.other);
  // Passing an id replaces the basket instead of adding one: it gets the new lines and loses its
  // label, as the new one is blank.
  auto const again = t.call("save_held_basket", {{"id", id}, {"label", "   "}, {"lines", lines(1, 1)}}, &ok);
  ASSERT_TRUE(ok) << again;
  EXPECT_TRUE(again["label"].is_null());
  EXPECT_EQ(again["cashier_id"], t.boss);
  EXPECT_EQ(t.call("save_held_basket", {{"id", 999}, {"lines", lines(1, 1)}}), "basketNotFound");
  // Two baskets from the cases and one saved with a label. The save with an id did not add a
  // fourth.
  EXPECT_EQ(t.call("list_held_baskets", Json::object()).size(), 3u);
  EXPECT_EQ(t.call("delete_held_basket", {{"id", id}}, &ok), Json());
  // Deleting a basket that is already gone succeeds as well, so two tills may clear the same one.
  EXPECT_EQ(t.call("delete_held_basket", {{"id", id}}, &ok), Json());
  EXPECT_TRUE(ok);
  EXPECT_EQ(t.call("list_held_baskets", Json::object()).size(), 2u);
  // A stored list that does not read as lines shows as an empty basket.
  {
    auto c = t.state->db->get_conn();
    // Without a WHERE clause this damages both remaining baskets, so the check on the first entry
    // does not depend on the order of the list.
    ASSERT_TRUE(c->exec("UPDATE cash_held_baskets SET lines_json = 'not json'"));
  }
  auto const listed = t.call("list_held_baskets", Json::object());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0]["lines"].empty());

  auto const viewer = t.add_role("No till", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  t.sign_in(t.add_cashier("viewer", rt::Role{viewer}));
  EXPECT_EQ(t.call("list_held_baskets", Json::object()), "cashierPermissionDenied");
}


// Cancels orders in each of the states that are treated differently: open, handed over, paid in
// cash and settled on account. The stock is followed through all of them.
TEST(OrderCommands, CancellingOrdersGivesEverythingBack) {
  Till t;
  bool ok = false;
  auto const open = t.new_order();
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(open, 2, t.product)}}, &ok).is_object());
  EXPECT_DOUBLE_EQ(t.stock(), 8);
  auto const cancelled = t.call("cancel_order", {{"id", open}}, &ok);
  ASSERT_TRUE(ok) << cancelled;
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_DOUBLE_EQ(t.stock(), 10);
  // Again: still cancelled, nothing moves twice.
  EXPECT_EQ(t.call("cancel_order", {{"id", open}}, &ok)["status"], "cancelled");
  // The second cancel succeeds too, but the 2 pieces are returned once; a second return would give
  // 12.
  EXPECT_DOUBLE_EQ(t.stock(), 10);

  // A handed-over order is voided only on purpose.
  auto const handed = t.new_order();
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(handed, 1, t.product)}}, &ok).is_object());
  {
    auto c = t.state->db->get_conn();
    // Marks the order as handed over directly in the table. It is still open by its status, so the
    // delivery time alone blocks the plain cancel.
    ASSERT_TRUE(c->exec("UPDATE orders SET delivered_at = 5 WHERE id = ?1", handed));
  }
  EXPECT_EQ(t.call("cancel_order", {{"id", handed}}), "orderNotOpen:delivered");
  // Clears the delivery time, which is why it is set again below before the deliberate void is
  // tried.
  auto const unmarked = t.call("unmark_order_delivered", {{"id", handed}}, &ok);
  ASSERT_TRUE(ok) << unmarked;
  EXPECT_TRUE(unmarked["delivered_at"].is_null());
  {
    auto c = t.state->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE orders SET delivered_at = 5 WHERE id = ?1", handed));
  }
  // voidDelivered is the explicit consent to cancel goods already handed out. It leaves its own
  // log entry, and the piece goes back into stock.
  EXPECT_EQ(t.call("cancel_order", {{"id", handed}, {"voidDelivered", true}}, &ok)["status"], "cancelled");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'orderVoidedAfterDelivery'"), 1);
  EXPECT_DOUBLE_EQ(t.stock(), 10);

  // Paid in cash at the till: not cancellable here.
  auto const cash_paid = t.new_order();
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(cash_paid, 1, t.product)}}, &ok).is_object());
  ASSERT_TRUE(t.call("close_order", {{"id", cash_paid}, {"tx", cash(250)}}, &ok).is_object());
  // Money taken in cash is not returned by this command, so the sale stands and its piece stays
  // out of the stock.
  EXPECT_EQ(t.call("cancel_order", {{"id", cash_paid}}), "orderNotOpen:closed");
  EXPECT_EQ(t.call("unmark_order_delivered", {{"id", cash_paid}}), "orderNotOpen:closed");

  // Settled on a member's account: refunded once, stock back.
  auto const on_account = t.new_order();
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(on_account, 1, t.product)}}, &ok).is_object());
  {
    auto c = t.state->db->get_conn();
    // Builds the settled state by hand: a closed order with a ledger row paid by 'on_account'.
    // That payment method is what sets this order apart from the cash sale above, which may not be
    // cancelled.
    ASSERT_TRUE(c->exec("UPDATE orders SET status = 'closed' WHERE id = ?1", on_account));
    ASSERT_TRUE(c->exec("INSERT INTO transactions (transaction_type, order_id, payment_method, base_amount, "
                        "vat_amount, gross_amount, net_amount, currency) VALUES ('orders', ?1, 'on_account', 250, 0, "
                        "250, 250, '$')",
                        on_account));
  }
  auto const refunded = t.call("cancel_order", {{"id", on_account}}, &ok);
  ASSERT_TRUE(ok) << refunded;
  EXPECT_EQ(refunded["status"], "cancelled");
  // 250 - 250 = 0. The fallback of -1 keeps an order without any rows from looking like a balanced
  // one.
  EXPECT_EQ(t.scalar("SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END), -1) "
                     "FROM transactions WHERE order_id = " + std::to_string(on_account)),
            0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND note = 'order:" +
                     std::to_string(on_account) + " member wallet sale cancelled'"),
            1);
  EXPECT_EQ(t.call("cancel_order", {{"id", on_account}}, &ok)["status"], "cancelled");
  // The repeated cancel finds the order already cancelled and books no second refund.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE is_refund = 1"), 1);
  EXPECT_DOUBLE_EQ(t.stock(), 9);  // only the cash sale keeps its toast
  EXPECT_EQ(t.call("cancel_order", {{"id", 999}}), "orderNotFound");
}


// The answers of several commands dispatched together, before any answers.
std::vector<vz_test::CommandAnswer> at_once(Till& t, char const* name, std::vector<Json> const& calls) {
  // Created at full size and not resized later, because the replies below keep pointers to its
  // elements.
  std::vector<std::promise<vz_test::CommandAnswer>> promises(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    VeradAzud::dispatch::UiCommandCall c;
    c.name = name;
    c.body = calls[i];
    // The reply may run after this loop has moved on, so it holds the address of its own promise
    // and no reference to a loop variable.
    auto* p = &promises[i];
    c.reply = VeradAzud::dispatch::Reply(name, [p](bool success, std::string text) {
      p->set_value({success, Json::parse(text)});
    });
    // All calls are handed over before any answer is awaited, so that they can overlap.
    EXPECT_TRUE(t.dispatcher.dispatch(c));
  }
  std::vector<vz_test::CommandAnswer> out;
  // Blocks until the answer has arrived. The answers come out in the order of the calls, whichever
  // finished first, and the promises stay alive until all of them have been set.
  for (auto& p : promises) out.push_back(p.get_future().get());
  return out;
}

TEST(OrderCommands, SecondRequestsAtOnceBookNothingTwice) {
  Till t;
  // Two closes of one order: one row.
  auto const order = t.new_order();
  bool ok = false;
  ASSERT_TRUE(t.call("add_order_item", {{"item", t.item(order, 1, t.product)}}, &ok).is_object());
  auto const closes = at_once(t, "close_order",
                              {Json{{"id", order}, {"tx", cash(250)}}, Json{{"id", order}, {"tx", cash(250)}}});
  // Both succeed, because closing an already closed order answers with that order. The proof
  // against double booking is the single row below.
  for (auto const& a : closes) EXPECT_TRUE(a.ok) << a.value;
  auto const sales = sales_of(t, order);
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].gross, 250);

  // Two settles of one tab: one closes it, the other finds it closed.
  auto const tab = tab_with_order(t, "Race", 2);  // 500
  auto const settles = at_once(t, "settle_guest_tab",
                               {Json{{"tabId", tab}, {"tx", cash(500)}}, Json{{"tabId", tab}, {"tx", cash(500)}}});
  int closed = 0;
  // Which of the two calls wins is not fixed, so the test counts the successes and accepts just
  // one kind of error from the other.
  for (auto const& a : settles) {
    if (a.ok) ++closed;
    else EXPECT_EQ(a.value, "billNotOpen");
  }
  EXPECT_EQ(closed, 1);
  // The ledger holds one payment of 500; had both settles been booked it would be 1000.
  EXPECT_EQ(tab_ledger_total(t, tab), 500);
}

}  // namespace
