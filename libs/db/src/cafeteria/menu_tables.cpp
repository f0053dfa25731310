// The mirrored tables and menu.

#include <string>

#include "store_rows.hpp"
#include "veradazud_db/cafeteria/queries.hpp"

namespace veradazud_db::cafeteria::queries {

namespace {

namespace rec = veradazud_types::record;

// Gives the name under which an enum value is stored. A value without a name is written as the
// first name in the enum's table, so that table must not be empty and its first entry acts as the
// default.
template <class E>
std::string text_of(E e) {
  return std::string(rec::enum_to_name(e).value_or(rec::names_of<E>()[0].second));
}

// Rewrites the menu inside the transaction that replace_full_menu opens. It must not be called
// without one, because a failure after the deletes would otherwise leave the menu empty or half
// filled.
Result<void> write_menu(Connection& c, std::vector<caf::CafeteriaCategory> const& categories,
                        std::vector<caf::CafeteriaProduct> const& products) {
  // Variants refer to products and products to categories, so the rows go children first. The
  // inserts below run the other way round, parents first.
  VZ_DB_TRY(c.execute("DELETE FROM cafeteria_variants"));
  VZ_DB_TRY(c.execute("DELETE FROM cafeteria_products"));
  VZ_DB_TRY(c.execute("DELETE FROM cafeteria_categories"));
  for (auto const& k : categories) {
    // The table has just been emptied, so a conflict here means the same id occurs twice in the
    // list. The later entry wins: with two categories of id 7, the second one's name, icon, order
    // and active flag remain.
    VZ_DB_TRY(c.exec("INSERT INTO cafeteria_categories (id, name, icon, sort_order, active) VALUES (?1, ?2, ?3, ?4, "
                     "?5) ON CONFLICT(id) DO UPDATE SET name = excluded.name, icon = excluded.icon, sort_order = "
                     "excluded.sort_order, active = excluded.active, updated_at = strftime('%s','now')",
                     k.id, k.name, k.icon, static_cast<std::int64_t>(k.sort_order), k.active));
  }
  for (auto const& p : products) VZ_TRY(upsert_product(c, p));
  return {};
}

}  // namespace

// Reads the mirrored tables in display order, with the code deciding between equal sort_order
// values.
Result<std::vector<caf::CafeteriaTable>> list_tables(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, code, display_name, qr_token, active, sort_order, "
                                 "security_code_expires_at, seat_count, size, pos_x, pos_y, shape, floor_id, state "
                                 "FROM cafeteria_tables ORDER BY sort_order, code"));
  std::vector<caf::CafeteriaTable> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    caf::CafeteriaTable t;
    // Columns are read by position, so the numbers 0 to 13 must follow the SELECT list. A column
    // added in the middle shifts each later index.
    t.id = st.text(0);
    t.code = st.text(1);
    t.display_name = st.text(2);
    t.qr_token = st.text(3);
    t.active = st.int64(4) != 0;
    t.sort_order = static_cast<std::int32_t>(st.int64(5));
    t.security_code_expires_at = st.opt_int64(6);
    t.seat_count = static_cast<std::int32_t>(st.int64(7));
    t.size = static_cast<std::int32_t>(st.int64(8));
    t.pos_x = static_cast<std::int32_t>(st.int64(9));
    t.pos_y = static_cast<std::int32_t>(st.int64(10));
    t.shape = caf::table_shape_from_db(st.text(11));
    t.floor_id = st.opt_text(12);
    t.state = caf::table_state_from_db(st.text(13));
    out.push_back(std::move(t));
  }
  return out;
}

// Inserts the table or updates the row with the same id in place. Only a clash on id turns into an
// update; a clash on another unique column would still be an error. An update also stamps
// updated_at, while an insert leaves that column to its default.
Result<void> upsert_table(Connection& c, caf::CafeteriaTable const& t) {
  VZ_DB_TRY(c.exec(
      "INSERT INTO cafeteria_tables (id, code, display_name, qr_token, active, sort_order, security_code_expires_at, "
      "seat_count, size, pos_x, pos_y, shape, floor_id, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, ?14) ON CONFLICT(id) DO UPDATE SET code = excluded.code, display_name = excluded.display_name, "
      "qr_token = excluded.qr_token, active = excluded.active, sort_order = excluded.sort_order, "
      "security_code_expires_at = excluded.security_code_expires_at, seat_count = excluded.seat_count, size = "
      "excluded.size, pos_x = excluded.pos_x, pos_y = excluded.pos_y, shape = excluded.shape, floor_id = "
      "excluded.floor_id, state = excluded.state, updated_at = strftime('%s','now')",
      t.id, t.code, t.display_name, t.qr_token, t.active, static_cast<std::int64_t>(t.sort_order),
      t.security_code_expires_at, static_cast<std::int64_t>(t.seat_count), static_cast<std::int64_t>(t.size),
      static_cast<std::int64_t>(t.pos_x), static_cast<std::int64_t>(t.pos_y), text_of(t.shape), t.floor_id,
      text_of(t.state)));
  return {};
}

// Writes one product and then its variants. It opens no transaction of its own, which lets
// write_menu call it for each product inside a running one.
Result<void> upsert_product(Connection& c, caf::CafeteriaProduct const& p) {
  // The product row comes first because the variant rows below carry its id.
  VZ_DB_TRY(c.exec(
      "INSERT INTO cafeteria_products (id, category_id, name, description, ingredients, base_price_minor, vat_rate, "
      "unit, photo_asset_id, photo_asset_mime, photo_asset_checksum, photo_url, thumbnail_url, track_stock, "
      "in_stock, active, sort_order, slot_mask_hex) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "?14, ?15, ?16, ?17, ?18) ON CONFLICT(id) DO UPDATE SET category_id = excluded.category_id, name = "
      "excluded.name, description = excluded.description, ingredients = excluded.ingredients, base_price_minor = "
      "excluded.base_price_minor, vat_rate = excluded.vat_rate, unit = excluded.unit, photo_asset_id = "
      "excluded.photo_asset_id, photo_asset_mime = excluded.photo_asset_mime, photo_asset_checksum = "
      "excluded.photo_asset_checksum, photo_url = excluded.photo_url, thumbnail_url = excluded.thumbnail_url, "
      "track_stock = excluded.track_stock, in_stock = excluded.in_stock, active = excluded.active, sort_order = "
      "excluded.sort_order, slot_mask_hex = excluded.slot_mask_hex, updated_at = strftime('%s','now')",
      p.id, p.category_id, p.name, p.description, p.ingredients, p.base_price_minor, static_cast<double>(p.vat_rate),
      p.unit, p.photo_asset_id, p.photo_asset_mime, p.photo_asset_checksum, p.photo_url, p.thumbnail_url,
      p.track_stock, p.in_stock, p.active, static_cast<std::int64_t>(p.sort_order), p.slot_mask_hex));
  // Each variant is tied to p.id, so a variant id that was stored under another product moves to
  // this one. A product without variants skips the loop.
  for (auto const& v : p.variants) {
    VZ_DB_TRY(c.exec("INSERT INTO cafeteria_variants (id, product_id, name, price_delta_minor, variant_group, "
                     "required, active, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO "
                     "UPDATE SET product_id = excluded.product_id, name = excluded.name, price_delta_minor = "
                     "excluded.price_delta_minor, variant_group = excluded.variant_group, required = "
                     "excluded.required, active = excluded.active, sort_order = excluded.sort_order",
                     v.id, p.id, v.name, v.price_delta_minor, v.variant_group, v.required, v.active,
                     static_cast<std::int64_t>(v.sort_order)));
  }
  return {};
}

// Swaps the whole menu in one transaction, so other connections see either the old menu or the new
// one. Two empty lists clear the menu.
Result<void> replace_full_menu(Connection& c, std::vector<caf::CafeteriaCategory> const& categories,
                               std::vector<caf::CafeteriaProduct> const& products) {
  // SQLite refuses a BEGIN inside an open transaction, so the caller must not hold one on this
  // connection.
  VZ_DB_TRY(c.execute("BEGIN"));
  auto written = write_menu(c, categories, products);
  if (written) {
    // COMMIT can fail too, for instance when the database is busy, and may leave the transaction
    // open. The error is kept in written and control falls through to the rollback.
    auto committed = c.execute("COMMIT");
    if (committed) return {};
    written = Result<void>{in_error, to_text(committed.error())};
  }
  // SQLite ends the transaction by itself after some errors, and a ROLLBACK would then fail. The
  // rollback's own result is dropped so that the caller gets the first error.
  if (c.in_transaction()) (void)c.execute("ROLLBACK");
  return written;
}

}  // namespace veradazud_db::cafeteria::queries
