/*
 * Appends tamper events and lists the recent ones, newest first, within an optional time window.
 * Writing and reading name the same columns, and read_row takes them by position, so its indexes
 * must follow the SELECT list. It gives nullopt for a row that does not fit, which the listing
 * leaves out without failing.
 */
#include "veradazud_db/cheat_detection/tamper_events.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::cheat_detection::queries {

namespace {

std::optional<TamperEventRow> read_row(Stmt const& st) {
  auto id = rows::int64(st, 0);
  auto mac = rows::text(st, 1);
  auto category = rows::text(st, 2);
  auto severity = rows::text(st, 3);
  auto detail = rows::text(st, 4);
  auto member = rows::opt_text(st, 5);
  auto session = rows::opt_text(st, 6);
  auto created = rows::int64(st, 7);
  // member and session are double optionals in effect: the test asks whether the column could be
  // read, while the value inside may itself be empty.
  if (!id || !mac || !category || !severity || !detail || !member || !session || !created) return std::nullopt;
  return TamperEventRow{*id, std::move(*mac), std::move(*category), std::move(*severity), std::move(*detail),
                        std::move(*member), std::move(*session), *created};
}

}  // namespace

Result<std::int64_t> insert_tamper_event(Connection& c, TamperEventInput const& e) {
  // Cached: the persister writes up to 256 of these per transaction.
  VZ_DB_TRY(c.exec_cached("INSERT INTO cheat_tamper_events (mac_address, category, severity, detail, member_id, "
                          "session_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          e.mac_address, e.category, e.severity, e.detail, e.member_id, e.session_id, e.created_at));
  // Has to follow the insert directly on the same connection, as a later insert would replace this
  // id.
  return c.last_insert_rowid();
}

Result<std::vector<TamperEventRow>> list_recent_tamper_events(Connection& c, std::int64_t limit,
                                                              std::optional<std::int64_t> since,
                                                              std::optional<std::int64_t> until) {
  // A bound that is not given is NULL and switches its condition off. Both ends are inclusive:
  // since 100 and until 200 keep events at 100 and 200 and drop 99 and 201. id breaks ties within
  // the same time. LIMIT is ?1, so bind_all takes the limit first although it stands last in the
  // text.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT id, mac_address, category, severity, detail, member_id, session_id, created_at "
                           "FROM cheat_tamper_events WHERE (?2 IS NULL OR created_at >= ?2) "
                           "AND (?3 IS NULL OR created_at <= ?3) ORDER BY created_at DESC, id DESC LIMIT ?1"));
  st.bind_all(limit, since, until);
  std::vector<TamperEventRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    // A row written by another tool with the wrong column types is left
    // out; the others are still listed.
    if (auto r = read_row(st)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace veradazud_db::cheat_detection::queries
