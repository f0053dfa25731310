// Loading and saving the maintenance settings.

#include "commands/maintenance/maintenance_config.hpp"

#include <algorithm>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_db/maintenance.hpp"

namespace VeradAzud::maintenance {

namespace {

namespace settings = veradazud_db::app_settings;
using veradazud_db::Connection;
using veradazud_types::in_error;

// These names are the stored form of the settings: under a changed name the old value is no longer
// found and the default applies. The keys for the retentions and the backup folder are not defined
// here, since the jobs read them too.
constexpr char KEY_MAINTENANCE_ENABLED[] = "db.maintenance.enabled";
constexpr char KEY_MAINTENANCE_FREQUENCY[] = "db.maintenance.frequency";
constexpr char KEY_MAINTENANCE_HOUR[] = "db.maintenance.hour";
constexpr char KEY_BACKUP_ENABLED[] = "db.backup.enabled";
constexpr char KEY_BACKUP_FREQUENCY[] = "db.backup.frequency";
constexpr char KEY_BACKUP_HOUR[] = "db.backup.hour";

mt::MaintenanceFrequency read_frequency(Connection& c, std::string_view key) {
  auto v = settings::get(c, key);
  // v is tested twice: the read may fail, and the key may be absent. Both end as weekly, as does a
  // text in another case such as "Daily".
  if (v && *v && **v == "daily") return mt::MaintenanceFrequency::Daily;
  if (v && *v && **v == "monthly") return mt::MaintenanceFrequency::Monthly;
  return mt::MaintenanceFrequency::Weekly;
}

// Out-of-range values are pulled to the nearest bound and not replaced by the fallback: for an
// hour within 0 to 23, a stored 40 gives 23, while an absent key gives 4.
std::int64_t read_clamped(Connection& c, std::string_view key, std::int64_t fallback, std::int64_t lo,
                          std::int64_t hi) {
  auto v = settings::get_i64(c, key);
  if (!v || !*v) return fallback;
  return std::clamp(**v, lo, hi);
}

std::string trim(std::string const& s) { return std::string(veradazud_types::text::trim(s)); }

// Reduces a database error to its message, so that VZ_TRY in write_all can hand it on.
Result<void> db_step(veradazud_types::Result<void, veradazud_db::DbError> r) {
  if (!r) return {in_error, r.error().message};
  return {};
}

// Must run inside a transaction. It stops at the first failure with the earlier keys already
// written, and relies on the caller's rollback to undo them.
Result<void> write_all(Connection& c, mt::MaintenanceConfig const& cfg) {
  VZ_TRY(db_step(settings::set_bool(c, KEY_MAINTENANCE_ENABLED, cfg.maintenance_enabled)));
  VZ_TRY(db_step(settings::set(c, KEY_MAINTENANCE_FREQUENCY, mt::token(cfg.maintenance_frequency))));
  VZ_TRY(db_step(settings::set_i64(c, KEY_MAINTENANCE_HOUR, std::min<std::int64_t>(cfg.maintenance_hour, 23))));
  VZ_TRY(db_step(settings::set_bool(c, KEY_BACKUP_ENABLED, cfg.backup_enabled)));
  VZ_TRY(db_step(settings::set(c, KEY_BACKUP_FREQUENCY, mt::token(cfg.backup_frequency))));
  VZ_TRY(db_step(settings::set_i64(c, KEY_BACKUP_HOUR, std::min<std::int64_t>(cfg.backup_hour, 23))));
  VZ_TRY(db_step(settings::set_i64(c, KEY_BACKUP_RETENTION,
                                   std::clamp<std::int64_t>(cfg.backup_retention, 1, 365))));
  auto const dir = trim(cfg.backup_directory);
  // A blank folder removes the override, after which backup_dir_override finds nothing and the
  // default folder applies.
  if (dir.empty()) {
    (void)settings::delete_(c, KEY_BACKUP_DIRECTORY);
  } else if (!fs::path(dir).is_absolute()) {
    // By now seven keys have been written; this return makes the caller drop them along with the
    // rest.
    return {in_error, DIRECTORY_NOT_ABSOLUTE};
  } else {
    VZ_TRY(db_step(settings::set(c, KEY_BACKUP_DIRECTORY, dir)));
  }
  VZ_TRY(db_step(settings::set_i64(c, KEY_LOGS_RETENTION,
                                   std::clamp<std::int64_t>(cfg.logs_retention_days, 7, 3650))));
  return {};
}

}  // namespace

bool read_bool_setting_or(Connection& c, std::string_view key, bool fallback) {
  auto v = settings::get(c, key);
  if (!v || !*v) return fallback;
  auto const& t = **v;
  return t == "1" || t == "true" || t == "TRUE";
}

mt::MaintenanceConfig load_maintenance_config(veradazud_db::DbConn& db, fs::path const& default_dir) {
  auto conn = db.get_conn();
  auto& c = *conn;
  mt::MaintenanceConfig cfg;
  // Gives the folder in effect, not the raw setting. A path may hold bytes that are not UTF-8,
  // which JSON text cannot carry, hence the conversion.
  cfg.backup_directory = veradazud_db::maintenance::lossy_utf8(backup_dir_override(c).value_or(default_dir).string());
  cfg.maintenance_enabled = read_bool_setting_or(c, KEY_MAINTENANCE_ENABLED, true);
  cfg.maintenance_frequency = read_frequency(c, KEY_MAINTENANCE_FREQUENCY);
  // The clamp has to come before the narrowing: a stored 300 cast directly to eight bits would
  // turn into 44, a wrong value that no longer shows where it came from.
  cfg.maintenance_hour = static_cast<std::uint8_t>(read_clamped(c, KEY_MAINTENANCE_HOUR, 4, 0, 23));
  cfg.backup_enabled = read_bool_setting_or(c, KEY_BACKUP_ENABLED, true);
  cfg.backup_frequency = read_frequency(c, KEY_BACKUP_FREQUENCY);
  cfg.backup_hour = static_cast<std::uint8_t>(read_clamped(c, KEY_BACKUP_HOUR, 4, 0, 23));
  cfg.backup_retention = static_cast<std::uint32_t>(read_clamped(c, KEY_BACKUP_RETENTION, 14, 1, 365));
  cfg.logs_retention_days = static_cast<std::uint32_t>(read_clamped(c, KEY_LOGS_RETENTION, 180, 7, 3650));
  return cfg;
}

Result<void> save_maintenance_config_inner(veradazud_db::DbConn& db, mt::MaintenanceConfig const& cfg) {
  auto conn = db.get_conn();
  // Refused before a transaction is begun, since an earlier task failed while it held this
  // connection.
  if (conn.poisoned()) return {in_error, "dbLockPoisoned:poisoned lock: another task failed inside"};
  auto tx = veradazud_db::Transaction::begin(*conn);
  if (!tx) return {in_error, tx.error().message};
  VZ_TRY(write_all(*conn, cfg));  // the transaction rolls back when it goes
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return {};
}

}  // namespace VeradAzud::maintenance
