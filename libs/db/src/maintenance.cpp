// Database upkeep operations and the health summary.

#include "veradazud_db/maintenance.hpp"

#include "veradazud_types/debug_text.hpp"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace veradazud_db::maintenance {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps durations right when the system time is changed during an operation;
// now_unix serves for the timestamps.
std::int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Any error reads as size 0, so a missing file needs no special case in the health summary or the
// vacuum figures.
std::uint64_t file_size_or_zero(fs::path const& p) {
  std::error_code ec;
  auto const n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

Result<void> with_context(std::string const& context, std::string const& cause) {
  return {in_error, context + ": " + cause};
}

// The tables whose row counts the health summary shows, in this order.
constexpr std::string_view HEALTH_TABLES[] = {
    "members", "cashiers", "sessions",        "transactions",     "logs",       "consoles",  "orders",
    "tickets", "campaigns", "packages",       "products",         "client_menu_apps", "cafeteria_orders",
    "backup_jobs"};

std::string auto_vacuum_name(std::int64_t v) {
  switch (v) {
    case 0: return "none";
    case 1: return "full";
    case 2: return "incremental";
    default: return "unknown";
  }
}

}  // namespace

// Each maximal ill-formed part of a sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto const n = in.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < n) {
    unsigned char const c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // lo and hi bound the second byte only; later bytes may take the full 0x80 to 0xBF range.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The narrowed bounds reject what UTF-8 forbids although the byte pattern fits: overlong
      // forms after 0xE0 and 0xF0, surrogates after 0xED, and code points above U+10FFFF after
      // 0xF4.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // The length stays 0 for a stray continuation byte, for 0xC0 and 0xC1, and for 0xF5 and above.
    // Such a byte is replaced on its own.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Accept continuation bytes while they fit; the first one has the
    // narrowed range. A broken sequence is replaced as one unit.
    std::size_t k = 1;
    // The second condition stops at the end of the input, so a sequence cut off there counts as
    // broken.
    while (k < len && i + k < n) {
      unsigned char const b = byte(i + k);
      unsigned char const l = k == 1 ? lo : 0x80;
      unsigned char const h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++k;
    }
    if (k == len) out.append(in.substr(i, len));
    else out += "\xEF\xBF\xBD";
    // Skips only the bytes that fitted. For E2 82 41, k stops at 2, one replacement character is
    // written, and 41 is read next as the letter A.
    i += k;
  }
  return out;
}

std::string quote_path(std::string_view path) {
  std::string out;
  veradazud_types::debug_text::append_quoted(out, path);
  return out;
}

// A table name cannot be bound as a parameter, so it is joined into the SQL and must come from
// fixed names such as HEALTH_TABLES. A failed count gives nullopt, which lets the caller tell it
// from an empty table.
std::optional<std::int64_t> count_rows(Connection& c, std::string_view table) {
  auto r = c.query_int64(std::string("SELECT COUNT(*) FROM ") + std::string(table));
  if (!r || !*r) return std::nullopt;
  return **r;
}

// A result of 0 may be the real value or a failed read; callers that need the difference must
// query directly.
std::int64_t pragma_i64(Connection& c, std::string_view pragma) {
  auto r = c.query_int64(std::string("PRAGMA ") + std::string(pragma));
  if (!r || !*r) return 0;
  return **r;
}

// Only a failure to prepare the statement is returned as an error. Once the check runs, whatever
// happens ends up in the report, with ok set to false for a problem or a broken read.
Result<mt::IntegrityReport> run_check(Connection& c, std::string_view statement) {
  auto const start = Clock::now();
  auto s = c.prepare(statement);
  if (!s) return {in_error, s.error().message};
  std::vector<std::string> rows;
  bool read_failed = false;
  for (;;) {
    auto step = s->step();
    if (!step) {
      // The check stopped part-way: what it read so far is kept as the
      // report's messages, and the check counts as failed.
      rows.push_back(step.error().message);
      read_failed = true;
      break;
    }
    if (!*step) break;
    if (s->column_type(0) == ColumnType::Null) continue;
    rows.push_back(s->text(0));
  }
  mt::IntegrityReport report;
  report.duration_ms = elapsed_ms(start);
  // A clean database yields exactly one row reading "ok". The read_failed test matters because an
  // error message is stored among the same rows.
  if (!read_failed && rows.size() == 1 && rows.front() == "ok") {
    report.ok = true;
  } else {
    report.ok = false;
    // A failed report thus carries at least one message, even when the check gave no rows or only
    // NULL ones.
    if (rows.empty()) rows.emplace_back("check returned no result row");
    report.messages = std::move(rows);
  }
  report.checked_at = now_unix();
  return report;
}

Result<mt::IntegrityReport> quick_check(Connection& c) { return run_check(c, "PRAGMA quick_check"); }
Result<mt::IntegrityReport> integrity_check(Connection& c) { return run_check(c, "PRAGMA integrity_check"); }

Result<void> run_analyze(Connection& c) {
  if (auto r = c.execute("ANALYZE"); !r) return with_context("ANALYZE failed", r.error().message);
  return {};
}

Result<void> run_optimize(Connection& c) {
  if (auto r = c.execute_batch("PRAGMA optimize"); !r) return with_context("PRAGMA optimize failed", r.error().message);
  return {};
}

// SQLite refuses VACUUM inside an open transaction, so the connection must not be in one. db_path
// is used only to measure the file and must name the database that c has open.
Result<mt::VacuumResult> vacuum(Connection& c, std::string const& db_path) {
  auto const start = Clock::now();
  auto const before = file_size_or_zero(db_path);
  if (auto r = c.execute("VACUUM"); !r) return {in_error, "VACUUM failed: " + r.error().message};
  mt::VacuumResult out;
  out.duration_ms = elapsed_ms(start);
  out.size_before_bytes = before;
  out.size_after_bytes = file_size_or_zero(db_path);
  // The subtraction is signed because the file can also grow: 1000 bytes before and 1200 after
  // give -200, where unsigned arithmetic would wrap to a huge number.
  out.freed_bytes = static_cast<std::int64_t>(before) - static_cast<std::int64_t>(out.size_after_bytes);
  return out;
}

// Writes a compacted copy of the database to target and returns the size of the new file. An
// existing target is replaced and missing parent directories are created.
Result<std::uint64_t> vacuum_into(Connection& c, std::string const& target) {
  fs::path const p(target);
  std::error_code ec;
  // VACUUM INTO fails on an existing file that is not empty, so an old target has to go first.
  // symlink_status looks at the link itself, so a dangling link is found and removed too.
  if (fs::exists(fs::symlink_status(p, ec))) {
    fs::remove(p, ec);
    if (ec) return {in_error, "removing stale backup target " + quote_path(target) + ": " + ec.message()};
  }
  // A bare file name such as "backup.db" has no parent path, and there is nothing to create.
  if (p.has_parent_path()) {
    fs::create_directories(p.parent_path(), ec);
    if (ec) return {in_error, "creating backup directory " + quote_path(p.parent_path().string()) + ": " + ec.message()};
  }
  if (target.find('\0') != std::string::npos) return {in_error, "backup path contains a NUL byte: " + quote_path(target)};
  // lossy_utf8 returns valid text unchanged, so any difference means the path holds ill-formed
  // bytes.
  if (lossy_utf8(target) != target) return {in_error, "backup path is not valid UTF-8: " + quote_path(target)};
  // The path is bound as a parameter: no quoting of the file name is needed.
  auto s = c.prepare("VACUUM INTO ?1");
  if (!s) return {in_error, "VACUUM INTO failed: " + s.error().message};
  s->bind(1, target);
  if (auto r = s->run(); !r) return {in_error, "VACUUM INTO failed: " + r.error().message};
  return file_size_or_zero(p);
}

Result<mt::LogsCleanupResult> cleanup_logs(Connection& c, std::int64_t retention_days) {
  auto const start = Clock::now();
  // At least one day is kept, so a retention of 0 or below cannot empty the log. With 30 days the
  // cutoff lies 30 * 86400 = 2592000 seconds back.
  std::int64_t const kept = retention_days < 1 ? 1 : retention_days;
  std::int64_t const cutoff = now_unix() - kept * 86400;
  auto del = c.prepare("DELETE FROM logs WHERE timestamp < ?1");
  if (!del) return {in_error, "logs cleanup failed: " + del.error().message};
  del->bind(1, cutoff);
  if (auto r = del->run(); !r) return {in_error, "logs cleanup failed: " + r.error().message};
  mt::LogsCleanupResult out;
  // Must be read before the next DELETE, which replaces the connection's change count with its
  // own.
  out.deleted_rows = c.changes();
  (void)c.exec("DELETE FROM client_task_executions WHERE created_at < ?1", cutoff);
  auto remaining = c.query_int64("SELECT COUNT(*) FROM logs");
  if (!remaining) return {in_error, remaining.error().message};
  out.remaining_rows = remaining->value_or(0);
  out.retention_days = retention_days;
  out.duration_ms = elapsed_ms(start);
  return out;
}

Result<mt::WalCheckpointResult> wal_checkpoint(Connection& c, mt::WalCheckpointMode mode) {
  auto const start = Clock::now();
  std::string const sql = "PRAGMA wal_checkpoint(" + std::string(mt::pragma_name(mode)) + ")";
  auto const fail = [&](std::string const& cause) -> Result<mt::WalCheckpointResult> {
    return {in_error, sql + " failed: " + cause};
  };
  auto s = c.prepare(sql);
  if (!s) return fail(s.error().message);
  auto row = s->step();
  if (!row) return fail(row.error().message);
  if (!*row) return fail("no result row");
  mt::WalCheckpointResult out;
  out.mode = mode;
  // A checkpoint held up by another connection still returns a row, so it counts as a success with
  // busy set, not as an error.
  out.busy = s->int64(0) != 0;
  out.log_frames = s->int64(1);
  out.checkpointed_frames = s->int64(2);
  out.duration_ms = elapsed_ms(start);
  return out;
}

mt::DbHealthSummary collect_health(Connection& c, HealthInputs const& in) {
  mt::DbHealthSummary h;
  h.page_size = pragma_i64(c, "page_size");
  h.page_count = pragma_i64(c, "page_count");
  h.freelist_count = pragma_i64(c, "freelist_count");
  h.schema_version = pragma_i64(c, "schema_version");
  h.user_version = pragma_i64(c, "user_version");
  auto const auto_vacuum = pragma_i64(c, "auto_vacuum");
  if (auto jm = c.query_text("PRAGMA journal_mode"); jm && *jm) h.journal_mode = **jm;
  for (auto const table : HEALTH_TABLES)
    if (auto n = count_rows(c, table)) h.tables.push_back({std::string(table), *n});
  h.log_row_count = count_rows(c, "logs").value_or(0);
  h.db_size_bytes = file_size_or_zero(in.db_path);
  // SQLite keeps these two files beside the database under the same name plus a suffix. The
  // unaltered path is needed here; the cleaned one below is for the summary only.
  h.wal_size_bytes = file_size_or_zero(in.db_path + "-wal");
  h.shm_size_bytes = file_size_or_zero(in.db_path + "-shm");
  h.auto_vacuum = auto_vacuum_name(auto_vacuum);
  h.db_path = lossy_utf8(in.db_path);
  h.backup_directory = lossy_utf8(in.backup_directory);
  h.backup_count = in.backup_count;
  h.last_backup_ts = in.last_backup_ts;
  h.last_backup_size_bytes = in.last_backup_size_bytes;
  h.last_vacuum_ts = in.last_vacuum_ts;
  h.last_integrity_ts = in.last_integrity_ts;
  h.last_integrity_ok = in.last_integrity_ok;
  h.last_logs_cleanup_ts = in.last_logs_cleanup_ts;
  return h;
}

}  // namespace veradazud_db::maintenance
