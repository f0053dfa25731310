// The catalogue, stock and purchasing commands end to end through the
// dispatcher, on a real database file: products and their rights and audit,
// stock adjustments and their log, supplier receipts, payments within what
// is owed (read back from the till's expected cash), movements and suppliers.

#include <gtest/gtest.h>

#include <set>

#include "money_app_support.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

// Builds the product body the commands take. The id key is left out for a new product and given
// for an update. in_stock is 0 because add_product takes the first stock from its separate
// openingStock argument.
Json product(std::string name, std::int64_t price, std::optional<std::uint32_t> id = std::nullopt) {
  Json p{{"in_stock", 0}, {"name", std::move(name)}, {"category", "Drinks"}, {"unit", "pcs"},
         {"sale_price", price}, {"vat", 18}, {"description", ""}};
  if (id) p["id"] = *id;
  return p;
}

// A MoneyApp with an administrator already signed in, so a test meets no rights check until it
// signs in someone else. Tests that do so use boss to come back.
struct Shop : MoneyApp {
  Shop() {
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
  }
  // Adds a product and returns its id.
  std::uint32_t add(std::string const& name, std::int64_t price, bool track = true, double opening = 0) {
    bool ok = false;
    auto r = call("add_product",
                  {{"p", product(name, price)}, {"minStock", 0}, {"trackStock", track}, {"openingStock", opening}},
                  &ok);
    EXPECT_TRUE(ok) << r;
    // The id is read back from the table by name. The name goes into the SQL as it is, so it must
    // hold no quote and must match the stored spelling.
    return static_cast<std::uint32_t>(count(("SELECT id FROM products WHERE name = '" + name + "'").c_str()));
  }
  std::string boss;
};

// Reads the column straight from the table, so the result does not depend on a command or on the
// rights of whoever is signed in. The product must exist, as the row is read without another
// check.
double in_stock(MoneyApp& m, std::uint32_t id) {
  auto c = m.state->db->get_conn();
  auto st = c->prepare("SELECT in_stock FROM products WHERE id = ?1");
  st->bind(1, static_cast<std::int64_t>(id));
  EXPECT_TRUE(*st->step());
  return st->real(0);
}

// A receipt line names its product instead of giving an id. Saving matches the name without regard
// to case, so "cola" raises the stock of Cola, and makes a new product when no product has the
// name. VAT and discount are percentages.
Json line(std::string name, double qty, std::int64_t price, double vat = 0, double discount = 0) {
  return Json{{"name", std::move(name)}, {"unit", "pcs"}, {"quantity", qty}, {"unit_price", price},
              {"vat_rate", vat}, {"discount_rate", discount}};
}

// Without a supplier the key is left out altogether. That matters because number and supplier
// together identify a receipt: A-1 of a supplier is not found when asked for without one.
Json receipt(std::string invoice, std::optional<std::uint32_t> supplier, Json lines) {
  Json r{{"invoice_no", std::move(invoice)}, {"currency", "TRY"}, {"lines", std::move(lines)}};
  if (supplier) r["supplier_id"] = *supplier;
  return r;
}

// Uses MoneyApp and not Shop because the first call has to come while nobody is signed in. The
// calls then go on as a reader with few rights and end as the administrator.
TEST(ProductCommands, RightsOpeningStockHistoryAndPriceAudit) {
  MoneyApp m;
  // Bit 0x1 of the payment mask is enough to list products but not to add one, as the reader's
  // calls below show.
  auto const reader = m.add_role("Reader", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  auto const r1 = m.add_cashier("reader", rt::Role{reader});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  Json const add_cola{{"p", product("Cola", 150)}, {"minStock", 2}, {"trackStock", true}, {"openingStock", 12}};

  EXPECT_EQ(m.call("get_products", {{"includeInactive", false}}), "cashierRequired");
  m.sign_in(r1);
  bool ok = false;
  EXPECT_EQ(m.call("get_products", {{"includeInactive", false}}, &ok), Json::array());
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.call("add_product", add_cola), "cashierPermissionDenied");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM products"), 0);

  m.sign_in(boss);
  EXPECT_EQ(m.call("add_product", add_cola), true);
  auto const cola = static_cast<std::uint32_t>(m.count("SELECT id FROM products WHERE name = 'Cola'"));
  EXPECT_EQ(in_stock(m, cola), 12);
  // Opening stock is booked as an adjustment from 0, so the log explains the level from the start:
  // change 12, level after it 12, under the signed-in administrator's id.
  EXPECT_EQ(m.count(("SELECT COUNT(*) FROM product_stock_log WHERE product_id = " + std::to_string(cola) +
                     " AND reason = 'adjustment' AND qty_change = 12 AND stock_after = 12 AND cashier_id = '" + boss +
                     "'").c_str()),
            1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM product_stock_log"), 1);
  // Names are compared trimmed and without regard to case, so "  cola " collides with Cola.
  auto cola_lower = add_cola;
  cola_lower["p"]["name"] = "  cola ";
  EXPECT_EQ(m.call("add_product", cola_lower), "productNameExists");
  // The opening stock left a movement, which is enough history to refuse the deletion. Toast
  // further down has no movement and can be deleted.
  EXPECT_EQ(m.call("delete_product", {{"id", cola}}), "productHasHistory");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM audit_log WHERE action = 'product.delete'"), 0);

  // Untracked: no stock, no movement, and it can go.
  EXPECT_EQ(m.call("add_product", {{"p", product("Toast", 300)}, {"minStock", 0}, {"trackStock", false},
                                   {"openingStock", 12}}),
            true);
  auto const toast = static_cast<std::uint32_t>(m.count("SELECT id FROM products WHERE name = 'Toast'"));
  EXPECT_EQ(in_stock(m, toast), 0);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM product_stock_log"), 1);
  EXPECT_EQ(m.call("delete_product", {{"id", toast}}), true);
  // The audit value is compared as text, so the order of the keys and the absence of spaces are
  // part of what is checked.
  EXPECT_EQ(m.count(("SELECT COUNT(*) FROM audit_log WHERE action = 'product.delete' AND before_value = "
                     "'{\"id\":" + std::to_string(toast) + ",\"name\":\"Toast\",\"sale_price\":300}'")
                        .c_str()),
            1);

  // A rename alone is not audited; a price change is, and the window's stale
  // stock figure is never written.
  ASSERT_EQ(m.call("adjust_product_stock",
                   {{"productId", cola}, {"qtyChange", -2}, {"reason", "waste"}}),
            10);
  // The stock is now 12 - 2 = 10. The body sends 99, so a write of that figure would show in the
  // checks below.
  auto stale = product("Cola Zero", 150, cola);
  stale["in_stock"] = 99;
  EXPECT_EQ(m.call("update_product", {{"p", stale}, {"minStock", 1}, {"trackStock", true}}), true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM audit_log WHERE action = 'product.price_change'"), 0);
  EXPECT_EQ(in_stock(m, cola), 10);
  stale["sale_price"] = 175;
  EXPECT_EQ(m.call("update_product", {{"p", stale}, {"minStock", 1}, {"trackStock", true}}), true);
  // The rename was stored by the update before, so both values carry the new name and differ in
  // the price alone, 150 against 175.
  EXPECT_EQ(m.count(("SELECT COUNT(*) FROM audit_log WHERE action = 'product.price_change' AND target_type = "
                     "'product' AND target_id = '" + std::to_string(cola) + "' AND before_value = '{\"id\":" +
                     std::to_string(cola) + ",\"name\":\"Cola Zero\",\"sale_price\":150}' AND after_value = '{\"id\":" +
                     std::to_string(cola) + ",\"name\":\"Cola Zero\",\"sale_price\":175}'")
                        .c_str()),
            1);
  EXPECT_EQ(in_stock(m, cola), 10);
  EXPECT_EQ(m.count("SELECT sale_price FROM products WHERE name = 'Cola Zero'"), 175);

  // Deactivated products leave the station list but not the full one.
  EXPECT_EQ(m.call("set_product_active", {{"id", cola}, {"active", false}}), true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM audit_log WHERE action = 'product.deactivate'"), 1);
  EXPECT_EQ(m.call("get_products", {{"includeInactive", false}}), Json::array());
  EXPECT_EQ(m.call("get_products", {{"includeInactive", true}}).size(), 1u);
  EXPECT_EQ(m.call("set_product_sold_out", {{"id", cola}, {"soldOut", true}}), true);
  // The minimum is 1 and not the 2 given on adding, because the updates sent 1. The inactive
  // product is still listed, and its cost is null as none was given.
  EXPECT_EQ(m.call("get_product_stock_meta"),
            Json::parse("[{\"product_id\":" + std::to_string(cola) +
                        ",\"min_stock\":1.0,\"cost_price\":null,\"track_stock\":true,\"sold_out\":true}]"));

  // Ids out of range or fractional fail in decoding, before anything runs.
  for (Json const bad : {Json(-1), Json(4294967296LL), Json(1.5)}) {
    // 4294967296 is one more than a 32-bit unsigned id can hold. Cut down to 32 bits it would
    // become 0 and end in a lookup that finds nothing, so that answer is ruled out here.
    auto const r = m.call("get_product_by_id", {{"id", bad}}, &ok);
    EXPECT_FALSE(ok) << bad;
    EXPECT_NE(r, "Product not found");
  }
  EXPECT_EQ(m.call("get_product_by_id", {{"id", 4242}}), "Product not found");
}

TEST(ProductCommands, CategoriesInStoredOrderAndUnits) {
  Shop s;
  // Products are added untracked and without stock, since category and unit are all that counts
  // here. The name hides the add of Shop, which has a fixed category and unit.
  auto add = [&](std::string name, std::string category, std::string unit) {
    auto p = product(name, 10);
    p["category"] = category;
    p["unit"] = unit;
    EXPECT_EQ(s.call("add_product", {{"p", p}, {"minStock", 0}, {"trackStock", false}, {"openingStock", 0}}), true);
  };
  add("a", "Drinks", "pcs");
  add("b", "drinks", "kg");
  add("c", "snacks", "pcs");
  add("d", "Apps", "");
  add("e", "", "pcs");
  // Names are trimmed, blanks are skipped without using up a position, and a repeated name takes
  // its last position but keeps its first spelling. So Snacks gets 0, Drinks 1, and then "snacks"
  // moves Snacks to 2.
  EXPECT_EQ(s.call("set_product_category_order", {{"names", {" Snacks ", "", "Drinks", "snacks"}}}), Json());
  EXPECT_EQ(s.count("SELECT sort_order FROM product_category_order WHERE name = 'Snacks'"), 2);
  EXPECT_EQ(s.count("SELECT sort_order FROM product_category_order WHERE name = 'Drinks'"), 1);
  std::vector<std::string> names;
  for (auto const& c : s.call("get_product_categories")) names.push_back(c["name"]);
  // Five products give four categories, because the blank one of "e" is not listed.
  ASSERT_EQ(names.size(), 4u);
  // Both spellings share the position stored for Drinks, so their order between themselves is left
  // open and they are compared as a set. Apps has no stored position and comes after those that
  // have one.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"Drinks", "drinks"}));
  EXPECT_EQ(names[2], "snacks");
  EXPECT_EQ(names[3], "Apps");
  // The blank unit of "d" is left out. The three for pcs are "a", "c" and "e", so a product
  // without a category still counts for its unit.
  EXPECT_EQ(s.call("get_product_units"), Json::parse(R"([{"name":"kg","count":1},{"name":"pcs","count":3}])"));
}

// Follows the number of log rows alongside the stock levels: each accepted change adds one row per
// product, and a refused one adds none. The counts build on each other, so a new adjustment in the
// middle shifts those after it.
TEST(StockCommands, AdjustmentsAreLoggedWithCleanReasonAndNote) {
  Shop s;
  auto const a = s.add("Apple", 100, true, 10);
  auto const b = s.add("Banana", 100, true, 5);
  auto const log_rows = [&] { return s.count("SELECT COUNT(*) FROM product_stock_log"); };
  ASSERT_EQ(log_rows(), 2);

  // 10 - 1.5 = 8.5, so fractions are allowed. The reason is trimmed before it is checked and
  // stored, and a note of blanks is stored as NULL.
  EXPECT_EQ(s.call("adjust_product_stock", {{"productId", a}, {"qtyChange", -1.5}, {"reason", " waste "},
                                            {"note", "   "}}),
            8.5);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'waste' AND note IS NULL AND "
                    "qty_change = -1.5 AND stock_after = 8.5 AND cashier_id IS NOT NULL"),
            1);
  struct Bad {
    Json args;
    std::string error;
  };
  // A sale cannot be booked by hand as an adjustment, and reasons are matched with their case:
  // "waste" passed above, "Waste" does not.
  for (auto const& k : std::vector<Bad>{
           {{{"productId", a}, {"qtyChange", 1}, {"reason", "sale"}}, "invalidReason"},
           {{{"productId", a}, {"qtyChange", 1}, {"reason", "Waste"}}, "invalidReason"},
           {{{"productId", 4242}, {"qtyChange", 1}, {"reason", "adjustment"}}, "productNotFound"}}) {
    EXPECT_EQ(s.call("adjust_product_stock", k.args), k.error) << k.args;
  }
  // A change that leaves a level no longer finite is refused and leaves no trace.
  ASSERT_EQ(s.call("adjust_product_stock", {{"productId", b}, {"qtyChange", 1.7e308}, {"reason", "adjustment"}}),
            5 + 1.7e308);
  // A double ends near 1.8e308. One step of 1.7e308 still fits, a second one would make the level
  // infinite.
  EXPECT_EQ(s.call("adjust_product_stock", {{"productId", b}, {"qtyChange", 1.7e308}, {"reason", "adjustment"}}),
            "invalidQtyChange");
  // The 5 was lost in rounding when the large number was added, so taking it away again leaves 0
  // and not 5. The expected value is written as the same sum to round in the same way.
  EXPECT_EQ(s.call("adjust_product_stock", {{"productId", b}, {"qtyChange", -1.7e308}, {"reason", "adjustment"}}),
            5 + 1.7e308 - 1.7e308);
  // Two opening stocks, one waste and the two accepted changes of Banana make five.
  EXPECT_EQ(log_rows(), 5);

  // The answer pairs each id with its new level in the order sent: 8.5 - 2 = 6.5 for Apple and 0 +
  // 3 = 3 for Banana.
  EXPECT_EQ(s.call("adjust_stock_bulk", {{"items", {{a, -2}, {b, 3}}}, {"reason", "adjustment"}}),
            Json::parse("[[" + std::to_string(a) + ",6.5],[" + std::to_string(b) + "," +
                        Json(5 + 1.7e308 - 1.7e308 + 3).dump() + "]]"));
  EXPECT_EQ(log_rows(), 7);
  // A bulk adjustment is all or nothing. The first two items are valid, yet the unknown third
  // leaves Apple at 6.5 and the log at seven rows.
  EXPECT_EQ(s.call("adjust_stock_bulk", {{"items", {{a, -2}, {b, 3}, {4242, 1}}}, {"reason", "adjustment"}}),
            "productNotFound");
  // The empty list is what gets reported, although "sale" is a reason the single adjustment
  // refuses.
  EXPECT_EQ(s.call("adjust_stock_bulk", {{"items", Json::array()}, {"reason", "sale"}}), "bulkAdjustEmpty");
  EXPECT_EQ(log_rows(), 7);
  EXPECT_EQ(in_stock(s, a), 6.5);

  // Thresholds: stock bit 0x8 only sets them; bit 0x4 is needed to adjust.
  auto const keeper = s.add_role("Keeper", [](gen::CashierRole& r) { r.stock_mask = 0x1000 | 0x1 | 0x8; });
  s.sign_in(s.add_cashier("keeper", rt::Role{keeper}));
  EXPECT_EQ(s.call("set_product_min_stock", {{"productId", a}, {"minStock", 4}}), true);
  // An unknown product answers false here, whereas adjusting one fails with productNotFound.
  EXPECT_EQ(s.call("set_product_min_stock", {{"productId", 4242}, {"minStock", 4}}), false);
  EXPECT_EQ(s.call("set_product_min_stock", {{"productId", a}, {"minStock", -0.5}}), "invalidMinStock");
  EXPECT_EQ(s.call("adjust_product_stock", {{"productId", a}, {"qtyChange", 1}, {"reason", "adjustment"}}),
            "cashierPermissionDenied");
  EXPECT_EQ(log_rows(), 7);
}

// Takes one receipt through saving, paying, correcting and the deletion of a payment. Each step
// starts from the amounts the last one left, so the steps cannot be reordered. The open shift
// makes cash payments visible in the expected balance.
TEST(PurchasingCommands, ReceiptsRaiseStockAndPaymentsStayWithinWhatIsOwed) {
  Shop s;
  bool ok = false;
  auto const shift = s.call("open_cash_register", {{"openingBalance", 10000}}, &ok)["id"].get<std::int64_t>();
  ASSERT_TRUE(ok);
  ASSERT_EQ(s.call("add_supplier", {{"supplier", {{"name", "  Acme  "}, {"active", true}, {"payment_term_days", 30}}}}),
            true);
  auto const acme = static_cast<std::uint32_t>(s.count("SELECT id FROM suppliers WHERE name = 'Acme'"));
  // Cola starts at 0 and is the one product of the receipt that exists beforehand. Chips and Donut
  // are made by saving it.
  auto const cola = s.add("Cola", 150);

  // Three lines of 2 × 1000 less 10 % plus 20 % VAT: 3 × 2160 = 6480.
  Json lines = {line("cola", 2, 1000, 20, 10), line("Chips", 2, 1000, 20, 10), line("Donut", 2, 1000, 20, 10)};
  // The answer is the number of lines saved. The invoice number is stored trimmed, which is why
  // the plain "A-1" below counts as used.
  EXPECT_EQ(s.call("save_inventory_receipt", {{"receipt", receipt(" A-1 ", acme, lines)}}), 3);
  EXPECT_EQ(s.call("save_inventory_receipt", {{"receipt", receipt("A-1", acme, lines)}}), "invoiceNoAlreadyUsed");
  EXPECT_EQ(in_stock(s, cola), 2);
  // Each of the three products went from 0 to 2, the two new ones included, and each movement is
  // tied to its inventory row.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'purchase' AND qty_change = 2 AND "
                    "stock_after = 2 AND inventory_id IS NOT NULL"),
            3);
  // A product made by a receipt gets sale price 0; the purchase price is not taken over.
  EXPECT_EQ(s.count("SELECT sale_price FROM products WHERE name = 'Chips'"), 0);
  auto listed = s.call("get_inventory_receipts", {{"limit", 10}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["invoice_no"], "A-1");
  EXPECT_EQ(listed[0]["total_minor"], 6480);
  EXPECT_EQ(listed[0]["outstanding_minor"], 6480);
  auto const expected_before = s.call("get_expected_cash_balance", {{"sessionId", shift}});
  ASSERT_EQ(expected_before, 10000);

  // Paid in cash within what is owed; never over.
  auto const first = s.call("record_inventory_payment", {{"invoiceNo", " A-1 "}, {"supplierId", acme},
                                                         {"amountMinor", 5000}, {"method", " cash "}},
                            &ok);
  ASSERT_TRUE(ok) << first;
  // The answer of the payment is its id, which the audit row names as its target. The method is
  // stored trimmed.
  EXPECT_EQ(s.count(("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier_payment_add' AND target_id = '" +
                     first.dump() + "' AND after_value = '{\"amount_minor\":5000,\"invoice_no\":\"A-1\",\"method\":"
                                    "\"cash\",\"supplier_id\":" + std::to_string(acme) + "}'")
                        .c_str()),
            1);
  // 6480 - 5000 leaves 1480, so 1481 is one too many. The payment of exactly 1480 further down is
  // accepted and brings the rest to 0.
  EXPECT_EQ(s.call("record_inventory_payment", {{"invoiceNo", "A-1"}, {"supplierId", acme}, {"amountMinor", 1481},
                                                {"method", "cash"}}),
            "paymentExceedsOutstanding");
  EXPECT_EQ(s.call("record_inventory_payment", {{"invoiceNo", "A-1"}, {"amountMinor", 1}, {"method", "cash"}}),
            "receiptNotFound");
  // The method is trimmed but matched with its case, so "Cash" is not taken for "cash".
  EXPECT_EQ(s.call("record_inventory_payment", {{"invoiceNo", "A-1"}, {"supplierId", acme}, {"amountMinor", 1},
                                                {"method", "Cash"}}),
            "invalidPaymentMethod");
  s.call("record_inventory_payment",
         {{"invoiceNo", "A-1"}, {"supplierId", acme}, {"amountMinor", 1480}, {"method", "cash"}}, &ok);
  ASSERT_TRUE(ok);
  listed = s.call("get_inventory_receipts", {{"limit", 10}});
  EXPECT_EQ(listed[0]["paid_minor"], 6480);
  EXPECT_EQ(listed[0]["outstanding_minor"], 0);
  EXPECT_EQ(s.call("get_expected_cash_balance", {{"sessionId", shift}}), 10000 - 6480);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier_payment_add'"), 2);

  // A correction may not fall below what was paid, and changes nothing when refused.
  Json smaller = {line("cola", 2, 1000, 20, 10), line("Chips", 2, 1000, 20, 10), line("Donut", 1, 1000, 20, 10)};
  // One Donut fewer makes 2160 + 2160 + 1080 = 5400, less than the 6480 already paid.
  EXPECT_EQ(s.call("update_inventory_receipt", {{"originalInvoiceNo", "A-1"}, {"originalSupplierId", acme},
                                                {"receipt", receipt("A-1", acme, smaller)}}),
            "receiptTotalBelowPaid");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM inventory"), 3);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'purchase'"), 3);
  EXPECT_EQ(in_stock(s, cola), 2);

  // A correction that changes the key takes the payments along and keeps
  // stock and log explained: the old purchase rows go, the new ones come.
  Json larger = {line("cola", 5, 1000, 20, 10), line("Chips", 2, 1000, 20, 10), line("Donut", 2, 1000, 20, 10)};
  // Five cola make 5 x 1080 = 5400, and with twice 2160 the new total is 9720, which covers the
  // 6480 paid. Had the total come out lower, the new number would be refused as above.
  EXPECT_EQ(s.call("update_inventory_receipt", {{"originalInvoiceNo", " A-1 "}, {"originalSupplierId", acme},
                                                {"receipt", receipt("A-2", acme, larger)}}),
            3);
  // The old 2 are taken back before the new 5 go in. Simply adding them would give 7, and the log
  // would hold six purchase rows instead of three.
  EXPECT_EQ(in_stock(s, cola), 5);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'purchase'"), 3);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM inventory_payments WHERE invoice_no = 'A-2'"), 2);
  listed = s.call("get_inventory_receipts", {{"limit", 10}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["invoice_no"], "A-2");
  // One unit costs 1000 less 10 % plus 20 % VAT, which is 1080. Nine units make 9720, of which
  // 3240 is still owed.
  EXPECT_EQ(listed[0]["total_minor"], 9 * 1080);
  EXPECT_EQ(listed[0]["paid_minor"], 6480);
  EXPECT_EQ(listed[0]["outstanding_minor"], 9 * 1080 - 6480);
  EXPECT_EQ(s.call("get_inventory_payments", {{"invoiceNo", " A-2 "}, {"supplierId", acme}}).size(), 2u);

  // A supplier with receipts is kept (deactivate instead).
  EXPECT_EQ(s.call("delete_supplier", {{"id", acme}}), "supplierHasReceipts");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM suppliers"), 1);
  ASSERT_EQ(s.call("add_supplier", {{"supplier", {{"name", "Empty"}, {"active", true}}}}), true);
  // Counts on the supplier added right after Acme getting the next id. This one has no receipts,
  // so it can be deleted.
  EXPECT_EQ(s.call("delete_supplier", {{"id", acme + 1}}), true);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM suppliers"), 1);

  // Deleting a payment lets the same amount be paid again.
  EXPECT_EQ(s.call("delete_inventory_payment", {{"paymentId", first}}), true);
  // The payment is gone, so the second call answers false and adds no audit row.
  EXPECT_EQ(s.call("delete_inventory_payment", {{"paymentId", first}}), false);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit_log WHERE action = 'supplier_payment_delete'"), 1);
  // The deleted 5000 is back in the till and the payment of 1480 remains, so 8520 is expected.
  EXPECT_EQ(s.call("get_expected_cash_balance", {{"sessionId", shift}}), 10000 - 1480);
}

TEST(PurchasingCommands, StockValueSkipsBlankPricedLines) {
  Shop s;
  EXPECT_EQ(s.call("save_inventory_receipt", {{"receipt", receipt("R-1", std::nullopt, {line("Tea", 1, 1000, 20, 10)})}}),
            1);
  EXPECT_EQ(s.call("save_inventory_receipt", {{"receipt", receipt("R-2", std::nullopt, {line("tea", 2, 0)})}}), 1);
  auto const rows = s.call("get_stock_rows");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Tea");
  EXPECT_EQ(rows[0]["in_stock"], 3.0);
  EXPECT_EQ(rows[0]["last_purchase_price"], 1000);
  // Three in stock at 1000 less 10 % make 3 x 900 = 2700, so VAT is left out. Counting the two
  // free ones into an average would give 900 in all. The last purchase price also skips them and
  // shows 1000, before the discount.
  EXPECT_EQ(rows[0]["stock_value_minor"], 2700);
  // A receipt without supplier is its own key: paying needs no supplier.
  EXPECT_EQ(s.call("record_inventory_payment", {{"invoiceNo", "R-2"}, {"amountMinor", 1}, {"method", "card"}}),
            "paymentExceedsOutstanding");
}

TEST(StockCommands, MovementPagesAreCappedAndChecked) {
  Shop s;
  auto const a = s.add("Apple", 100, true, 1);
  {
    auto c = s.state->db->get_conn();
    // The rows are written straight to the table for speed and number: 25005 of +1 and 25005 of
    // -1. With the opening stock of 1 the log holds 50011.
    ASSERT_TRUE(c->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50010) "
                        "INSERT INTO product_stock_log (product_id, qty_change, stock_after, reason) "
                        "SELECT ?1, CASE WHEN i % 2 = 0 THEN 1 ELSE -1 END, 0, 'adjustment' FROM n",
                        static_cast<std::int64_t>(a)));
  }
  Json filter{{"reasons", Json::array()}, {"limit", 80000}, {"offset", 0}};
  auto const page = s.call("get_movements_page", {{"filter", filter}});
  // The limit of 80000 is cut to 50000 rows, but the total and both sums cover every match: 25005
  // + 1 in and 25005 out, the latter given as a positive number.
  EXPECT_EQ(page["rows"].size(), 50000u);
  EXPECT_EQ(page["total"], 50011);
  EXPECT_EQ(page["sum_in"], 25005 + 1.0);
  EXPECT_EQ(page["sum_out"], 25005.0);
  struct Bad {
    Json change;
    std::string error;
  };
  // The last case has two faults and fixes the order of the checks: reasons come before the
  // direction.
  for (auto const& k : std::vector<Bad>{{{{"direction", ""}}, "invalidDirection"},
                                        {{{"reasons", {"Sale"}}}, "invalidReason"},
                                        {{{"reasons", {"Sale"}}, {"direction", "sideways"}}, "invalidReason"}}) {
    auto f = filter;
    // The change is merged into a copy of the valid filter, so nothing but the named fields can
    // cause the error.
    f.update(k.change);
    EXPECT_EQ(s.call("get_movements_page", {{"filter", f}}), k.error) << k.change;
  }
  bool ok = true;
  // This filter has no offset, which is an error and does not stand for 0.
  s.call("get_movements_page", {{"filter", {{"reasons", Json::array()}, {"limit", 1}}}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.call("get_product_movements", {{"productId", a}, {"limit", 3}}).size(), 3u);
}

}  // namespace

namespace {

// Checks after each call what is stored as well as what is answered, since a refused pair must
// leave the earlier codes as they were.
TEST(ProductCommands, SatCodesAreNormalisedOrNotStored) {
  Shop s;
  auto const cola = s.add("Cola", 100);
  auto const reader = s.add_role("Reader", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  struct Case {
    Json product_key, unit_key, answer, stored;
  };
  auto const stored = [&] { return s.call("get_product_sat_codes"); };
  auto const codes = [&](Json p, Json u) {
    return Json::array({{{"product_id", cola}, {"sat_product_key", p}, {"sat_unit_key", u}}});
  };
  // The cases build on each other, so their order matters. Codes are trimmed and the unit is put
  // in capitals. If both are wrong, the product key is reported. A null key clears the stored one,
  // and once both are cleared the product drops out of the list.
  for (auto const& k : std::vector<Case>{
           {" 01010101 ", "h87", true, codes("01010101", "H87")},
           {"01010101", "H-8", "facturapiInvalidUnitKey", codes("01010101", "H87")},
           {"1234567", "kg", "facturapiInvalidProductKey", codes("01010101", "H87")},
           {"1234567x", "H-8", "facturapiInvalidProductKey", codes("01010101", "H87")},
           {Json(), "E48 ", true, codes(Json(), "E48")},
           {"  ", Json(), true, Json::array()}}) {
    EXPECT_EQ(s.call("set_product_sat_codes", {{"productId", cola}, {"satProductKey", k.product_key},
                                               {"satUnitKey", k.unit_key}}),
              k.answer)
        << k.product_key << " " << k.unit_key;
    EXPECT_EQ(stored(), k.stored) << k.product_key << " " << k.unit_key;
  }
  EXPECT_EQ(s.call("set_product_sat_codes", {{"productId", 4242}, {"satProductKey", "01010101"}}), false);
  s.sign_in(s.add_cashier("reader", rt::Role{reader}));
  // The reader may read the codes, and the list is empty because the last case cleared them.
  // Setting is refused even with no code in the call.
  EXPECT_EQ(s.call("get_product_sat_codes"), Json::array());
  EXPECT_EQ(s.call("set_product_sat_codes", {{"productId", cola}}), "cashierPermissionDenied");
}

}  // namespace

#include "commands/log_scope.hpp"

namespace {

TEST(InventoryReads, LogCategoriesByScopeAndStationHardware) {
  Shop s;
  auto const [today, tonight] = VeradAzud::commands::local_day_bounds();
  (void)tonight;
  {
    auto c = s.state->db->get_conn();
    // One row lies a second before local midnight, one exactly on it and one after it, so the
    // limit of today's scope is tested from both sides.
    ASSERT_TRUE(c->exec("INSERT INTO logs (timestamp, source, level, category, action, message) VALUES "
                        "(?1 - 1, 0, 0, 'old', 'a', 'm'), (?1, 0, 0, 'system', 'a', 'm'), (?1 + 5, 0, 0, 'cashier', 'a', 'm')",
                        today));
    // BB gets no hardware row, to show that such a station is still listed, with null for its
    // hardware.
    ASSERT_TRUE(c->exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES "
                        "('AA', 'pc-2', 5, 1), ('BB', 'PC-1', 6, 1)"));
    ASSERT_TRUE(c->exec("INSERT INTO client_hardware (mac, cpu, os_bit, updated_at) VALUES ('AA', 'Ryzen', 64, 9)"));
  }
  EXPECT_EQ(s.call("get_categories"), Json({"cashier", "old", "system"}));
  struct Case {
    std::uint64_t mask;
    Json answer;
  };
  // 0x4 opens today's rows, midnight included, and 0x2 the older ones too; 0x1 alone opens none.
  // With 0x1000 set, 0x2 is no longer enough and 0x10 is needed as well.
  for (auto const& k : std::vector<Case>{{0x1 | 0x4, Json({"cashier", "system"})},
                                         {0x1 | 0x2, Json({"cashier", "old", "system"})},
                                         {0x1, "cashierPermissionDenied"},
                                         {0x1 | 0x2 | 0x1000, "cashierPermissionDenied"},
                                         {0x1 | 0x2 | 0x10 | 0x1000, Json({"cashier", "old", "system"})}}) {
    std::uint32_t id = 0;
    {
      auto c = s.state->db->get_conn();
      gen::CashierRole r;
      r.name = "Logs " + std::to_string(k.mask);
      r.log_mask = k.mask;
      ASSERT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*c, r));
      // The role is read back by name to learn its id, so each mask in the table must differ to
      // give each role its own name.
      id = (*veradazud_db::cashier_roles::queries::get_role_by_name(*c, r.name))->id;
    }
    auto const who = s.add_cashier("logs" + std::to_string(k.mask), rt::Role{id});
    s.sign_in(who);
    EXPECT_EQ(s.call("get_categories"), k.answer) << k.mask;
    // Without this the station call after the loop would run with the rights of the last role.
    s.sign_in(s.boss);
  }
  auto const stations = s.call("get_client_inventory");
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_EQ(stations[0]["display_name"], "PC-1");
  EXPECT_TRUE(stations[0]["hardware"].is_null());
  EXPECT_EQ(stations[1]["hardware"]["cpu"], "Ryzen");
  EXPECT_EQ(stations[1]["hardware"]["os_bit"], 64);
}

}  // namespace

#include "veradazud_db/expenses/service_receipts.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_types/time.hpp"

namespace {

// Follows the till and the table of owed receipts side by side. The fixed shift balance of 10000
// makes each effect readable: an expense paid in cash takes off 1500, a card or unpaid one
// nothing.
TEST(ExpenseCommands, CashExpensesLowerTheTillAndOweOneServiceReceipt) {
  Shop s;
  namespace fiscal = veradazud_server::models::fiscal;
  bool ok = false;
  auto const shift = s.call("open_cash_register", {{"openingBalance", 10000}}, &ok)["id"].get<std::int64_t>();
  ASSERT_TRUE(ok);
  {
    auto c = s.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO integration_devices (id, brand, active, sort_order) VALUES ('kb', 'checkbox', 1, 0)"));
  }
  // The device was put straight into the table, so a provider remembered from before has to be
  // dropped. The call takes no object, so the memory outlives this test's database, and the end of
  // the test drops it again.
  fiscal::invalidate_provider_cache();
  auto const now = veradazud_types::time::now_secs();
  // The body is untidy on purpose: title and method come back trimmed, the blank vendor comes back
  // empty, and the id sent is ignored in favour of a new one.
  Json const rent{{"title", "  Rent  "}, {"amount", 1500}, {"currency", "TRY"}, {"paid_at", now},
                  {"payment_method", " CASH "}, {"vendor", "   "}, {"id", 999}};
  auto const added = s.call("add_expense", {{"expense", rent}}, &ok);
  ASSERT_TRUE(ok) << added;
  EXPECT_EQ(added["title"], "Rent");
  EXPECT_EQ(added["vendor"], "");
  EXPECT_EQ(added["payment_method"], "CASH");
  EXPECT_NE(added["id"], 999);
  auto const id = added["id"].get<std::int64_t>();
  EXPECT_EQ(s.count(("SELECT COUNT(*) FROM expenses WHERE id = " + std::to_string(id) + " AND cashier_id = '" + s.boss +
                     "'").c_str()),
            1);
  // The stored "CASH" keeps its capitals and still counts as cash, unlike the method of a supplier
  // payment, which must be in small letters.
  EXPECT_EQ(s.call("get_expected_cash_balance", {{"sessionId", shift}}), 10000 - 1500);
  // The id is worked out from the source and its id, so it can be computed again here and compared
  // with the stored one. It has the 36 characters of a UUID, and the 5 at index 14 marks a
  // name-based one.
  auto const receipt_id = veradazud_db::expenses::service_receipts::service_receipt_id("expense", std::to_string(id));
  EXPECT_EQ(receipt_id.size(), 36u);
  EXPECT_EQ(receipt_id[14], '5');
  // The amount is negative because the cash leaves the till.
  EXPECT_EQ(s.count(("SELECT COUNT(*) FROM checkbox_service_receipts WHERE source = 'expense' AND source_id = '" +
                     std::to_string(id) + "' AND amount_minor = -1500 AND state = 'pending' AND receipt_id = '" +
                     receipt_id + "'")
                        .c_str()),
            1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM logs WHERE action = 'expenseAdded' AND message = 'expenseAddedByCashier'"), 1);

  // Not paid yet, or not cash: nothing owed.
  auto owed = rent;
  owed.erase("paid_at");
  auto const later = s.call("add_expense", {{"expense", owed}}, &ok);
  ASSERT_TRUE(ok);
  auto card = rent;
  card["payment_method"] = "card";
  s.call("add_expense", {{"expense", card}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM checkbox_service_receipts"), 1);

  // Paying the owed one owes its receipt now; paying again changes nothing.
  auto const paid = s.call("pay_expense", {{"id", later["id"]}}, &ok);
  ASSERT_TRUE(ok) << paid;
  EXPECT_FALSE(paid["paid_at"].is_null());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM checkbox_service_receipts"), 2);
  // Two cash expenses of 1500 are paid by now. The card expense is paid too but does not touch the
  // till.
  EXPECT_EQ(s.call("get_expected_cash_balance", {{"sessionId", shift}}), 10000 - 3000);
  // The second payment returns the expense with its first time of payment; the 5 sent here is
  // dropped and no further log line is written.
  EXPECT_EQ(s.call("pay_expense", {{"id", later["id"]}, {"paidAt", 5}}), paid);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM logs WHERE action = 'expensePaid'"), 1);
  EXPECT_EQ(s.call("pay_expense", {{"id", 4242}}, &ok), "Query returned no rows");
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM logs WHERE action = 'expensePaid'"), 1);

  // Deleting drops a receipt not filed yet, audits the expense and gives the cash back.
  EXPECT_EQ(s.call("delete_expense", {{"id", id}}), Json());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM checkbox_service_receipts"), 1);
  EXPECT_EQ(s.count(("SELECT COUNT(*) FROM audit_log WHERE action = 'expense.delete' AND target_id = '" +
                     std::to_string(id) + "'")
                        .c_str()),
            1);
  EXPECT_EQ(s.call("get_expected_cash_balance", {{"sessionId", shift}}), 10000 - 1500);
  // Deleting an unknown id answers like a real deletion and writes a log line too, which makes
  // two. The audit row needs an expense that existed, so there is still one.
  EXPECT_EQ(s.call("delete_expense", {{"id", 4242}}), Json());
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM logs WHERE action = 'expenseDeleted'"), 2);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM audit_log WHERE action = 'expense.delete'"), 1);

  EXPECT_EQ(s.call("list_expenses", {{"statusFilter", "unpaid"}}), Json::array());
  // The filter ignores case. The two are the expense paid later and the one paid by card.
  EXPECT_EQ(s.call("list_expenses", {{"statusFilter", "PAID"}}).size(), 2u);
  // Two expenses share the title and it is listed once. Blank vendors are left out.
  EXPECT_EQ(s.call("get_expense_titles"), Json({"Rent"}));
  EXPECT_EQ(s.call("get_expense_vendors"), Json::array());
  {
    auto c = s.state->db->get_conn();
    ASSERT_TRUE(c->exec("DELETE FROM integration_devices"));
  }
  fiscal::invalidate_provider_cache();
}

}  // namespace

namespace {

TEST(ProductCommands, PhotoReferencesAndTheirRights) {
  Shop s;
  auto const cola = s.add("Cola", 100);
  auto const tea = s.add("Tea", 100);
  // Stands in both the checksum and the file name, but the two need not agree: "b.webp" is
  // accepted further down with the same checksum.
  std::string const sum(64, 'a');
  auto const set = [&](Json product, std::string asset) {
    return s.call("set_product_photo",
                  {{"productId", product}, {"assetId", asset}, {"mime", "image/webp"}, {"checksum", sum}});
  };
  // Separators of either kind, blanks within the name and bytes outside ASCII are refused, as is
  // an id with nothing left after trimming.
  for (auto const* bad : {"../x", "", "  ", "a/b.webp", "a\\b.webp", "a b.webp", "caf\xC3\xA9.webp"}) {
    EXPECT_EQ(set(cola, bad), "invalidAssetId") << bad;
  }
  EXPECT_EQ(set(cola, "  " + sum + ".webp "), true);
  EXPECT_EQ(set(tea, sum + ".webp"), true);
  EXPECT_EQ(set(4242, sum + ".webp"), false);
  EXPECT_EQ(s.call("get_product_photos").size(), 2u);
  // Both products hold the same id, so the padded one was stored trimmed, and one photo may serve
  // several products.
  EXPECT_EQ(s.count(("SELECT COUNT(*) FROM products WHERE photo_asset_id = '" + sum + ".webp'").c_str()), 2);

  // These two bits let a cashier set a photo but not clear it.
  auto const maker = s.add_role("Maker", [](gen::CashierRole& r) { r.payment_mask = 0x1 | 0x2; });
  s.sign_in(s.add_cashier("maker", rt::Role{maker}));
  EXPECT_EQ(set(cola, "b.webp"), true);
  EXPECT_EQ(s.call("clear_product_photo", {{"productId", cola}}), "cashierPermissionDenied");
  s.sign_in(s.boss);
  EXPECT_EQ(s.call("clear_product_photo", {{"productId", cola}}), true);
  // Clearing a product that has no photo left still answers true.
  EXPECT_EQ(s.call("clear_product_photo", {{"productId", cola}}), true);
  EXPECT_EQ(s.call("get_product_photos"),
            Json::parse("[{\"product_id\":" + std::to_string(tea) + ",\"asset_id\":\"" + sum +
                        ".webp\",\"mime\":\"image/webp\",\"checksum\":\"" + sum + "\"}]"));
}

}  // namespace

#include <chrono>

#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

TEST(ProductCommands, MoneyWritersWaitWhileTheMoneyScaleChanges) {
  Shop s;
  // Holds the write side of the lock, as a change of the money scale would. The optional lets the
  // test release it midway.
  auto change = std::make_optional(veradazud_server::money::money_scale_transition_lock().write_blocking());
  std::promise<vz_test::CommandAnswer> answered;
  VeradAzud::dispatch::UiCommandCall call;
  call.name = "add_product";
  call.body = Json{{"p", product("Cola", 100)}, {"minStock", 0}, {"trackStock", true}, {"openingStock", 3}};
  // The command is dispatched by hand because s.call waits for its answer, which cannot come while
  // the lock is held. The promise is captured by reference, so it has to live until the reply has
  // run.
  call.reply = VeradAzud::dispatch::Reply("add_product", [&answered](bool success, std::string text) {
    answered.set_value({success, Json::parse(text)});
  });
  ASSERT_TRUE(s.dispatcher.dispatch(call));
  auto waiting = answered.get_future();
  // A command that writes no money amount runs meanwhile.
  EXPECT_EQ(s.call("delete_product", {{"id", 4242}}), false);
  // The wait must run out. Together with the empty table it shows that the command is held up
  // before it writes anything.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM products"), 0);
  // Releasing the lock lets the waiting command finish; get() below blocks until its answer
  // arrives.
  change.reset();
  auto const done = waiting.get();
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.value, true);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM product_stock_log"), 1);
}

}  // namespace

namespace {

TEST(PurchasingCommands, LookupsLinesAndSupplierTextsAsTheWindowSendsThem) {
  Shop s;
  auto const cola = s.add("Cola", 100);
  // The lookup by name ignores case but does not trim, so a leading blank finds nothing.
  EXPECT_EQ(s.call("get_product_by_name", {{"name", "COLA"}})["id"], cola);
  EXPECT_EQ(s.call("get_product_by_name", {{"name", " Cola"}}), "Product not found");

  std::string const long_name(300, 'n');
  ASSERT_EQ(s.call("add_supplier", {{"supplier", {{"name", " " + long_name + " "}, {"active", false},
                                                  {"contact_person", "   "}, {"phone", nullptr}}}}),
            true);
  auto const listed = s.call("get_suppliers");
  ASSERT_EQ(listed.size(), 1u);
  // The 300 letters are trimmed of their blanks and cut to 255. A contact of blanks becomes an
  // empty text, while a phone sent as null stays null.
  EXPECT_EQ(listed[0]["name"], std::string(255, 'n'));
  EXPECT_EQ(listed[0]["contact_person"], "");
  EXPECT_TRUE(listed[0]["phone"].is_null());
  EXPECT_EQ(listed[0]["active"], false);
  auto const sid = listed[0]["id"].get<std::uint32_t>();
  EXPECT_EQ(s.call("update_supplier", {{"supplier", {{"name", "Acme"}, {"active", true}}}}), "missingId");

  Json r = receipt("  ", sid, {line("Cola", 1, 10)});
  EXPECT_EQ(s.call("save_inventory_receipt", {{"receipt", r}}), "invoiceNoRequired");
  r["invoice_no"] = "Z-9";
  r["lines"][0]["category"] = "   ";
  // Notes are cut to 2000 characters without an error, and the blank category is stored as null.
  r["lines"][0]["notes"] = std::string(2500, 'x');
  EXPECT_EQ(s.call("save_inventory_receipt", {{"receipt", r}}), 1);
  auto const lines = s.call("get_inventory_receipt_lines", {{"invoiceNo", " Z-9 "}, {"supplierId", sid}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["product_id"], cola);
  EXPECT_TRUE(lines[0]["category"].is_null());
  EXPECT_EQ(lines[0]["notes"].get<std::string>().size(), 2000u);
  // The same number without its supplier is another key, and reading its lines gives an empty
  // list, not an error.
  EXPECT_EQ(s.call("get_inventory_receipt_lines", {{"invoiceNo", "Z-9"}}), Json::array());
  EXPECT_EQ(s.call("update_inventory_receipt", {{"originalInvoiceNo", "   "}, {"receipt", r}}), "receiptNotFound");
  auto const delivered = s.call("get_supplier_products", {{"supplierId", sid}});
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["last_unit_price_minor"], 10);
  // Products that no supplier delivered, such as 4242, are left out of the answer.
  auto const last = s.call("get_last_suppliers_for_products", {{"productIds", {cola, 4242}}});
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["supplier_name"], std::string(255, 'n'));
  // A limit of 0 means no rows, not no limit: one receipt is stored at this point.
  EXPECT_EQ(s.call("get_inventory_receipts", {{"limit", 0}}), Json::array());
}

}  // namespace
