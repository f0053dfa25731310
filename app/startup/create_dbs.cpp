#include "startup/create_dbs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "startup/console.hpp"
#include "startup/db_recovery.hpp"
#include "startup/exit.hpp"
#include "services/folders.hpp"
#include "settings/persist.hpp"
#include "veradazud_db/client_tasks/queries.hpp"
#include "veradazud_db/members/legacy_refund_backfill.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_db/usage/display_names.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_types/types/settings.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud {

namespace fs = std::filesystem;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

constexpr char LOG_TARGET[] = "veradazud_server::startup";

// Creates or upgrades the whole schema on the locked connection.
Result<void> create_schema(veradazud_db::Connection& c) {
  if (auto r = veradazud_db::schema::create_tables(c); !r) return {in_error, r.error().message};
  return {};
}

std::string lossy_path_text(fs::path const& p) { return p.string(); }

// The database holds the staff's password hashes and the local API token:
// only the owner may read it. SQLite creates a new file with the process's
// default mode and gives its -wal and -shm files the database file's mode, so
// a new file is made here first, owner-only, and an existing install's files
// are narrowed once the connection is open.
constexpr mode_t DB_FILE_MODE = S_IRUSR | S_IWUSR;

void create_private_if_missing(std::string const& path) {
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, DB_FILE_MODE);
  if (fd >= 0) ::close(fd);
}

void narrow_to_owner(std::string const& path) {
  for (auto const* suffix : {"", "-wal", "-shm"}) {
    auto const file = path + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & 07777) == DB_FILE_MODE) continue;
    if (::chmod(file.c_str(), DB_FILE_MODE) != 0)
      vzlog::warn(LOG_TARGET, "database file mode could not be narrowed to the owner",
                  {{"path", file}, {"error", std::string(std::strerror(errno))}});
  }
}

// A zero-byte database file (a disk that filled, a copy cut short) opens as a
// new, empty cafe; the start says so, for a cafe that lost its data must
// learn it at once.
bool is_empty_file(std::string const& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// The default client task and the tasks that replace two older client
// settings, each once per database file; then the idle alert threshold. The
// live settings are not loaded yet at this point, so the steps read the
// settings file itself: without one they run with nothing to migrate; with
// one that cannot be read they wait for a later start rather than mark an
// older setting as migrated that was never read. A failed step runs again at
// the next start and never stops this one.
void seed_client_tasks(veradazud_db::Connection& c, fs::path const& settings_file) {
  namespace tasks = veradazud_db::client_tasks::queries;
  namespace st = veradazud_types::types::settings;
  std::optional<st::ClientSettings> client;
  std::error_code ec;
  if (fs::exists(settings_file, ec)) {
    std::ifstream in(settings_file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || in.bad()) {
      vzlog::warn(LOG_TARGET, "client task start-up steps postponed: settings file unreadable");
      return;
    }
    auto parsed = veradazud_types::types::settings_repair::parse_settings_lenient(text);
    if (!parsed) {
      vzlog::warn(LOG_TARGET, "client task start-up steps postponed: settings file unreadable",
                  {{"error", parsed.error()}});
      return;
    }
    client = parsed->settings.client_settings;
  }
  using Warning = std::optional<veradazud_types::types::client_menu::TimeWarningConfig>;
  if (auto r = tasks::seed_default_tasks(c, client ? Warning{client->time_warning} : std::nullopt); !r)
    vzlog::warn(LOG_TARGET, "default client task seeding failed", {{"error", r.error()}});
  if (auto r = tasks::migrate_logout_action_to_task(c, client ? std::optional{client->on_client_logout} : std::nullopt); !r)
    vzlog::warn(LOG_TARGET, "logout action migration failed", {{"error", r.error()}});
  if (auto r = tasks::migrate_hide_on_online_to_task(c, client ? std::optional{client->hide_on_online} : std::nullopt); !r)
    vzlog::warn(LOG_TARGET, "hide-on-online migration failed", {{"error", r.error()}});
  auto const idle = tasks::notify_cashier_idle_secs(c);
  veradazud_server::models::client::set_idle_alert_threshold(idle ? *idle : std::nullopt);
}

// Recovery mode on an empty in-memory database: the window opens, nothing is
// written to any file, and the owner decides.
Result<std::shared_ptr<veradazud_db::DbConn>> enter_recovery(std::string const& path, std::string const& reason,
                                                             fs::path const& backups_dir) {
  db_recovery::enter(path, reason, backups_dir);
  auto mem = veradazud_db::DbConn::open_in_memory();
  if (!mem) return {in_error, mem.error()};
  {
    auto conn = (*mem)->get_conn();
    if (auto r = create_schema(*conn); !r) return {in_error, "dbRecoverySchemaFailed:" + r.error()};
  }
  return *mem;
}

}  // namespace

bool is_lock_error(std::string const& error) {
  return error.find("database is locked") != std::string::npos ||
         error.find("database table is locked") != std::string::npos;
}

Result<std::shared_ptr<veradazud_db::DbConn>> open_database(std::string const& path) {
  create_private_if_missing(path);
  auto db = veradazud_db::DbConn::open(path);
  if (!db) return {in_error, db.error()};
  narrow_to_owner(path);
  {
    auto conn = (*db)->get_conn();
    if (auto r = create_schema(*conn); !r) return {in_error, "dbSchemaFailed:" + r.error()};
    (void)conn->execute_batch("PRAGMA foreign_keys = ON");
    // Programs that report only their engine's or publisher's name take the
    // cafe's own name for them; a failure never stops the start.
    if (auto named = veradazud_db::usage::display_names::refresh_app_display_names(*conn); !named)
      vzlog::warn(LOG_TARGET, "app display name refresh failed", {{"error", named.error()}});
    else if (*named != 0)
      vzlog::info(LOG_TARGET, "app display names filled", {{"count", std::to_string(*named)}});
    // Refund rows older versions left out of the money ledger, booked once.
    // A failed pass leaves nothing behind and runs again at the next start.
    if (auto r = veradazud_db::members::legacy_refund_backfill::backfill_legacy_membership_refunds(*conn); !r) {
      vzlog::error(LOG_TARGET, "legacy membership refund backfill failed", {{"error", r.error()}});
    }
    seed_client_tasks(*conn, veradazud_server::models::app_paths::paths()->settings_file);
  }
  return *db;
}

Result<std::shared_ptr<veradazud_db::DbConn>> create_dbs(CreateDbsOptions const& options) {
  auto const paths = veradazud_server::models::app_paths::paths();
  auto const db_file = paths->db_file;
  if (!db_file.has_parent_path()) return {in_error, "dbDirectoryResolveFailed"};
  // The configured data folder is not there (a disk or network folder not
  // mounted): a new database anywhere would show an empty cafe and take
  // sales into the wrong file, so nothing is created.
  if (auto const missing = veradazud_server::models::app_paths::unavailable_data_root()) {
    auto const reason = std::string(ERR_DATA_ROOT_UNAVAILABLE) + ": " + missing->path + " (" + missing->error + ")";
    vzlog::error(LOG_TARGET, "data folder unavailable at startup, entering recovery mode",
                 {{"path", missing->path}, {"error", missing->error}});
    print_out("\xE2\x9D\x8C Data folder " + missing->path +
              " is not available (not mounted?); starting in recovery mode. Make it available and restart, or "
              "point locations.json at another folder.");
    // A settings save from the window would make the folder chain of a
    // disk that is not there.
    settings::hold_unreadable_file(paths->settings_file, reason);
    return enter_recovery(lossy_path_text(db_file), reason, paths->backups_dir);
  }
  std::error_code ec;
  fs::create_directories(db_file.parent_path(), ec);
  if (ec) {
    // Nothing to recover from: the program cannot keep the cafe's data
    // anywhere. One line says where, why and how to choose another folder.
    auto const folder = lossy_path_text(db_file.parent_path());
    vzlog::error(LOG_TARGET, "data folder cannot be created", {{"path", folder}, {"error", ec.message()}});
    print_out("\xE2\x9D\x8C Cannot create the data folder " + folder + ": " + ec.message() +
              ". Choose a folder this user can write: set \"working_root\" in " +
              lossy_path_text(paths->default_root / "locations.json") + " (see the README).");
    return {in_error, std::string(ERR_DATA_ROOT_UNUSABLE) + ": " + folder + " (" + ec.message() + ")"};
  }

  auto const path = lossy_path_text(db_file);
  if (options.finalize_pending_restore) {
    auto const restored = options.finalize_pending_restore(path);
    if (!restored) print_out("\xE2\x9A\xA0\xEF\xB8\x8F pending restore finalize failed: " + restored.error());
    else if (*restored) print_out("\xE2\x9C\x85 Restored DB from pending restore snapshot");
  }

  if (is_empty_file(path)) {
    vzlog::warn(LOG_TARGET, std::string(DB_WAS_EMPTY_LINE), {{"path", path}});
    print_out("\xE2\x9A\xA0\xEF\xB8\x8F " + std::string(DB_WAS_EMPTY_LINE) + ": " + path);
  }
  auto const opener = options.opener ? options.opener : open_database;
  // An interrupt ends the pauses early; the start-up then ends in order.
  auto const sleep = options.sleep ? options.sleep : [](int s) { (void)sleep_unless_interrupted(std::chrono::seconds(s)); };
  auto attempt = opener(path);
  for (int const pause : DB_LOCK_RETRY_SECS) {
    if (attempt || !is_lock_error(attempt.error()) || startup_interrupted()) break;
    vzlog::warn(LOG_TARGET, "database locked at startup, retrying",
                {{"reason", attempt.error()}, {"retry_in_secs", pause}});
    sleep(pause);
    if (startup_interrupted()) break;
    attempt = opener(path);
  }
  if (attempt) {
    // A data-folder move's leftovers go once this start has opened and
    // checked the database the pointer names.
    auto conn = (*attempt)->get_conn();
    (void)folders::finish_folder_move(*conn);
    return *attempt;
  }
  if (startup_interrupted()) return {in_error, std::string(ERR_STARTUP_INTERRUPTED)};

  auto const reason = attempt.error();
  vzlog::error(LOG_TARGET, "database unusable at startup, entering recovery mode", {{"reason", reason}, {"path", path}});
  print_out("\xE2\x9D\x8C Database unusable (" + reason + "); starting in recovery mode");
  return enter_recovery(path, reason, paths->backups_dir);
}

}  // namespace VeradAzud
