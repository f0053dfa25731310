#include "veradazud_db/cheat_detection/tamper_events.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::cheat_detection::queries {

Result<std::int64_t> insert_tamper_event(Connection& c, TamperEventInput const& e) {
  // Cached: the persister writes up to 256 of these per transaction.
  VZ_DB_TRY(c.exec_cached("INSERT INTO cheat_tamper_events (mac_address, category, severity, detail, member_id, "
                          "session_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          e.mac_address, e.category, e.severity, e.detail, e.member_id, e.session_id, e.created_at));
  return c.last_insert_rowid();
}

Result<std::vector<TamperEventRow>> list_recent_tamper_events(Connection& c, std::int64_t limit,
                                                              std::optional<std::int64_t> since,
                                                              std::optional<std::int64_t> until) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT id, mac_address, category, severity, detail, member_id, session_id, created_at "
                           "FROM cheat_tamper_events WHERE (?2 IS NULL OR created_at >= ?2) "
                           "AND (?3 IS NULL OR created_at <= ?3) ORDER BY created_at DESC, id DESC LIMIT ?1"));
  st.bind_all(limit, since, until);
  std::vector<TamperEventRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    TamperEventRow r;
    VZ_READ_INTO(r.id, rows::int64(st, 0));
    VZ_READ_INTO(r.mac_address, rows::text(st, 1));
    VZ_READ_INTO(r.category, rows::text(st, 2));
    VZ_READ_INTO(r.severity, rows::text(st, 3));
    VZ_READ_INTO(r.detail, rows::text(st, 4));
    VZ_READ_INTO(r.member_id, rows::opt_text(st, 5));
    VZ_READ_INTO(r.session_id, rows::opt_text(st, 6));
    VZ_READ_INTO(r.created_at, rows::int64(st, 7));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace veradazud_db::cheat_detection::queries
