// Purchase receipts and the payments against them. A receipt is the set of
// `inventory` lines sharing its key; saving it raises each line's product
// and logs a "purchase" row per line in the same transaction. A payment is
// accepted only up to what is still owed on its receipt, checked and written
// in one transaction under the caller's connection lock, so two payments can
// never together exceed the total.

#include <cmath>
#include <limits>
#include <string>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "u32_ids.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::inventory::queries {

namespace {

using ids::opt_u32;

// The line amount as SQL over the columns of `inventory` (alias-free).
constexpr std::string_view LINE_AMOUNT =
    "(quantity * COALESCE(unit_price, 0) * (1 - COALESCE(discount_rate, 0) / 100.0) * "
    "(1 + COALESCE(vat_rate, 0) / 100.0))";

// Widens the id for binding and leaves a missing one as nullopt, so that the `supplier_id IS ?`
// conditions can match receipts without a supplier.
std::optional<std::int64_t> opt_id(std::optional<std::uint32_t> id) {
  if (!id) return std::nullopt;
  return static_cast<std::int64_t>(*id);
}

// A receipt's key is invoice number plus supplier. `IS` is used because `=` is never true for
// NULL: "A1" without a supplier and "A1" of supplier 7 are two different keys, and each can be
// found. Callers run this inside the transaction that writes the lines.
Result<bool> key_in_use(Connection& c, std::string_view invoice_no, std::optional<std::uint32_t> supplier_id) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT EXISTS (SELECT 1 FROM inventory WHERE invoice_no = ?1 AND supplier_id IS ?2)",
                                    invoice_no, opt_id(supplier_id)));
  return n.value_or(0) != 0;
}

// Sums the payments stored under exactly this key, 0 when there are none. Payments carry the key
// itself and not a line id, so they outlive the rewriting of lines in `update_receipt`, which has
// to move them when the key changes.
Result<std::int64_t> paid_on(Connection& c, std::string_view invoice_no, std::optional<std::uint32_t> supplier_id) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COALESCE(SUM(amount_minor), 0) FROM inventory_payments "
                                    "WHERE invoice_no = ?1 AND supplier_id IS ?2",
                                    invoice_no, opt_id(supplier_id)));
  return n.value_or(0);
}

// The line's product: its own id, else the product of that name (ASCII case
// ignored, active or not), else a new product priced 0 with no stock.
Result<std::int64_t> resolve_product_id(Connection& c, inv::InventoryLine const& line) {
  // A given id is taken as it is, without a lookup and without comparing the line's name.
  if (line.product_id) return static_cast<std::int64_t>(*line.product_id);
  VZ_DB_TRY_ASSIGN(found, c.query_int64("SELECT id FROM products WHERE name = ?1 COLLATE NOCASE LIMIT 1", line.name));
  if (found) return *found;
  // Stock starts at 0 because `write_lines` adds the line's quantity afterwards; starting at the
  // quantity would count it twice. A later line with the same name finds the product inserted
  // here.
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO products (name, category, unit, sale_price, in_stock) VALUES (?1, ?2, ?3, 0, 0)", line.name,
      line.category.value_or(std::string()), line.unit));
  return c.last_insert_rowid();
}

// Writes the lines of one receipt with their stock and log rows.
Result<void> write_lines(Connection& c, inv::InventoryReceipt const& r, std::string const& invoice_no,
                         std::int64_t created_at, std::optional<std::string> const& cashier_id) {
  // Each line goes through four steps in a fixed order: product, receipt line, stock level, log
  // row. The line needs the product's id, and the log row needs both the line's id and the raised
  // level. Callers hold the transaction, so a failure midway leaves nothing committed.
  for (auto const& line : r.lines) {
    VZ_TRY_ASSIGN(product_id, resolve_product_id(c, line));
    VZ_DB_TRY(c.exec_cached(
        "INSERT INTO inventory (invoice_no, supplier_name, supplier_id, invoice_date, currency, name, unit, quantity, "
        "unit_price, category, notes, vat_rate, discount_rate, created_at, product_id, cashier_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        invoice_no, r.supplier_name, opt_id(r.supplier_id), r.invoice_date, r.currency, line.name, line.unit,
        line.quantity, line.unit_price, line.category, line.notes, line.vat_rate, line.discount_rate, created_at,
        product_id, cashier_id));
    // Taken before the log insert below, which would replace the connection's last row id.
    auto const line_id = c.last_insert_rowid();
    VZ_DB_TRY(c.exec_cached(
        "UPDATE products SET in_stock = in_stock + ?1, updated_at = CAST(strftime('%s','now') AS INTEGER) "
        "WHERE id = ?2",
        line.quantity, product_id));
    // The subselect reads the level after the raise above. With 10 in stock, two lines of 5 and 3
    // for one product log a `stock_after` of 15 and then 18. `inventory_id` ties the row to its
    // line, which is how `update_receipt` finds the log rows to remove.
    VZ_DB_TRY(c.exec_cached(
        "INSERT INTO product_stock_log (product_id, cashier_id, inventory_id, qty_change, stock_after, reason) "
        "VALUES (?1, ?2, ?3, ?4, (SELECT in_stock FROM products WHERE id = ?1), 'purchase')",
        product_id, cashier_id, line_id, line.quantity));
  }
  return {};
}

// Columns are found by name, which is what lets `list_payments` use `SELECT *`. Both ids are
// narrowed with a check, and a payment without a supplier keeps an empty one.
Result<inv::InventoryPayment> map_payment(Stmt const& row) {
  detail::RowReader const r(row);
  inv::InventoryPayment p;
  VZ_TRY_ASSIGN(id, r.i64("id"));
  VZ_READ_INTO(p.id, ids::u32(id, "payment id"));
  VZ_READ_INTO(p.invoice_no, r.text("invoice_no"));
  VZ_TRY_ASSIGN(sid, r.opt_i64("supplier_id"));
  VZ_READ_INTO(p.supplier_id, opt_u32(sid, "supplier id"));
  VZ_READ_INTO(p.amount_minor, r.i64("amount_minor"));
  VZ_READ_INTO(p.paid_at, r.i64("paid_at"));
  VZ_READ_INTO(p.method, r.text("method"));
  VZ_READ_INTO(p.payment_reference, r.opt_text("payment_reference"));
  VZ_READ_INTO(p.cashier_id, r.opt_text("cashier_id"));
  VZ_READ_INTO(p.note, r.opt_text("note"));
  VZ_READ_INTO(p.created_at, r.i64("created_at"));
  return p;
}

}  // namespace

// Returns the trimmed invoice number, and callers must store that text and not the raw field,
// since later lookups compare exactly. The first failed check decides the error: no lines, then no
// invoice number, then quantities, then prices.
Result<std::string> validate_receipt(inv::InventoryReceipt const& receipt) {
  if (receipt.lines.empty()) return {in_error, RECEIPT_EMPTY};
  auto const invoice = receipt.invoice_no ? veradazud_types::text::trim(*receipt.invoice_no) : std::string_view();
  if (invoice.empty()) return {in_error, INVOICE_NO_REQUIRED};
  // Quantities of all lines are checked before any price, so a bad price in the first line and a
  // bad quantity in the second report the quantity.
  for (auto const& l : receipt.lines) {
    if (!std::isfinite(l.quantity) || !(l.quantity > 0)) return {in_error, INVALID_LINE_QUANTITY};
  }
  for (auto const& l : receipt.lines) {
    // A price of 0 is accepted; the stock view skips such lines when it looks for the last
    // purchase price.
    if (l.unit_price < 0) return {in_error, INVALID_LINE_PRICE};
  }
  // The value side is named outright, because an error is built from text as well.
  return {boost::system::in_place_value, std::string(invoice)};
}

// Validates first, then checks the key and writes under one transaction. Each return before the
// commit leaves the transaction uncommitted. The result is the number of lines written.
Result<std::uint32_t> save_receipt(Connection& c, inv::InventoryReceipt receipt,
                                   std::optional<std::string> const& cashier_id) {
  VZ_TRY_ASSIGN(invoice_no, validate_receipt(receipt));
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  VZ_TRY_ASSIGN(used, key_in_use(c, invoice_no, receipt.supplier_id));
  if (used) return {in_error, INVOICE_NO_ALREADY_USED};
  // One timestamp for the whole receipt, so its lines share the same `created_at` and a date
  // filter in `list_receipts` takes or leaves them together.
  VZ_DB_TRY_ASSIGN(now, c.query_int64("SELECT CAST(strftime('%s','now') AS INTEGER)"));
  VZ_TRY(write_lines(c, receipt, invoice_no, now.value_or(0), cashier_id));
  VZ_DB_TRY(tx.commit());
  return static_cast<std::uint32_t>(receipt.lines.size());
}

// Replaces a receipt as a whole: the old lines are taken back out of stock and deleted, the new
// ones are written as in a first save, and the payments follow if the key changed. All checks come
// before the first write. The original key names the receipt to replace, while the key in
// `receipt` is the one it will have.
Result<std::uint32_t> update_receipt(Connection& c, std::string_view original_invoice_no,
                                     std::optional<std::uint32_t> original_supplier_id, inv::InventoryReceipt receipt,
                                     std::optional<std::string> const& cashier_id) {
  VZ_TRY_ASSIGN(invoice_no, validate_receipt(receipt));
  // Trimmed like the stored numbers, so that stray blanks do not hide the receipt.
  auto const original = std::string(veradazud_types::text::trim(original_invoice_no));
  if (original.empty()) return {in_error, RECEIPT_NOT_FOUND};
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));

  struct OldLine {
    std::int64_t id, product_id;
    double quantity;
  };
  std::vector<OldLine> old_lines;
  std::optional<std::int64_t> first_created;
  {
    // A line without a product is read as product 0. The block closes this read before the lines
    // it walks over are deleted.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, COALESCE(product_id, 0), quantity, created_at FROM inventory "
                                   "WHERE invoice_no = ?1 AND supplier_id IS ?2"));
    st.bind(1, original).bind(2, opt_id(original_supplier_id));
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::int64(st, 0));
      VZ_TRY_ASSIGN(pid, rows::int64(st, 1));
      VZ_TRY_ASSIGN(qty, rows::real(st, 2));
      VZ_TRY_ASSIGN(created, rows::int64(st, 3));
      old_lines.push_back({id, pid, qty});
      // Keeps the earliest time among the old lines; the new lines take it over, so an edit does
      // not move the receipt up the list as if it were new.
      if (!first_created || created < *first_created) first_created = created;
    }
  }
  if (old_lines.empty()) return {in_error, RECEIPT_NOT_FOUND};

  // The check for a used key runs only on a change, since with the same key the receipt would find
  // itself and be refused.
  bool const key_changed = invoice_no != original || receipt.supplier_id != original_supplier_id;
  if (key_changed) {
    VZ_TRY_ASSIGN(used, key_in_use(c, invoice_no, receipt.supplier_id));
    if (used) return {in_error, INVOICE_NO_ALREADY_USED};
  }
  // Looked up under the original key, where the payments still are at this point.
  VZ_TRY_ASSIGN(paid, paid_on(c, original, original_supplier_id));
  // With 5000 paid, a new total of 5000 passes and 4999 is refused. Otherwise an edit could leave
  // more paid than the receipt is worth.
  if (lines_total_minor(receipt.lines) < paid) return {in_error, RECEIPT_TOTAL_BELOW_PAID};

  // Takes the old quantities out before the new ones go in. With 30 in stock, a line changed from
  // 10 to 12 brings the level to 20 here and to 32 in `write_lines`.
  for (auto const& l : old_lines) {
    if (l.product_id != 0) {
      VZ_DB_TRY(c.exec_cached(
          "UPDATE products SET in_stock = in_stock - ?1, updated_at = CAST(strftime('%s','now') AS INTEGER) "
          "WHERE id = ?2",
          l.quantity, l.product_id));
    }
    // The log rows go before the line they refer to, while its id still exists.
    VZ_DB_TRY(c.exec_cached("DELETE FROM product_stock_log WHERE inventory_id = ?1", l.id));
    VZ_DB_TRY(c.exec_cached("DELETE FROM inventory WHERE id = ?1", l.id));
  }
  // `first_created` is set whenever `old_lines` has an entry, so the check for an empty list above
  // covers this dereference.
  VZ_TRY(write_lines(c, receipt, invoice_no, *first_created, cashier_id));
  if (key_changed) {
    // Without this the payments would stay under the old key, and the receipt would show as unpaid
    // under its new one.
    VZ_DB_TRY(c.exec_cached("UPDATE inventory_payments SET invoice_no = ?1, supplier_id = ?2 "
                            "WHERE invoice_no = ?3 AND supplier_id IS ?4",
                            invoice_no, opt_id(receipt.supplier_id), original, opt_id(original_supplier_id)));
  }
  VZ_DB_TRY(tx.commit());
  return static_cast<std::uint32_t>(receipt.lines.size());
}

// Groups lines into receipts and adds up the payments of each. A missing supplier, from or to
// switches its condition off; no supplier means all of them, not the receipts without one.
Result<std::vector<inv::InventoryReceiptSummary>> list_receipts(Connection& c, std::uint32_t limit,
                                                                std::uint32_t offset,
                                                                std::optional<std::uint32_t> supplier_id,
                                                                std::optional<std::int64_t> from,
                                                                std::optional<std::int64_t> to) {
  // Payments are summed in a subselect per group, since joining them to the lines would repeat
  // them: one payment of 1000 on a receipt of two lines would count as 2000. GROUP BY puts NULL
  // suppliers together, and `IS` finds their payments. LINE_AMOUNT brings its own parentheses,
  // which complete the call to TOTAL.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT g.invoice_no, g.supplier_name, g.supplier_id, g.invoice_date, g.created_at, g.n, "
                           "g.total, COALESCE((SELECT SUM(p.amount_minor) FROM inventory_payments p "
                           "WHERE p.invoice_no = g.invoice_no AND p.supplier_id IS g.supplier_id), 0) AS paid "
                           "FROM (SELECT invoice_no, supplier_id, MAX(supplier_name) AS supplier_name, "
                           "MAX(invoice_date) AS invoice_date, MAX(created_at) AS created_at, COUNT(*) AS n, "
                           "TOTAL" + std::string(LINE_AMOUNT) + " AS total FROM inventory "
                           "WHERE (?1 IS NULL OR supplier_id = ?1) AND (?2 IS NULL OR created_at >= ?2) "
                           "AND (?3 IS NULL OR created_at <= ?3) GROUP BY invoice_no, supplier_id) g "
                           "ORDER BY g.created_at DESC LIMIT ?4 OFFSET ?5"));
  st.bind(1, opt_id(supplier_id)).bind(2, from).bind(3, to);
  st.bind(4, static_cast<std::int64_t>(limit)).bind(5, static_cast<std::int64_t>(offset));
  std::vector<inv::InventoryReceiptSummary> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    inv::InventoryReceiptSummary s;
    VZ_READ_INTO(s.invoice_no, rows::opt_text(st, 0));
    VZ_READ_INTO(s.supplier_name, rows::opt_text(st, 1));
    VZ_TRY_ASSIGN(sid, rows::opt_int64(st, 2));
    VZ_READ_INTO(s.supplier_id, opt_u32(sid, "supplier id"));
    VZ_READ_INTO(s.invoice_date, rows::opt_int64(st, 3));
    VZ_READ_INTO(s.created_at, rows::int64(st, 4));
    VZ_TRY_ASSIGN(n, rows::int64(st, 5));
    s.line_count = static_cast<std::uint32_t>(n);
    VZ_TRY_ASSIGN(total, rows::real(st, 6));
    // Rounded once per receipt, not per line: three lines of 33.4 make 100.2 and give 100, where
    // rounding each line would give 99.
    s.total_minor = round_minor(total);
    VZ_READ_INTO(s.paid_minor, rows::int64(st, 7));
    auto const owed = s.total_minor - s.paid_minor;
    // Never negative: a receipt paid beyond its total shows 0 owed.
    s.outstanding_minor = owed > 0 ? owed : 0;
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<inv::InventoryLine>> get_receipt_lines(Connection& c, std::string_view invoice_no,
                                                          std::optional<std::uint32_t> supplier_id) {
  // The id order returns the lines in the order they were inserted. The invoice number is compared
  // as passed, without trimming, and an unknown key gives an empty list.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT id, product_id, name, unit, quantity, COALESCE(unit_price, 0), vat_rate, "
                           "discount_rate, category, notes FROM inventory WHERE invoice_no = ?1 AND supplier_id IS ?2 "
                           "ORDER BY id ASC"));
  st.bind(1, invoice_no).bind(2, opt_id(supplier_id));
  std::vector<inv::InventoryLine> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    inv::InventoryLine l;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_READ_INTO(l.id, opt_u32(id, "line id"));
    // A line without a product keeps an empty id here.
    VZ_TRY_ASSIGN(pid, rows::opt_int64(st, 1));
    VZ_READ_INTO(l.product_id, opt_u32(pid, "product id"));
    VZ_READ_INTO(l.name, rows::text(st, 2));
    VZ_READ_INTO(l.unit, rows::text(st, 3));
    VZ_READ_INTO(l.quantity, rows::real(st, 4));
    VZ_READ_INTO(l.unit_price, rows::int64(st, 5));
    VZ_READ_INTO(l.vat_rate, rows::real(st, 6));
    VZ_READ_INTO(l.discount_rate, rows::real(st, 7));
    VZ_READ_INTO(l.category, rows::opt_text(st, 8));
    VZ_READ_INTO(l.notes, rows::opt_text(st, 9));
    out.push_back(std::move(l));
  }
  return out;
}

// Checks its arguments, then reads total and payments and inserts inside one transaction. The
// amount must be above 0 and the method one of four exact words.
Result<std::uint32_t> record_payment(Connection& c, std::string_view invoice_no,
                                     std::optional<std::uint32_t> supplier_id, std::int64_t amount_minor,
                                     std::string_view method, std::optional<std::string> const& payment_reference,
                                     std::optional<std::string> const& note,
                                     std::optional<std::string> const& cashier_id) {
  auto const invoice = std::string(veradazud_types::text::trim(invoice_no));
  if (invoice.empty()) return {in_error, RECEIPT_NOT_FOUND};
  if (amount_minor <= 0) return {in_error, INVALID_PAYMENT_AMOUNT};
  if (method != "cash" && method != "card" && method != "transfer" && method != "other") {
    return {in_error, INVALID_PAYMENT_METHOD};
  }
  // Immediate takes SQLite's write lock at the start, so no other connection can add a payment
  // between the sum read below and the insert.
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Immediate));
  std::int64_t total = 0;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT COUNT(*), TOTAL" + std::string(LINE_AMOUNT) +
                                          " FROM inventory WHERE invoice_no = ?1 AND supplier_id IS ?2"));
    st.bind(1, invoice).bind(2, opt_id(supplier_id));
    VZ_DB_TRY_ASSIGN(has, st.step());
    // The count tells a missing receipt from one worth 0, as TOTAL gives 0.0 for both.
    if (!has || st.int64(0) == 0) return {in_error, RECEIPT_NOT_FOUND};
    VZ_TRY_ASSIGN(raw, rows::real(st, 1));
    total = round_minor(raw);
  }
  // With a total of 10000 and 7000 paid, an amount of 3000 passes the comparison below (7000 >
  // 7000 is false) and 3001 fails (7000 > 6999). The first half of the test keeps the subtraction
  // from going below zero.
  VZ_TRY_ASSIGN(paid, paid_on(c, invoice, supplier_id));
  // Compared without forming total − paid, which could overflow.
  if (amount_minor > total || paid > total - amount_minor) return {in_error, PAYMENT_EXCEEDS_OUTSTANDING};
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO inventory_payments (invoice_no, supplier_id, amount_minor, method, payment_reference, cashier_id, "
      "note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      invoice, opt_id(supplier_id), amount_minor, method, payment_reference, cashier_id, note));
  // An id the window could not name back is not handed out.
  VZ_TRY_ASSIGN(id, ids::u32(c.last_insert_rowid(), "payment id"));
  // Comes after the id check, so a payment whose id does not fit is not committed.
  VZ_DB_TRY(tx.commit());
  return id;
}

Result<std::vector<inv::InventoryPayment>> list_payments(Connection& c, std::string_view invoice_no,
                                                         std::optional<std::uint32_t> supplier_id) {
  // Newest payment first, with the id deciding between payments of the same time.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT * FROM inventory_payments WHERE invoice_no = ?1 AND supplier_id IS ?2 "
                                        "ORDER BY paid_at DESC, id DESC"));
  st.bind(1, invoice_no).bind(2, opt_id(supplier_id));
  std::vector<inv::InventoryPayment> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(p, map_payment(st));
    out.push_back(std::move(p));
  }
  return out;
}

// False means no payment has this id. Nothing else needs updating, because the paid and
// outstanding amounts are summed from the rows on each read.
Result<bool> delete_payment(Connection& c, std::uint32_t payment_id) {
  VZ_DB_TRY(c.exec_cached("DELETE FROM inventory_payments WHERE id = ?1", static_cast<std::int64_t>(payment_id)));
  return c.changes() > 0;
}

}  // namespace veradazud_db::inventory::queries
