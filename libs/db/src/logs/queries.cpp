/*
 * Stores log entries and reads back the newest ones with cashier and member names joined in.
 * read_log_row builds a Log purely by column position, so get_logs here and search_logs in
 * search.cpp must both select the same fourteen columns in the same order. The joins are LEFT
 * JOINs, so an entry without a cashier or member still appears, with empty names.
 */
#include "veradazud_db/logs/queries.hpp"

namespace veradazud_db::logs::queries {

using veradazud_types::in_error;

Log read_log_row(Stmt const& st) {
  Log l;
  l.id = st.int64(0);
  l.timestamp = st.opt_int64(1);
  l.source = static_cast<std::int32_t>(st.int64(2));
  l.level = st.int64(3);
  l.category = st.text(4);
  l.action = st.text(5);
  l.cashier_id = st.opt_text(6);
  l.pc = st.opt_text(7);
  l.ip = st.opt_text(8);
  l.member_id = st.opt_text(9);
  l.message = st.opt_text(10);
  l.cashier_username = st.opt_text(11);
  l.member_display_name = st.opt_text(12);
  l.member_username = st.opt_text(13);
  return l;
}

Result<std::int64_t> add_log(Connection& c, NewLog const& r) {
  auto w = c.exec_cached(
      "INSERT INTO logs (source, level, category, action, cashier_id, pc, ip, member_id, message) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      static_cast<std::int64_t>(r.source), static_cast<std::int64_t>(r.level), r.category, r.action, r.cashier_id, r.pc, r.ip, r.member_id,
      r.message);
  if (!w) return {in_error, w.error().message};
  // This is the number of rows inserted, not the id of the new entry.
  return c.changes();
}

Result<std::vector<Log>> get_logs(Connection& c, std::size_t limit) {
  auto st = c.prepare_cached(
      "SELECT l.id, l.timestamp, l.source, l.level, l.category, l.action, l.cashier_id, l.pc, l.ip, l.member_id, "
      "l.message, COALESCE(NULLIF(TRIM(ca.fullname), ''), ca.username), m.display_name, m.username "
      "FROM logs l LEFT JOIN cashiers ca ON ca.id = l.cashier_id LEFT JOIN members m ON m.id = l.member_id "
      "ORDER BY l.timestamp DESC, l.id DESC LIMIT ?1");
  if (!st) return {in_error, st.error().message};
  // SQLite reads a negative LIMIT as no limit, so a size above INT64_MAX is clamped rather than
  // left to wrap.
  st->bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
  std::vector<Log> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    out.push_back(read_log_row(*st));
  }
  return out;
}

// A failed query gives nullopt just as a missing name does, so callers cannot tell them apart.
std::optional<std::string> member_display_name(Connection& c, std::string_view member_id) {
  auto r = c.query_text("SELECT display_name FROM members WHERE id = ?1", member_id);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace veradazud_db::logs::queries
