/*
 * Opens the database at startup and brings its schema up to date. The directory is made first,
 * then a pending restore may be finished, and only then is the file opened, with pauses and new
 * attempts while the error says it is locked. If the file stays unusable, recovery mode is entered
 * and the caller receives an in-memory database with the same schema instead of an error.
 */
#include "create_dbs.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "console.hpp"
#include "db_recovery.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud {

namespace fs = std::filesystem;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

constexpr char LOG_TARGET[] = "veradazud_server::startup";

// Creates or upgrades the whole schema on the locked connection.
Result<void> create_schema(veradazud_db::Connection& c) {
  // Only the message text is kept, and the retry decision in create_dbs is later made from that
  // text.
  if (auto r = veradazud_db::schema::create_tables(c); !r) return {in_error, r.error().message};
  return {};
}

std::string lossy_path_text(fs::path const& p) { return p.string(); }

}  // namespace

// Searches anywhere in the text, so a prefixed error such as "dbSchemaFailed:database is locked"
// still counts as a lock.
bool is_lock_error(std::string const& error) {
  return error.find("database is locked") != std::string::npos ||
         error.find("database table is locked") != std::string::npos;
}

Result<std::shared_ptr<veradazud_db::DbConn>> open_database(std::string const& path) {
  auto db = veradazud_db::DbConn::open(path);
  if (!db) return {in_error, db.error()};
  {
    // SQLite keeps foreign_keys per connection and not in the file, so it is switched on at each
    // open, after the schema step.
    auto conn = (*db)->get_conn();
    if (auto r = create_schema(*conn); !r) return {in_error, "dbSchemaFailed:" + r.error()};
    (void)conn->execute_batch("PRAGMA foreign_keys = ON");
  }
  return *db;
}

Result<std::shared_ptr<veradazud_db::DbConn>> create_dbs(CreateDbsOptions const& options) {
  auto const paths = veradazud_server::models::app_paths::paths();
  auto const db_file = paths->db_file;
  if (!db_file.has_parent_path()) return {in_error, "dbDirectoryResolveFailed"};
  std::error_code ec;
  // With the error code overload nothing is thrown, and a directory that already exists is no
  // error.
  fs::create_directories(db_file.parent_path(), ec);
  if (ec) {
    print_out("\xE2\x9D\x8C Failed to create db directory: " + ec.message());
    return {in_error, ec.message()};
  }

  auto const path = lossy_path_text(db_file);
  // Has to run before the first open, so that the opener sees the restored file. A failure is
  // printed and startup goes on; a false result prints nothing.
  if (options.finalize_pending_restore) {
    auto const restored = options.finalize_pending_restore(path);
    if (!restored) print_out("\xE2\x9A\xA0\xEF\xB8\x8F pending restore finalize failed: " + restored.error());
    else if (*restored) print_out("\xE2\x9C\x85 Restored DB from pending restore snapshot");
  }

  auto const opener = options.opener ? options.opener : open_database;
  auto const sleep = options.sleep ? options.sleep : [](int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); };
  auto attempt = opener(path);
  // Each pause is followed by one more attempt, so two pauses would allow three attempts in all.
  // Success or an error other than a lock ends the loop at once.
  for (int const pause : DB_LOCK_RETRY_SECS) {
    if (attempt || !is_lock_error(attempt.error())) break;
    vzlog::warn(LOG_TARGET, "database locked at startup, retrying",
                {{"reason", attempt.error()}, {"retry_in_secs", pause}});
    sleep(pause);
    attempt = opener(path);
  }
  if (attempt) return *attempt;

  auto const reason = attempt.error();
  vzlog::error(LOG_TARGET, "database unusable at startup, entering recovery mode", {{"reason", reason}, {"path", path}});
  print_out("\xE2\x9D\x8C Database unusable (" + reason + "); starting in recovery mode");
  db_recovery::enter(path, reason, paths->backups_dir);
  // Starts without any stored rows, and what is written to it is gone when the process ends.
  auto mem = veradazud_db::DbConn::open_in_memory();
  if (!mem) return {in_error, mem.error()};
  {
    auto conn = (*mem)->get_conn();
    if (auto r = create_schema(*conn); !r) return {in_error, "dbRecoverySchemaFailed:" + r.error()};
  }
  return *mem;
}

}  // namespace VeradAzud
