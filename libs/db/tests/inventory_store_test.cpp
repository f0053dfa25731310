// The stock and purchasing store on a schema copy: the movement search and
// its references, sold quantities, supplier balances and due dates, the last
// supplier of products, and receipt corrections that keep payments and roll
// back whole.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_db/products/queries.hpp"
#include "veradazud_db/suppliers/queries.hpp"

namespace {

using vz_test::must;
namespace iq = veradazud_db::inventory::queries;
namespace inv = veradazud_types::types::inventory;

// Writes the log row directly, so a test chooses its time and reason freely. The stock of the
// product does not change and stock_after is a fixed 0, so what the tests expect rests on
// qty_change. Arguments left out are stored as NULL.
void log_row(veradazud_db::Connection& c, std::int64_t product, std::int64_t at, double qty, std::string reason,
             std::optional<std::int64_t> order = std::nullopt, std::optional<std::int64_t> line = std::nullopt,
             std::optional<std::string> note = std::nullopt, std::optional<std::string> cashier = std::nullopt) {
  must(c.exec("INSERT INTO product_stock_log (product_id, created_at, qty_change, stock_after, reason, order_id, "
              "inventory_id, note, cashier_id) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7, ?8)",
              product, at, qty, reason, order, line, note, cashier));
}

// Inserts one delivered line without going through save_receipt, so no stock movement and no
// payment comes with it. Price is in minor units, VAT and discount are percentages, and the
// returned row id can serve as inventory_id in log_row.
std::int64_t receipt_line(veradazud_db::Connection& c, std::optional<std::string> invoice,
                          std::optional<std::int64_t> supplier, std::optional<std::int64_t> product, std::int64_t at,
                          double qty, std::optional<std::int64_t> price, double vat = 0, double discount = 0) {
  must(c.exec("INSERT INTO inventory (invoice_no, supplier_id, product_id, name, unit, quantity, unit_price, "
              "created_at, vat_rate, discount_rate) VALUES (?1, ?2, ?3, 'x', 'pcs', ?4, ?5, ?6, ?7, ?8)",
              invoice, supplier, product, qty, price, at, vat, discount));
  // The row id belongs to the last insert on this connection, so it has to be read before anything
  // else is inserted.
  return c.last_insert_rowid();
}

std::int64_t supplier(veradazud_db::Connection& c, std::string name, std::optional<std::int64_t> term) {
  must(c.exec("INSERT INTO suppliers (name, payment_term_days) VALUES (?1, ?2)", name, term));
  return c.last_insert_rowid();
}

TEST(MovementStore, SearchReferencesOrderAndTotals) {
  vz_test::SettlementDb db;
  auto& c = db.c();
  auto const p = vz_test::add_product(c, "Cola", 0);
  vz_test::add_cashier_row(c, "k1");
  must(c.exec("UPDATE cashiers SET fullname = '   ' WHERE id = 'k1'"));
  // The text 12 is part of 112 but not of 57, which lets the search below tell a partial match
  // from no match.
  for (std::int64_t id : {12, 112, 57}) {
    must(c.exec("INSERT INTO orders (id) VALUES (?1)", id));
  }
  // The movement that points to this line must show the invoice number as its reference, not the
  // row id returned here.
  auto const a12 = receipt_line(c, std::string("A-12"), std::nullopt, p, 100, 5, 10);
  // This sale and the next share second 100, so their order in the list can come only from the
  // order of insertion.
  log_row(c, p, 100, -1, "sale", 12);
  log_row(c, p, 100, -2, "sale", 112);
  log_row(c, p, 101, 5, "purchase", std::nullopt, a12);
  log_row(c, p, 102, 3, "adjustment", std::nullopt, std::nullopt, std::string("box 12 found"), std::string("k1"));
  log_row(c, p, 103, -3, "waste");
  log_row(c, p, 104, 1, "return", 57);

  // A failed query is recorded and replaced by an empty page. Tests that index into the rows check
  // the size first, so they stop there instead of reading past the end.
  auto page_of = [&](inv::MovementFilter f) {
    auto r = iq::get_movements_page(c, std::move(f));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : inv::MovementPage{};
  };
  inv::MovementFilter all;
  all.limit = 50;
  auto const everything = page_of(all);
  ASSERT_EQ(everything.rows.size(), 6u);
  EXPECT_EQ(everything.total, 6u);
  // In are 5 + 3 + 1 = 9, out are 1 + 2 + 3 = 6. Both sums are positive; the direction is told by
  // the field, not by a sign.
  EXPECT_EQ(everything.sum_in, 9);
  EXPECT_EQ(everything.sum_out, 6);
  // Newest first; within one second the later row first.
  EXPECT_EQ(everything.rows[0].reference, "57");
  EXPECT_EQ(everything.rows[4].reference, "112");
  EXPECT_EQ(everything.rows[5].reference, "12");
  EXPECT_EQ(everything.rows[3].reference, "A-12");
  // The adjustment at 102 has neither an order nor a receipt line. Its note is not used as a
  // substitute, so the reference stays empty.
  EXPECT_EQ(everything.rows[2].reference, std::nullopt);
  EXPECT_EQ(everything.rows[2].cashier_name, "k1");  // blank full name: the user name
  EXPECT_EQ(everything.rows[1].cashier_name, std::nullopt);

  auto search = all;
  // The blanks around the text are dropped. What remains matches inside order numbers 12 and 112,
  // the invoice A-12 and the note "box 12 found", four rows in all.
  search.search = "  12 ";
  auto const found = page_of(search);
  EXPECT_EQ(found.total, 4u);
  std::vector<std::string> refs;
  // The note stands in where a row has no reference, so each found row can be recognised in one
  // list.
  for (auto const& r : found.rows) refs.push_back(r.reference.value_or(r.note.value_or("")));
  EXPECT_EQ(refs, (std::vector<std::string>{"box 12 found", "A-12", "112", "12"}));

  auto out = all;
  out.direction = "out";
  // A limit of 0 asks for no rows, yet the total and the sums still cover all that the filter
  // matches: -1, -2 and -3 give 3 rows and 6 out.
  out.limit = 0;
  auto const outgoing = page_of(out);
  EXPECT_TRUE(outgoing.rows.empty());
  EXPECT_EQ(outgoing.total, 3u);
  EXPECT_EQ(outgoing.sum_in, 0);
  EXPECT_EQ(outgoing.sum_out, 6);

  auto window = all;
  // The reasons are alternatives to each other, while the other filters narrow the result further.
  // Two sales at 100 and the return at 104 make 3, so both ends of the window are included.
  window.reasons = {"sale", "return"};
  window.to = 104;
  window.from = 100;
  window.product_id = static_cast<std::uint32_t>(p);
  EXPECT_EQ(page_of(window).total, 3u);
  window.cashier_id = "nobody";
  EXPECT_EQ(page_of(window).total, 0u);
  auto const mine = iq::get_product_movements(c, static_cast<std::uint32_t>(p), 2);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 2u);
}

TEST(StockStore, SalesTotalsCountSalesLessOrderReturnsAcrossChunks) {
  vz_test::SettlementDb db;
  auto& c = db.c();
  auto const p = vz_test::add_product(c, "Cola", 0);
  auto const q = vz_test::add_product(c, "Tea", 0);
  must(c.exec("INSERT INTO orders (id) VALUES (1)"));
  log_row(c, p, 100, -5, "sale", 1);
  log_row(c, p, 150, 2, "return", 1);
  log_row(c, p, 150, 9, "return");       // by hand: not a sale given back
  log_row(c, p, 150, -9, "waste");
  log_row(c, p, 200, -1, "sale", 1);
  log_row(c, p, 201, -100, "sale", 1);   // after the window
  log_row(c, q, 99, -7, "sale", 1);      // before it
  // The two real ids stand far apart in a list of 1200, so a lookup that works in chunks has to
  // join what its chunks find. The repeated id 999999 belongs to no product here and must add no
  // row.
  std::vector<std::uint32_t> ids(1200, 999999);
  ids[3] = static_cast<std::uint32_t>(p);
  ids[1100] = static_cast<std::uint32_t>(q);
  // Both ends of the window count: 5 sold at 100, less 2 returned at 150, plus 1 sold at 200 gives
  // 4. Tea was sold at 99 and gets no row at all, not a row with 0.
  auto const totals = iq::get_sales_totals_for_products(c, ids, 100, 200);
  ASSERT_TRUE(totals) << totals.error();
  ASSERT_EQ(totals->size(), 1u);
  EXPECT_EQ((*totals)[0].product_id, p);
  EXPECT_EQ((*totals)[0].sold_qty, 4);
  // With the start moved to 99 and no end, the sale of Tea falls inside the window and both
  // products appear.
  auto const open = iq::get_sales_totals_for_products(c, ids, 99, std::nullopt);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->size(), 2u);
  // An empty id list is a valid question with an empty answer, not an error.
  EXPECT_TRUE(iq::get_sales_totals_for_products(c, {}, 0, std::nullopt)->empty());
}

TEST(SupplierStore, BalancesRoundPerInvoiceAndDueDatesFollowTheTerm) {
  vz_test::SettlementDb db;
  auto& c = db.c();
  auto const p = vz_test::add_product(c, "Cola", 0);
  auto const s1 = supplier(c, "Two halves", 30);
  auto const s2 = supplier(c, "Nearly paid", std::nullopt);
  auto const s3 = supplier(c, "No invoices", 10);
  // This supplier has no receipt lines, so it must be missing from the statistics: four suppliers
  // exist, three are expected.
  supplier(c, "Nothing delivered", 10);
  // Two invoices of 100.5 each, paid 100 each: both unpaid, 1 owed.
  receipt_line(c, std::string("I-1"), s1, p, 1000, 0.5, 201);
  receipt_line(c, std::string("I-2"), s1, p, 2000, 0.5, 201);
  // A payment is tied to the invoice number together with the supplier, so both are given.
  must(c.exec("INSERT INTO inventory_payments (invoice_no, supplier_id, amount_minor, method) VALUES "
              "('I-1', ?1, 100, 'cash'), ('I-2', ?1, 100, 'card')",
              s1));
  // One invoice of 100.4 paid 100 is settled; a line of 2 × 1000 less 10 %
  // plus 20 % adds 2160 to the spend; a line without price adds nothing.
  receipt_line(c, std::string("J-1"), s2, p, 3000, 0.4, 251);
  must(c.exec("INSERT INTO inventory_payments (invoice_no, supplier_id, amount_minor, method) VALUES ('J-1', ?1, 100, "
              "'cash')",
              s2));
  receipt_line(c, std::nullopt, s3, p, 500, 2, 1000, 20, 10);
  receipt_line(c, std::nullopt, s3, p, 400, 2, std::nullopt);

  auto const stats = iq::get_supplier_stats(c);
  ASSERT_TRUE(stats) << stats.error();
  ASSERT_EQ(stats->size(), 3u);
  // The expected order follows the latest delivery, newest first: 3000, then 2000, then 500.
  auto const& nearly = (*stats)[0];
  auto const& halves = (*stats)[1];
  auto const& none = (*stats)[2];
  EXPECT_EQ(nearly.supplier_id, s2);
  EXPECT_EQ(nearly.outstanding_minor, 0);
  // J-1 comes to 0.4 × 251 = 100.4, which rounds to the 100 paid. The remaining fraction must not
  // keep the invoice open.
  EXPECT_EQ(nearly.oldest_unpaid_at, std::nullopt);
  EXPECT_EQ(halves.supplier_id, s1);
  EXPECT_EQ(halves.delivery_count, 2u);
  // The two invoices are added before rounding: 100.5 + 100.5 = 201, where rounding each one up
  // first would give 202. The balance follows the same way, 0.5 + 0.5 = 1.
  EXPECT_EQ(halves.total_spent_minor, 201);
  EXPECT_EQ(halves.outstanding_minor, 1);
  EXPECT_EQ(halves.oldest_unpaid_at, 1000);
  EXPECT_EQ(halves.oldest_unpaid_invoice_no, "I-1");
  // The term of 30 days is 30 × 86400 = 2592000 seconds and runs from the oldest unpaid invoice at
  // 1000, not from the latest delivery at 2000.
  EXPECT_EQ(halves.payment_due_at, 1000 + 2592000);
  EXPECT_EQ(halves.last_delivery_at, 2000);
  EXPECT_EQ(none.supplier_id, s3);
  // Lines without an invoice number add to the spend but are neither a counted delivery nor a
  // debt. With nothing owed there is no due date, although this supplier has a term of 10 days.
  EXPECT_EQ(none.delivery_count, 0u);
  EXPECT_EQ(none.total_spent_minor, 2160);
  EXPECT_EQ(none.outstanding_minor, 0);
  EXPECT_EQ(none.payment_due_at, std::nullopt);

  // The products a supplier delivered and who supplied each product last.
  auto const tea = vz_test::add_product(c, "apple tea", 0);
  receipt_line(c, std::string("K"), s1, tea, 5000, 1, 70);
  // This later Cola line has no supplier. It becomes the latest purchase of Cola, after the one
  // from s2 at 3000.
  receipt_line(c, std::string("L"), std::nullopt, p, 6000, 1, 80);
  auto const delivered = iq::get_supplier_products(c, static_cast<std::uint32_t>(s1));
  ASSERT_TRUE(delivered);
  ASSERT_EQ(delivered->size(), 2u);
  // The names are sorted without regard to case; by plain byte order "Cola" would come before
  // "apple tea".
  EXPECT_EQ((*delivered)[0].name, "apple tea");
  EXPECT_EQ((*delivered)[1].first_unit_price_minor, 201);
  auto const last = iq::get_last_suppliers_for_products(
      c, {static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(tea), 4242});
  ASSERT_TRUE(last);
  // The unknown id 4242 gets no entry, so three ids asked for give two answers.
  ASSERT_EQ(last->size(), 2u);
  // Rows are recognised by product id, so the test does not depend on the order in which they come
  // back.
  for (auto const& l : *last) {
    if (l.product_id == p) {
      // The latest line decides even when it names no supplier; falling back to the earlier
      // supplier would pair that name with a price of 80 it never charged.
      EXPECT_EQ(l.supplier_id, std::nullopt);
      EXPECT_EQ(l.last_unit_price_minor, 80);
    } else {
      EXPECT_EQ(l.supplier_name, "Two halves");
      EXPECT_EQ(l.last_purchase_at, 5000);
    }
  }
}

TEST(ReceiptStore, CorrectionKeepsPaymentsAndFailuresLeaveNothing) {
  vz_test::SettlementDb db;
  auto& c = db.c();
  // The line carries no product id, so saving it looks the product up by name and creates it if
  // there is none. That is how Cola comes to exist in this test.
  auto line = [](std::string name, double qty, std::int64_t price) {
    inv::InventoryLine l;
    l.name = std::move(name);
    l.unit = "pcs";
    l.quantity = qty;
    l.unit_price = price;
    return l;
  };
  inv::InventoryReceipt r;
  r.invoice_no = "B-7";
  r.currency = "TRY";
  r.lines = {line("Cola", 2, 1000)};
  ASSERT_EQ(*iq::save_receipt(c, r, std::nullopt), 1u);
  // Moves the saved line far into the past. If the correction stamped its lines with the current
  // time, the MIN and MAX checks below would show it.
  must(c.exec("UPDATE inventory SET created_at = 1000"));
  // 2 × 1000 = 2000 pays the receipt in full, so even 1 more has to be refused.
  ASSERT_TRUE(iq::record_payment(c, "B-7", std::nullopt, 2000, "transfer", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(iq::record_payment(c, "B-7", std::nullopt, 1, "cash", std::nullopt, std::nullopt, std::nullopt).error(),
            "paymentExceedsOutstanding");

  // Same key: payments untouched, first save time kept, stock follows.
  r.lines = {line("cola", 3, 1000), line("Chips", 1, 0)};
  ASSERT_EQ(*iq::update_receipt(c, "B-7", std::nullopt, r, std::nullopt), 2u);
  // The lower-case "cola" of the correction finds the existing product. Its stock is 3, the
  // corrected quantity; adding it to the first delivery would give 5.
  EXPECT_EQ(vz_test::real_of(c, "SELECT in_stock FROM products WHERE name = 'Cola'"), 3);
  EXPECT_EQ(vz_test::real_of(c, "SELECT MIN(created_at) FROM inventory"), 1000);
  EXPECT_EQ(vz_test::real_of(c, "SELECT MAX(created_at) FROM inventory"), 1000);
  EXPECT_EQ(vz_test::real_of(c, "SELECT COUNT(*) FROM product_stock_log"), 2);

  // Validation order, and a failing line (unknown product) keeps nothing:
  // no line, no stock, no product made by name.
  struct Bad {
    std::vector<inv::InventoryLine> lines;
    std::optional<std::string> invoice;
    std::string error;
  };
  // A price of -1 is refused, while the Chips line above was accepted with a price of 0. A
  // quantity of 0 is refused as well.
  auto bad_price = line("x", 1, -1);
  auto bad_qty = line("x", 0, 1);
  auto ghost = line("Ghost", 1, 1);
  // An explicit id that does not exist is an error. The name "Ghost" must not be used to create a
  // product in its place.
  ghost.product_id = 4242;
  // In the third case the bad price stands in the first line and the bad quantity in the second.
  // The quantity error is expected, so the quantities of all lines are checked before the prices.
  for (auto const& k : std::vector<Bad>{{{}, std::string("C"), "receiptEmpty"},
                                        {{line("x", 1, 1)}, std::string("  "), "invoiceNoRequired"},
                                        {{bad_price, bad_qty}, std::string("C"), "invalidLineQuantity"},
                                        {{bad_price}, std::string("C"), "invalidLinePrice"}}) {
    inv::InventoryReceipt b;
    b.invoice_no = k.invoice;
    b.lines = k.lines;
    EXPECT_EQ(iq::save_receipt(c, b, std::nullopt).error(), k.error);
  }
  inv::InventoryReceipt failing;
  failing.invoice_no = "C";
  // The valid line comes first, so its product and stock could already be written when the ghost
  // line fails. The counts below show that none of it remains.
  failing.lines = {line("Brand new", 1, 5), ghost};
  EXPECT_FALSE(iq::save_receipt(c, failing, std::nullopt));
  EXPECT_EQ(vz_test::real_of(c, "SELECT COUNT(*) FROM products WHERE name = 'Brand new'"), 0);
  EXPECT_EQ(vz_test::real_of(c, "SELECT COUNT(*) FROM inventory WHERE invoice_no = 'C'"), 0);
  EXPECT_EQ(vz_test::real_of(c, "SELECT COUNT(*) FROM product_stock_log"), 2);
  // The receipt r would be valid here; what fails is the blank number of the receipt to correct,
  // which matches nothing.
  EXPECT_EQ(iq::update_receipt(c, "   ", std::nullopt, r, std::nullopt).error(), "receiptNotFound");
}

}  // namespace

#include "veradazud_db/expenses/queries.hpp"
#include "veradazud_db/expenses/service_receipts.hpp"
#include "veradazud_types/time.hpp"

namespace {

TEST(ExpenseStore, OwedReceiptsAreKeyedByMovementAndListsFollowStatus) {
  vz_test::SettlementDb db;
  auto& c = db.c();
  namespace sr = veradazud_db::expenses::service_receipts;
  namespace eq = veradazud_db::expenses::queries;
  // The receipt id is the name-based (version 5) UUID of the movement.
  EXPECT_EQ(sr::service_receipt_id("expense", "1"), "067fc156-9c10-514c-aea2-480b680c6e99");
  struct Owe {
    std::int64_t amount;
    bool written;
  };
  // An amount of 0 owes no receipt, and 10000000000 is the largest size accepted, shown here on
  // the negative side. An amount beyond it is skipped with false, not reported as an error.
  for (auto const& k : std::vector<Owe>{{0, false}, {10000000001, false}, {-10000000001, false}, {-10000000000, true}}) {
    // The amount also serves as the source id, so each case is a movement of its own and cannot be
    // taken for a repeat.
    EXPECT_EQ(*sr::owe_service_receipt(c, "expense", std::to_string(k.amount), k.amount), k.written) << k.amount;
  }
  EXPECT_EQ(*sr::owe_service_receipt(c, "expense", "7", -5), true);
  EXPECT_EQ(*sr::owe_service_receipt(c, "expense", "7", -9), false);  // one row per movement
  // The confirmed state is what protects the row: forgetting it returns the receipt but leaves it
  // stored. Its amount is still -5, so the second call with -9 changed nothing.
  must(c.exec("UPDATE checkbox_service_receipts SET state = 'confirmed' WHERE source_id = '7'"));
  auto const kept = sr::forget_service_receipt(c, "expense", "7");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->amount_minor, -5);
  EXPECT_EQ(vz_test::real_of(c, "SELECT COUNT(*) FROM checkbox_service_receipts WHERE source_id = '7'"), 1);
  // The unconfirmed row is returned too, but this one is deleted, leaving only the receipt of
  // movement 7. A returned receipt therefore does not tell by itself whether the row still exists.
  EXPECT_TRUE(sr::forget_service_receipt(c, "expense", "-10000000000").value());
  EXPECT_EQ(vz_test::real_of(c, "SELECT COUNT(*) FROM checkbox_service_receipts"), 1);

  auto const now = veradazud_types::time::now_secs();
  for (auto const& [title, due] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"Zinc", now + 31 * 86400}, {"alpha", now + 86400}, {"Overdue", now - 86400}, {"Undated", std::nullopt}}) {
    eq::ExpenseInput in;
    in.title = title;
    in.amount = 10;
    in.due_date = due;
    ASSERT_TRUE(eq::add_expense(c, in));
  }
  std::vector<std::string> upcoming;
  for (auto const& e : *eq::list_unpaid_expenses(c, std::nullopt, std::nullopt)) upcoming.push_back(e.title);
  // Without a given limit the list reaches less than 31 days ahead, so Zinc is left out. The
  // overdue and the undated expense both belong to it.
  EXPECT_EQ(upcoming.size(), 3u);
  EXPECT_EQ(upcoming[0], "Overdue");
  // The titles are in byte order, where capitals come before small letters, so "Zinc" stands
  // before "alpha".
  EXPECT_EQ(*eq::get_expense_titles(c), (std::vector<std::string>{"Overdue", "Undated", "Zinc", "alpha"}));
  // The highest possible limit lies past any due date and brings Zinc back, and the undated
  // expense is still listed.
  EXPECT_EQ(eq::list_unpaid_expenses(c, std::numeric_limits<std::int64_t>::max(), std::nullopt)->size(), 4u);
  EXPECT_EQ(eq::pay_expense(c, 4242, std::nullopt, std::nullopt).error(), "Query returned no rows");
}

}  // namespace

namespace {

TEST(CatalogueStore, StationListFollowsTheCategoryOrder) {
  vz_test::SettlementDb db;
  auto& c = db.c();
  namespace pq = veradazud_db::products::queries;
  auto add = [&](std::string name, std::string category, bool active = true) {
    must(c.exec("INSERT INTO products (name, category, unit, sale_price, active) VALUES (?1, ?2, 'pcs', 1, ?3)", name,
                category, active ? 1 : 0));
  };
  add("Apple", "");
  add("Chips", "Snacks");
  add("Donut", "Drinks");
  add("Cola", "Drinks");
  add("Beer", "Drinks", false);
  // Apple has an empty category and so no place in this order. Its product is listed last, after
  // the ordered categories.
  ASSERT_TRUE(pq::set_product_category_order(c, {"Drinks", "Snacks"}));
  auto const listed = pq::get_station_products(c);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (auto const& p : *listed) names.push_back(p.name);
  // Within a category the names are sorted: Cola comes before Donut although it was added later.
  // Beer is not active and is missing.
  EXPECT_EQ(names, (std::vector<std::string>{"Cola", "Donut", "Chips", "Apple"}));
  EXPECT_EQ((*pq::get_product_categories(c))[0].count, 3u);  // the product off sale still counts
}

}  // namespace
