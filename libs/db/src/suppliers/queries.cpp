/*
 * Reads and writes the supplier table. Rows are read by column name through map_supplier, while
 * insert and update bind the same fields by position and pass the payment term through term_of.
 * Deletion first checks, inside one transaction, that no inventory or payment row refers to the
 * supplier. The write functions return true when their statements ran, and failures come back as
 * errors.
 */
#include "veradazud_db/suppliers/queries.hpp"

#include <limits>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "u32_ids.hpp"

namespace veradazud_db::suppliers::queries {

namespace {

// The database gives 64-bit integers; ids::opt_u32 turns them into the 32-bit field and gets the
// column name along with the value.
Result<std::optional<std::uint32_t>> opt_u32(detail::RowReader const& r, std::string_view name) {
  VZ_TRY_ASSIGN(v, r.opt_i64(name));
  return ids::opt_u32(v, name);
}

// Looks columns up by name, so SELECT * in get_suppliers does not depend on column order. A field
// that cannot be read ends the mapping with an error.
Result<Supplier> map_supplier(Stmt const& row) {
  detail::RowReader const r(row);
  Supplier s;
  VZ_READ_INTO(s.id, opt_u32(r, "id"));
  VZ_READ_INTO(s.created_at, r.opt_i64("created_at"));
  VZ_READ_INTO(s.updated_at, r.opt_i64("updated_at"));
  VZ_READ_INTO(s.name, r.text("name"));
  VZ_READ_INTO(s.contact_person, r.opt_text("contact_person"));
  VZ_READ_INTO(s.phone, r.opt_text("phone"));
  VZ_READ_INTO(s.email, r.opt_text("email"));
  VZ_READ_INTO(s.address, r.opt_text("address"));
  VZ_READ_INTO(s.notes, r.opt_text("notes"));
  VZ_READ_INTO(s.payment_term_days, opt_u32(r, "payment_term_days"));
  VZ_TRY_ASSIGN(active, r.i64("active"));
  s.active = active != 0;
  VZ_READ_INTO(s.tax_authority, r.opt_text("tax_authority"));
  VZ_READ_INTO(s.tax_identity, r.opt_text("tax_identity"));
  return s;
}

// Widens the term to the 64-bit type that is bound and keeps "no term" apart from a term of 0
// days.
std::optional<std::int64_t> term_of(Supplier const& s) {
  if (!s.payment_term_days) return std::nullopt;
  return static_cast<std::int64_t>(*s.payment_term_days);
}

}  // namespace

Result<std::vector<Supplier>> get_suppliers(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT * FROM suppliers ORDER BY id ASC"));
  std::vector<Supplier> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(s, map_supplier(st));
    out.push_back(std::move(s));
  }
  return out;
}

Result<bool> add_supplier(Connection& c, Supplier const& s) {
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO suppliers (name, contact_person, phone, email, address, payment_term_days, notes, active, "
      "tax_authority, tax_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      s.name, s.contact_person, s.phone, s.email, s.address, term_of(s), s.notes,
      static_cast<std::int64_t>(s.active ? 1 : 0), s.tax_authority, s.tax_identity));
  return true;
}

// Needs an id and overwrites all ten fields, so an optional left empty in `s` replaces what was
// stored. True does not tell whether a row had that id.
Result<bool> update_supplier(Connection& c, Supplier const& s) {
  if (!s.id) return {in_error, MISSING_ID};
  VZ_DB_TRY(c.exec_cached(
      "UPDATE suppliers SET name = ?1, contact_person = ?2, phone = ?3, email = ?4, address = ?5, "
      "payment_term_days = ?6, notes = ?7, active = ?8, tax_authority = ?9, tax_identity = ?10 WHERE id = ?11",
      s.name, s.contact_person, s.phone, s.email, s.address, term_of(s), s.notes,
      static_cast<std::int64_t>(s.active ? 1 : 0), s.tax_authority, s.tax_identity, static_cast<std::int64_t>(*s.id)));
  return true;
}

// The check and the delete share one transaction, so a receipt cannot slip in between them
// unnoticed.
Result<bool> delete_supplier(Connection& c, std::uint32_t id) {
  auto const sid = static_cast<std::int64_t>(id);
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  // Either reference is enough: no inventory rows but one payment gives 0 OR 1 = 1, and the
  // supplier stays.
  VZ_DB_TRY_ASSIGN(used, c.query_int64("SELECT EXISTS (SELECT 1 FROM inventory WHERE supplier_id = ?1) OR "
                                       "EXISTS (SELECT 1 FROM inventory_payments WHERE supplier_id = ?1)",
                                       sid));
  if (used.value_or(0) != 0) return {in_error, SUPPLIER_HAS_RECEIPTS};
  VZ_DB_TRY(c.exec_cached("DELETE FROM suppliers WHERE id = ?1", sid));
  VZ_DB_TRY(tx.commit());
  return true;
}

}  // namespace veradazud_db::suppliers::queries
