/*
 * Keeps a waiting list in the session_queue table: entries are appended, read back oldest first
 * and removed by id. Each function is a single statement, and database errors are passed on as the
 * message text of the Result.
 */
#include "veradazud_db/session_queue/queries.hpp"

#include "row_reader.hpp"

namespace veradazud_db::session_queue::queries {

using veradazud_types::in_error;

// The id settles the order of entries created at the same time. One unreadable row fails the whole
// list.
Result<std::vector<QueueEntry>> list(Connection& c) {
  auto st = c.prepare(
      "SELECT id, member_id, guest_name, note, created_at FROM session_queue ORDER BY created_at ASC, id ASC");
  if (!st) return {in_error, st.error().message};
  std::vector<QueueEntry> out;
  for (;;) {
    auto more = st->step();
    if (!more) return {in_error, more.error().message};
    if (!*more) break;
    detail::RowReader const row(*st);
    QueueEntry e;
    VZ_READ_INTO(e.id, row.i64("id"));
    VZ_READ_INTO(e.member_id, row.opt_text("member_id"));
    VZ_READ_INTO(e.guest_name, row.opt_text("guest_name"));
    VZ_READ_INTO(e.note, row.opt_text("note"));
    VZ_READ_INTO(e.created_at, row.i64("created_at"));
    out.push_back(std::move(e));
  }
  return out;
}

// Accepts any mix of empty fields, which are stored as NULL, and returns the new entry's id.
Result<std::int64_t> add(Connection& c, std::optional<std::string> const& member_id,
                         std::optional<std::string> const& guest_name, std::optional<std::string> const& note) {
  auto w = c.exec("INSERT INTO session_queue (member_id, guest_name, note) VALUES (?1, ?2, ?3)", member_id,
                  guest_name, note);
  if (!w) return {in_error, w.error().message};
  return c.last_insert_rowid();
}

// Removing an id that is not there also succeeds.
Result<void> remove(Connection& c, std::int64_t id) {
  auto w = c.exec("DELETE FROM session_queue WHERE id = ?1", id);
  if (!w) return {in_error, w.error().message};
  return {};
}

}  // namespace veradazud_db::session_queue::queries
