/*
 * Keeps the media items of the idle screen in one table, together with their display settings and
 * their place in the sequence. Transition and object fit are stored as lower-case names, turned
 * into text on write and parsed back on read. A new item goes behind the highest position, and
 * reorder_items later rewrites positions from a list of ids. row_to_item reads columns by number,
 * so a query feeding it must select id, asset, mime, checksum, duration, transition, transition
 * duration, object fit and sort order in that order.
 */
#include "veradazud_db/idle_screen/items.hpp"

#include <limits>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::idle_screen::queries {

namespace {

namespace rec = veradazud_types::record;

// Scans the name table for the value; a value without an entry gives an empty string, not an
// error.
template <class E>
std::string lower_name(E v) {
  for (auto const& [value, name] : rec::names_of<E>())
    if (value == v) return veradazud_types::text::ascii_lower(name);
  return {};
}

// Only the table's name is lowered, so the text must already be lower case: for an entry spelt
// Fade, "fade" matches while "FADE" gives the fallback.
template <class E>
E parse_lower(std::string_view text, E fallback) {
  for (auto const& [value, name] : rec::names_of<E>())
    if (veradazud_types::text::ascii_lower(name) == text) return value;
  return fallback;
}

// The range is checked before the cast, so 2147483648 is an error instead of wrapping to a
// negative number.
Result<std::int32_t> i32_of(Stmt const& s, int col) {
  VZ_TRY_ASSIGN(v, rows::int64(s, col));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return {in_error, "Integral value out of range at index " + std::to_string(col) + ": " + std::to_string(v)};
  return static_cast<std::int32_t>(v);
}

// Binds the id as ?1 and the value as ?2, so the statement must number them that way even though
// ?2 comes first in its text.
Result<void> stamp(Connection& c, std::string_view sql, std::string_view id, auto const& value) {
  VZ_DB_TRY(c.exec_cached(sql, id, value));
  return {};
}

}  // namespace

std::string transition_text(IdleTransition t) { return lower_name(t); }
std::string object_fit_text(IdleObjectFit f) { return lower_name(f); }
IdleTransition parse_transition(std::string_view text) { return parse_lower(text, IdleTransition::Fade); }
IdleObjectFit parse_object_fit(std::string_view text) { return parse_lower(text, IdleObjectFit::Cover); }

Result<IdleScreenItem> row_to_item(Stmt const& s) {
  IdleScreenItem it;
  VZ_READ_INTO(it.id, rows::text(s, 0));
  VZ_READ_INTO(it.asset_id, rows::text(s, 1));
  VZ_READ_INTO(it.mime, rows::text(s, 2));
  VZ_READ_INTO(it.checksum, rows::text(s, 3));
  VZ_TRY_ASSIGN(duration, i32_of(s, 4));
  // Keeps the low 16 bits: 65541 reads as 5 and -1 as 65535. Only a value beyond 32 bits fails the
  // row.
  it.duration_secs = static_cast<std::uint16_t>(static_cast<std::uint32_t>(duration) & 0xFFFF);
  // An unknown name does not fail the row; it reads as Fade here, and as Cover for the object fit
  // below.
  it.transition = parse_transition(s.opt_text(5).value_or(""));
  VZ_TRY_ASSIGN(tdur, i32_of(s, 6));
  it.transition_duration_ms = static_cast<std::uint16_t>(static_cast<std::uint32_t>(tdur) & 0xFFFF);
  it.object_fit = parse_object_fit(s.opt_text(7).value_or(""));
  VZ_READ_INTO(it.sort_order, i32_of(s, 8));
  return it;
}

Result<IdleScreenItem> add_item(Connection& c, std::string_view asset_id, std::string_view mime,
                                std::string_view checksum, std::uint16_t duration_secs, IdleTransition transition,
                                std::uint16_t transition_duration_ms, IdleObjectFit object_fit) {
  IdleScreenItem it;
  it.id = veradazud_types::new_uuid_v4();
  it.asset_id = std::string(asset_id);
  it.mime = std::string(mime);
  it.checksum = std::string(checksum);
  it.duration_secs = duration_secs;
  it.transition = transition;
  it.transition_duration_ms = transition_duration_ms;
  it.object_fit = object_fit;
  // A failed read of the last position puts the item first rather than failing the add.
  auto last = c.query_int64("SELECT COALESCE(MAX(sort_order), -1) FROM idle_screen_items");
  // An empty table gives -1 and so position 0; a highest position of 4 gives 5.
  std::int64_t const next = last && *last ? **last + 1 : 0;
  // Past the 32-bit limit the position restarts at 0, because row_to_item would refuse a larger
  // one.
  it.sort_order = next > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<std::int32_t>(next);
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO idle_screen_items (id, asset_id, mime, checksum, duration_secs, transition, "
      "transition_duration_ms, object_fit, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      it.id, it.asset_id, it.mime, it.checksum, static_cast<std::int64_t>(duration_secs), transition_text(transition),
      static_cast<std::int64_t>(transition_duration_ms), object_fit_text(object_fit),
      static_cast<std::int64_t>(it.sort_order)));
  return it;
}

// Each field present runs its own UPDATE, and an absent one keeps its stored value. A caller that
// needs the fields to change together must hold a transaction around the call. An id without a row
// changes nothing and still succeeds.
Result<void> update_item(Connection& c, std::string_view id, std::optional<std::uint16_t> duration_secs,
                         std::optional<IdleTransition> transition, std::optional<std::uint16_t> transition_duration_ms,
                         std::optional<IdleObjectFit> object_fit) {
  if (duration_secs) {
    VZ_TRY(stamp(c,
                 "UPDATE idle_screen_items SET duration_secs = ?2, updated_at = strftime('%s','now') WHERE id = ?1",
                 id, static_cast<std::int64_t>(*duration_secs)));
  }
  if (transition) {
    VZ_TRY(stamp(c, "UPDATE idle_screen_items SET transition = ?2, updated_at = strftime('%s','now') WHERE id = ?1",
                 id, transition_text(*transition)));
  }
  if (transition_duration_ms) {
    VZ_TRY(stamp(c,
                 "UPDATE idle_screen_items SET transition_duration_ms = ?2, updated_at = strftime('%s','now') "
                 "WHERE id = ?1",
                 id, static_cast<std::int64_t>(*transition_duration_ms)));
  }
  if (object_fit) {
    VZ_TRY(stamp(c, "UPDATE idle_screen_items SET object_fit = ?2, updated_at = strftime('%s','now') WHERE id = ?1",
                 id, object_fit_text(*object_fit)));
  }
  return {};
}

// The asset id is read first because it is gone once the row is deleted. An unknown id is a
// NO_ROWS error, unlike in update_item.
Result<std::string> delete_item(Connection& c, std::string_view id) {
  VZ_DB_TRY_ASSIGN(asset, c.query_text("SELECT asset_id FROM idle_screen_items WHERE id = ?1", id));
  if (!asset) return {in_error, detail::NO_ROWS};
  VZ_DB_TRY(c.exec_cached("DELETE FROM idle_screen_items WHERE id = ?1", id));
  return detail::ok_text(std::move(*asset));
}

// The index in the list becomes the position: for b, a the item b gets 0 and a gets 1. Items left
// out keep their old position and may then tie with a listed one, so pass the full list. An id
// given twice ends at its later index.
Result<void> reorder_items(Connection& c, std::vector<std::string> const& ids) {
  std::int64_t pos = 0;
  for (auto const& id : ids) {
    VZ_DB_TRY(c.exec_cached(
        "UPDATE idle_screen_items SET sort_order = ?2, updated_at = strftime('%s','now') WHERE id = ?1", id, pos));
    ++pos;
  }
  return {};
}

}  // namespace veradazud_db::idle_screen::queries
