// What suppliers delivered and are owed, which products a supplier delivered
// at what prices, and who last supplied each product. Computed from the
// receipt lines and payments on every call; nothing is stored.

#include <limits>
#include <string>
#include <unordered_map>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "u32_ids.hpp"
#include "veradazud_db/inventory/queries.hpp"

namespace veradazud_db::inventory::queries {

namespace {

using ids::opt_u32;
using ids::u32;
constexpr std::size_t ID_CHUNK = 500;
constexpr std::int64_t SECONDS_PER_DAY = 86400;

// The line amount over the columns of `inventory` aliased `i`.
constexpr std::string_view LINE_AMOUNT_I =
    "(i.quantity * COALESCE(i.unit_price, 0) * (1 - COALESCE(i.discount_rate, 0) / 100.0) * "
    "(1 + COALESCE(i.vat_rate, 0) / 100.0))";

}  // namespace

Result<std::vector<inv::SupplierStats>> get_supplier_stats(Connection& c) {
  std::vector<inv::SupplierStats> out;
  std::unordered_map<std::int64_t, std::pair<std::size_t, std::optional<std::int64_t>>> by_supplier;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "SELECT i.supplier_id, COUNT(DISTINCT i.invoice_no), TOTAL" + std::string(LINE_AMOUNT_I) +
                             ", MAX(i.created_at) AS last_at, s.payment_term_days FROM inventory i "
                             "JOIN suppliers s ON s.id = i.supplier_id GROUP BY i.supplier_id ORDER BY last_at DESC"));
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      inv::SupplierStats s;
      VZ_TRY_ASSIGN(sid, rows::int64(st, 0));
      VZ_READ_INTO(s.supplier_id, u32(sid, "supplier id"));
      VZ_TRY_ASSIGN(deliveries, rows::int64(st, 1));
      s.delivery_count = static_cast<std::uint32_t>(deliveries);
      VZ_TRY_ASSIGN(spent, rows::real(st, 2));
      s.total_spent_minor = round_minor(spent);
      VZ_READ_INTO(s.last_delivery_at, rows::opt_int64(st, 3));
      VZ_TRY_ASSIGN(term, rows::opt_int64(st, 4));
      by_supplier[sid] = {out.size(), term};
      out.push_back(std::move(s));
    }
  }
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "WITH invoice_totals AS (SELECT i.invoice_no, i.supplier_id, MAX(i.created_at) AS invoice_date, "
                           "TOTAL" + std::string(LINE_AMOUNT_I) + " AS total_raw FROM inventory i "
                           "WHERE i.supplier_id IS NOT NULL AND i.invoice_no IS NOT NULL GROUP BY i.invoice_no, i.supplier_id), "
                           "invoice_paid AS (SELECT invoice_no, supplier_id, SUM(amount_minor) AS paid_raw "
                           "FROM inventory_payments GROUP BY invoice_no, supplier_id), "
                           "invoice_balance AS (SELECT t.invoice_no, t.supplier_id, t.invoice_date, t.total_raw, "
                           "COALESCE(p.paid_raw, 0) AS paid_raw FROM invoice_totals t LEFT JOIN invoice_paid p "
                           "ON p.invoice_no = t.invoice_no AND p.supplier_id IS t.supplier_id) "
                           "SELECT b.supplier_id, SUM(b.total_raw) - SUM(b.paid_raw), "
                           "(SELECT u.invoice_date FROM invoice_balance u WHERE u.supplier_id = b.supplier_id "
                           "AND ROUND(u.total_raw) - u.paid_raw > 0 ORDER BY u.invoice_date ASC LIMIT 1), "
                           "(SELECT u.invoice_no FROM invoice_balance u WHERE u.supplier_id = b.supplier_id "
                           "AND ROUND(u.total_raw) - u.paid_raw > 0 ORDER BY u.invoice_date ASC LIMIT 1) "
                           "FROM invoice_balance b GROUP BY b.supplier_id"));
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(sid, rows::int64(st, 0));
    auto const found = by_supplier.find(sid);
    if (found == by_supplier.end()) continue;
    auto& entry = out[found->second.first];
    VZ_TRY_ASSIGN(outstanding, rows::real(st, 1));
    auto const owed = round_minor(outstanding);
    entry.outstanding_minor = owed > 0 ? owed : 0;
    VZ_READ_INTO(entry.oldest_unpaid_at, rows::opt_int64(st, 2));
    VZ_READ_INTO(entry.oldest_unpaid_invoice_no, rows::opt_text(st, 3));
    auto const term = found->second.second;
    if (entry.oldest_unpaid_at && term && *term > 0) {
      entry.payment_due_at = *entry.oldest_unpaid_at + *term * SECONDS_PER_DAY;
    }
  }
  return out;
}

Result<std::vector<inv::SupplierProduct>> get_supplier_products(Connection& c, std::uint32_t supplier_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT p.id, p.name, "
                           "(SELECT i.unit_price FROM inventory i WHERE i.supplier_id = ?1 AND i.product_id = p.id "
                           "AND i.unit_price IS NOT NULL ORDER BY i.created_at DESC, i.id DESC LIMIT 1), "
                           "(SELECT i.created_at FROM inventory i WHERE i.supplier_id = ?1 AND i.product_id = p.id "
                           "ORDER BY i.created_at DESC, i.id DESC LIMIT 1), "
                           "(SELECT i.unit_price FROM inventory i WHERE i.supplier_id = ?1 AND i.product_id = p.id "
                           "AND i.unit_price IS NOT NULL ORDER BY i.created_at ASC, i.id ASC LIMIT 1), "
                           "p.in_stock, p.min_stock FROM products p "
                           "WHERE p.id IN (SELECT product_id FROM inventory WHERE supplier_id = ?1) "
                           "ORDER BY p.name COLLATE NOCASE ASC"));
  st.bind(1, static_cast<std::int64_t>(supplier_id));
  std::vector<inv::SupplierProduct> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    inv::SupplierProduct p;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_READ_INTO(p.product_id, u32(id, "product id"));
    VZ_READ_INTO(p.name, rows::text(st, 1));
    VZ_READ_INTO(p.last_unit_price_minor, rows::opt_int64(st, 2));
    VZ_READ_INTO(p.last_purchase_at, rows::opt_int64(st, 3));
    VZ_READ_INTO(p.first_unit_price_minor, rows::opt_int64(st, 4));
    VZ_READ_INTO(p.current_stock, rows::real(st, 5));
    VZ_READ_INTO(p.min_stock, rows::real(st, 6));
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<inv::ProductLastSupplier>> get_last_suppliers_for_products(
    Connection& c, std::vector<std::uint32_t> const& product_ids) {
  std::vector<inv::ProductLastSupplier> out;
  for (std::size_t start = 0; start < product_ids.size(); start += ID_CHUNK) {
    std::size_t const w = std::min(ID_CHUNK, product_ids.size() - start);
    std::string sql =
        "SELECT r.product_id, r.supplier_id, s.name, r.created_at, r.unit_price FROM (SELECT i.product_id, "
        "i.supplier_id, i.created_at, i.unit_price, ROW_NUMBER() OVER (PARTITION BY i.product_id "
        "ORDER BY i.created_at DESC, i.id DESC) AS rn FROM inventory i WHERE i.product_id IN (";
    for (std::size_t i = 0; i < w; ++i) sql += (i ? ",?" : "?") + std::to_string(i + 1);
    sql += ")) r LEFT JOIN suppliers s ON s.id = r.supplier_id WHERE r.rn = 1";
    VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
    for (std::size_t i = 0; i < w; ++i) {
      st.bind(static_cast<int>(i + 1), static_cast<std::int64_t>(product_ids[start + i]));
    }
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      inv::ProductLastSupplier p;
      VZ_TRY_ASSIGN(pid, rows::int64(st, 0));
      VZ_READ_INTO(p.product_id, u32(pid, "product id"));
      VZ_TRY_ASSIGN(sid, rows::opt_int64(st, 1));
      VZ_READ_INTO(p.supplier_id, opt_u32(sid, "supplier id"));
      VZ_READ_INTO(p.supplier_name, rows::opt_text(st, 2));
      VZ_READ_INTO(p.last_purchase_at, rows::opt_int64(st, 3));
      VZ_READ_INTO(p.last_unit_price_minor, rows::opt_int64(st, 4));
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace veradazud_db::inventory::queries
