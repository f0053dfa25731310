#pragma once
// Opening the database when the server starts: the database folder, a restore
// staged in the previous run, the open with a bounded retry while another
// process holds a lock, the schema, and recovery mode on an in-memory
// database when the file cannot be used.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud {

using veradazud_types::Result;

// Pauses between attempts while the file is locked: five retries, 30 s in all.
inline constexpr std::array<int, 5> DB_LOCK_RETRY_SECS = {1, 2, 4, 8, 15};

// The opening was given up because an interrupt ended the start-up.
inline constexpr char ERR_STARTUP_INTERRUPTED[] = "startupInterrupted";

// The recovery reason when the configured data folder is missing at start.
inline constexpr char ERR_DATA_ROOT_UNAVAILABLE[] = "dataRootUnavailable";

// The warning of a start that found the database file empty (zero bytes)
// and made a new database in it.
inline constexpr char DB_WAS_EMPTY_LINE[] = "database file was empty; a new database was created";

// The start-up error when the database folder cannot be created (no right to
// write there, a file in the way): the program ends with status 1, no window.
inline constexpr char ERR_DATA_ROOT_UNUSABLE[] = "dataRootUnusable";

// True when an open error says that another process holds the file.
bool is_lock_error(std::string const& error);

// One attempt: open, schema, the start-up carries, foreign keys on.
Result<std::shared_ptr<veradazud_db::DbConn>> open_database(std::string const& path);

struct CreateDbsOptions {
  std::function<Result<std::shared_ptr<veradazud_db::DbConn>>(std::string const& path)> opener = open_database;
  std::function<void(int seconds)> sleep;  // default: blocks the calling thread
  // Completes a staged restore (true when it replaced the file). Not set while
  // the backup module is not part of the program.
  std::function<Result<bool>(std::string const& db_path)> finalize_pending_restore;
};

// The database handle of the file, or of an in-memory database in recovery
// mode; an error text only when not even that could be made.
Result<std::shared_ptr<veradazud_db::DbConn>> create_dbs(CreateDbsOptions const& options = {});

}  // namespace VeradAzud
