// The upkeep job journal.

#include "veradazud_db/backup_jobs.hpp"

#include "row_reader.hpp"

namespace veradazud_db::backup_jobs {

namespace {

// Ends at the table name plus a space, so a caller can append either a WHERE part or ORDER
// directly. map_row looks the columns up by name, so a renamed column has to change in both
// places.
constexpr char COLUMNS[] =
    "SELECT id, kind, trigger, status, started_at, completed_at, duration_ms, size_bytes, file_path, error, "
    "meta_json, cashier_id FROM backup_jobs ";
// The id breaks ties between jobs started in the same second, so the later insert comes first.
constexpr char ORDER[] = " ORDER BY started_at DESC, id DESC";

// Finds the enum value whose stored name equals the text. A linear scan is used, and text that
// matches no name gives the first entry of the table instead of an error, so the order of that
// table decides the fallback.
template <class E>
E from_token(std::string_view s) {
  // The null pointer carries only the enum's type and so selects the right enum_names overload.
  for (auto const& [value, name] : enum_names(static_cast<E const*>(nullptr)))
    if (name == s) return value;
  return enum_names(static_cast<E const*>(nullptr))[0].first;
}

// Reads one row strictly: a value of the wrong type fails the read.
Result<mt::BackupJobRecord> map_row(Stmt const& s) {
  detail::RowReader const r(s);
  mt::BackupJobRecord rec;
  VZ_READ_INTO(rec.id, r.i64("id"));
  std::string text;
  VZ_READ_INTO(text, r.text("kind"));
  rec.kind = kind_from_token(text);
  VZ_READ_INTO(text, r.text("trigger"));
  rec.trigger = trigger_from_token(text);
  VZ_READ_INTO(text, r.text("status"));
  rec.status = status_from_token(text);
  VZ_READ_INTO(rec.started_at, r.i64("started_at"));
  VZ_READ_INTO(rec.completed_at, r.opt_i64("completed_at"));
  VZ_READ_INTO(rec.duration_ms, r.opt_i64("duration_ms"));
  VZ_READ_INTO(rec.size_bytes, r.opt_i64("size_bytes"));
  VZ_READ_INTO(rec.file_path, r.opt_text("file_path"));
  VZ_READ_INTO(rec.error, r.opt_text("error"));
  VZ_READ_INTO(rec.meta_json, r.opt_text("meta_json"));
  VZ_READ_INTO(rec.cashier_id, r.opt_text("cashier_id"));
  return rec;
}

// Prepares the statement, binds the arguments to ?1, ?2 and so on in the order given, and collects
// rows until step reports none. One unreadable row fails the whole list, so no partial result is
// returned.
template <class... A>
Result<std::vector<mt::BackupJobRecord>> read_all(Connection& c, std::string const& sql, A const&... args) {
  auto s = c.prepare(sql);
  if (!s) return {in_error, s.error().message};
  s->bind_all(args...);
  std::vector<mt::BackupJobRecord> out;
  for (;;) {
    auto row = s->step();
    if (!row) return {in_error, row.error().message};
    if (!*row) break;
    auto rec = map_row(*s);
    if (!rec) return {in_error, rec.error()};
    out.push_back(std::move(*rec));
  }
  return out;
}

}  // namespace

mt::BackupJobKind kind_from_token(std::string_view s) { return from_token<mt::BackupJobKind>(s); }
mt::BackupJobTrigger trigger_from_token(std::string_view s) { return from_token<mt::BackupJobTrigger>(s); }
mt::BackupJobStatus status_from_token(std::string_view s) { return from_token<mt::BackupJobStatus>(s); }

// Opens a journal entry as 'running' and returns its rowid, which the caller passes to finish.
Result<std::int64_t> start(Connection& c, mt::BackupJobKind kind, mt::BackupJobTrigger trigger,
                           std::optional<std::string> const& cashier_id) {
  auto r = c.exec("INSERT INTO backup_jobs (kind, trigger, status, cashier_id) VALUES (?1, ?2, 'running', ?3)",
                  mt::token(kind), mt::token(trigger), cashier_id);
  if (!r) return {in_error, r.error().message};
  // The rowid belongs to the connection's latest insert, so it must be read before another insert
  // runs on it.
  return c.last_insert_rowid();
}

// Closes the entry made by start. An absent file path or meta text keeps what the row already
// holds, while an absent duration, size or error overwrites the column with NULL.
Result<void> finish(Connection& c, std::int64_t id, Outcome const& o) {
  auto r = c.exec(
      "UPDATE backup_jobs SET status = ?2, completed_at = strftime('%s','now'), duration_ms = ?3, size_bytes = ?4, "
      "file_path = COALESCE(?5, file_path), error = ?6, meta_json = COALESCE(?7, meta_json) WHERE id = ?1",
      id, mt::token(o.status), o.duration_ms, o.size_bytes, o.file_path, o.error, o.meta_json);
  if (!r) return {in_error, r.error().message};
  return {};
}

Result<std::vector<mt::BackupJobRecord>> list_recent(Connection& c, std::int64_t limit) {
  return read_all(c, std::string(COLUMNS) + ORDER + " LIMIT ?1", limit);
}

Result<std::vector<mt::BackupJobRecord>> list_by_kind(Connection& c, mt::BackupJobKind kind, std::int64_t limit) {
  return read_all(c, std::string(COLUMNS) + "WHERE kind = ?1" + ORDER + " LIMIT ?2", mt::token(kind), limit);
}

// Takes the newest successful job by start time, not by completion time. No such job is an empty
// optional, not an error.
Result<std::optional<mt::BackupJobRecord>> latest_success(Connection& c, mt::BackupJobKind kind) {
  auto rows = read_all(c, std::string(COLUMNS) + "WHERE kind = ?1 AND status = 'success'" + ORDER + " LIMIT 1",
                       mt::token(kind));
  if (!rows) return {in_error, rows.error()};
  if (rows->empty()) return std::optional<mt::BackupJobRecord>{};
  return std::optional<mt::BackupJobRecord>{std::move(rows->front())};
}

}  // namespace veradazud_db::backup_jobs
