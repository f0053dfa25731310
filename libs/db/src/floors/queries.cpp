/*
 * Keeps the list of floors and their display order in the floors table. Names pass through one
 * trimming check before they are added or changed, and sort_order decides how the list is read
 * back. New floors go to the end, while a reorder rewrites positions from the order of the ids it
 * is given. Database errors and missing floors come back as error results.
 */
#include "veradazud_db/floors/queries.hpp"

#include <limits>

#include "row_reader.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::floors::queries {

using detail::err;
using detail::ok_text;
using detail::RowReader;

namespace {

// SQLite integers are 64-bit, so the value is range-checked before narrowing; 2147483648 gives an
// error instead of wrapping.
Result<std::int32_t> i32(RowReader const& r, std::string_view name) {
  VZ_TRY_ASSIGN(v, r.i64(name));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return {in_error, "Integral value out of range: " + std::to_string(v) + ", name: " + std::string(name)};
  return static_cast<std::int32_t>(v);
}

}  // namespace

// A name made up of nothing but trimmed characters counts as empty and is refused, so neither
// adding nor renaming can store a blank one.
Result<std::string> normalize_name(std::string_view name) {
  auto const t = veradazud_types::text::trim(name);
  if (t.empty()) return {in_error, FLOOR_NAME_REQUIRED};
  return ok_text(std::string(t));
}

Result<std::vector<Floor>> list_floors(Connection& c) {
  // The id breaks ties, so floors sharing a sort_order still list in a fixed order.
  auto st = c.prepare("SELECT id, name, sort_order FROM floors ORDER BY sort_order ASC, id ASC");
  if (!st) return {in_error, err(st.error())};
  std::vector<Floor> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    RowReader const r(*st);
    Floor f;
    VZ_READ_INTO(f.id, i32(r, "id"));
    VZ_READ_INTO(f.name, r.text("name"));
    VZ_READ_INTO(f.sort_order, i32(r, "sort_order"));
    out.push_back(std::move(f));
  }
  return out;
}

Result<Floor> add_floor(Connection& c, std::string_view name) {
  VZ_TRY_ASSIGN(trimmed, normalize_name(name));
  // An empty table gives -1 + 1 = 0, and a highest position of 4 gives 5, so gaps left by deleted
  // floors do no harm.
  auto next = c.query_int64("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM floors");
  if (!next) return {in_error, err(next.error())};
  auto const position = next->value_or(0);
  auto w = c.exec("INSERT INTO floors (name, sort_order) VALUES (?1, ?2)", trimmed, position);
  if (!w) return {in_error, err(w.error())};
  return Floor{static_cast<std::int32_t>(c.last_insert_rowid()), std::move(trimmed),
               static_cast<std::int32_t>(position)};
}

Result<void> rename_floor(Connection& c, std::int32_t id, std::string_view name) {
  VZ_TRY_ASSIGN(trimmed, normalize_name(name));
  auto w = c.exec("UPDATE floors SET name = ?1 WHERE id = ?2", trimmed, static_cast<std::int64_t>(id));
  if (!w) return {in_error, err(w.error())};
  // SQLite counts matched rows even when the new name equals the old one, so zero means that the
  // id does not exist.
  if (c.changes() == 0) return {in_error, FLOOR_NOT_FOUND};
  return {};
}

Result<void> reorder_floors(Connection& c, std::vector<std::int32_t> const& ids) {
  // The positions change together: commit is reached only after each update has succeeded. For ids
  // 7, 3 floor 7 gets position 0 and floor 3 gets 1. An unknown id matches no row and is not an
  // error, a floor left out keeps its old position, and a repeated id ends at its last place in
  // the list.
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, err(tx.error())};
  for (std::size_t pos = 0; pos < ids.size(); ++pos) {
    auto w = c.exec("UPDATE floors SET sort_order = ?1 WHERE id = ?2", static_cast<std::int64_t>(pos),
                    static_cast<std::int64_t>(ids[pos]));
    if (!w) return {in_error, err(w.error())};
  }
  auto done = tx->commit();
  if (!done) return {in_error, err(done.error())};
  return {};
}

Result<void> delete_floor(Connection& c, std::int32_t id) {
  auto w = c.exec("DELETE FROM floors WHERE id = ?1", static_cast<std::int64_t>(id));
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, FLOOR_NOT_FOUND};
  return {};
}

}  // namespace veradazud_db::floors::queries
