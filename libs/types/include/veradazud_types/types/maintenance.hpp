/*
 * Pairs plain value structs and enums with constexpr free functions that describe them to generic
 * code. Each struct has a record_name and a fields overload that lists its members; each enum has
 * a record_name and an enum_names overload that lists its tokens. The pointer parameter of these
 * functions only selects the overload and is never read, so a null pointer of the right type is
 * enough, and token() calls enum_names that way. Nothing here holds shared state or checks that a
 * list is complete, so a new member or enumerator has to be added to its list by hand.
 */
#pragma once
// Records of database upkeep as they travel between the database library, the
// scheduler and the window: backup files, the job journal's rows and the
// results of the upkeep operations. Times are seconds since the epoch (UTC).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::maintenance {

// The token of each value is both its stored text and its JSON name.
enum class BackupJobKind : std::uint8_t {
  // An enumerator added here also needs a pair in enum_names below. Without one the code still
  // compiles, but token() answers an empty text for it.
  Backup,
  Restore,
  Vacuum,
  Analyze,
  Optimize,
  Integrity,
  WalCheckpoint,
  LogsCleanup,
  CloudUpload
};
constexpr std::string_view record_name(BackupJobKind const*) { return "BackupJobKind"; }
constexpr auto enum_names(BackupJobKind const*) {
  using K = BackupJobKind;
  using P = std::pair<K, std::string_view>;
  // Naming the pair type P turns each literal into a string_view; a bare std::pair{K::Backup,
  // "backup"} would deduce a char const* instead. Since the tokens are also the stored text,
  // changing one stops rows already written from matching.
  return std::array{P{K::Backup, "backup"},         P{K::Restore, "restore"},
                    P{K::Vacuum, "vacuum"},         P{K::Analyze, "analyze"},
                    P{K::Optimize, "optimize"},     P{K::Integrity, "integrity"},
                    P{K::WalCheckpoint, "wal_checkpoint"}, P{K::LogsCleanup, "logs_cleanup"},
                    P{K::CloudUpload, "cloud_upload"}};
}

enum class BackupJobTrigger : std::uint8_t { Manual, Auto, Startup };
constexpr std::string_view record_name(BackupJobTrigger const*) { return "BackupJobTrigger"; }
constexpr auto enum_names(BackupJobTrigger const*) {
  using T = BackupJobTrigger;
  using P = std::pair<T, std::string_view>;
  return std::array{P{T::Manual, "manual"}, P{T::Auto, "auto"}, P{T::Startup, "startup"}};
}

enum class BackupJobStatus : std::uint8_t { Running, Success, Failed };
constexpr std::string_view record_name(BackupJobStatus const*) { return "BackupJobStatus"; }
constexpr auto enum_names(BackupJobStatus const*) {
  using S = BackupJobStatus;
  using P = std::pair<S, std::string_view>;
  return std::array{P{S::Running, "running"}, P{S::Success, "success"}, P{S::Failed, "failed"}};
}

// The name of a value as stored and sent.
template <class E>
constexpr std::string_view token(E v) {
  // enum_names is found through the namespace of E when the template is instantiated, so this also
  // serves enums declared further down, such as MaintenanceFrequency. The scan is linear: for
  // BackupJobKind::Vacuum it passes "backup" and "restore" and returns "vacuum" from the third
  // pair. The view points at a string literal and so outlives the local array.
  for (auto const& [value, name] : enum_names(static_cast<E const*>(nullptr)))
    if (value == v) return name;
  // Reached by a value that has no pair, for example one cast from an out-of-range number. The
  // caller gets an empty view and no error.
  return {};
}

// One backup file: a database snapshot or an SQL dump.
struct BackupFileInfo {
  std::string file_name;
  std::string file_path;
  std::uint64_t size_bytes = 0;
  std::int64_t created_at = 0;
  // A record built without setting these two reads as a manual backup, because neither enum has a
  // value for unknown.
  BackupJobKind kind = BackupJobKind::Backup;
  BackupJobTrigger trigger = BackupJobTrigger::Manual;
  // No value is different from 0 here, so test for presence before using the id.
  std::optional<std::int64_t> job_id;
  bool is_dump = false;

  bool operator==(BackupFileInfo const&) const = default;
};
constexpr std::string_view record_name(BackupFileInfo const*) { return "BackupFileInfo"; }
constexpr auto fields(BackupFileInfo const*) {
  using namespace veradazud_types::record;
  using R = BackupFileInfo;
  // The quoted names are what generic record code is given, separately from the C++ member names.
  // Renaming a member can leave its literal alone; editing a literal changes the key that the
  // other side has to match.
  return field_list(field("file_name", &R::file_name), field("file_path", &R::file_path),
                    field("size_bytes", &R::size_bytes), field("created_at", &R::created_at),
                    field("kind", &R::kind), field("trigger", &R::trigger), field("job_id", &R::job_id),
                    field("is_dump", &R::is_dump));
}

// One row of the job journal.
struct BackupJobRecord {
  std::int64_t id = 0;
  BackupJobKind kind = BackupJobKind::Backup;
  BackupJobTrigger trigger = BackupJobTrigger::Manual;
  // Together with the empty optionals below, a default-built row describes a job that is still
  // running: it has no end time, duration or error yet. Nothing in the type ties the status to
  // those fields, so code that ends a job has to set them together.
  BackupJobStatus status = BackupJobStatus::Running;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> completed_at;
  // Milliseconds, while started_at and completed_at are whole seconds. Subtracting those two
  // cannot reproduce this value: a job of 1400 ms may show a difference of 1 or 2.
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> file_path;
  std::optional<std::string> error;
  std::optional<std::string> meta_json;
  std::optional<std::string> cashier_id;

  bool operator==(BackupJobRecord const&) const = default;
};
constexpr std::string_view record_name(BackupJobRecord const*) { return "BackupJobRecord"; }
constexpr auto fields(BackupJobRecord const*) {
  using namespace veradazud_types::record;
  using R = BackupJobRecord;
  return field_list(field("id", &R::id), field("kind", &R::kind), field("trigger", &R::trigger),
                    field("status", &R::status), field("started_at", &R::started_at),
                    field("completed_at", &R::completed_at), field("duration_ms", &R::duration_ms),
                    field("size_bytes", &R::size_bytes), field("file_path", &R::file_path),
                    field("error", &R::error), field("meta_json", &R::meta_json),
                    field("cashier_id", &R::cashier_id));
}

struct IntegrityReport {
  // Starts as false, so a report that was never filled in does not read as a pass. It is not
  // derived from `messages`; whoever fills the report sets both.
  bool ok = false;
  std::vector<std::string> messages;
  std::int64_t duration_ms = 0;
  std::int64_t checked_at = 0;

  // Equality includes the duration and the time of the check, so two runs with the same findings
  // normally compare unequal. Compare `ok` and `messages` to see whether the outcome changed.
  bool operator==(IntegrityReport const&) const = default;
};
constexpr std::string_view record_name(IntegrityReport const*) { return "IntegrityReport"; }
constexpr auto fields(IntegrityReport const*) {
  using namespace veradazud_types::record;
  using R = IntegrityReport;
  return field_list(field("ok", &R::ok), field("messages", &R::messages), field("duration_ms", &R::duration_ms),
                    field("checked_at", &R::checked_at));
}

struct VacuumResult {
  std::uint64_t size_before_bytes = 0;
  std::uint64_t size_after_bytes = 0;
  // Stored as given and not recomputed from the two sizes. Being signed, it can also express
  // growth: 4096 bytes before and 8192 after give -4096.
  std::int64_t freed_bytes = 0;
  std::int64_t duration_ms = 0;

  bool operator==(VacuumResult const&) const = default;
};
constexpr std::string_view record_name(VacuumResult const*) { return "VacuumResult"; }
constexpr auto fields(VacuumResult const*) {
  using namespace veradazud_types::record;
  using R = VacuumResult;
  return field_list(field("size_before_bytes", &R::size_before_bytes),
                    field("size_after_bytes", &R::size_after_bytes), field("freed_bytes", &R::freed_bytes),
                    field("duration_ms", &R::duration_ms));
}

struct LogsCleanupResult {
  // Wider than the 32-bit unsigned logs_retention_days of MaintenanceConfig. Copying from there to
  // here loses nothing, while the other direction needs a range check.
  std::int64_t retention_days = 0;
  std::int64_t deleted_rows = 0;
  std::int64_t remaining_rows = 0;
  std::int64_t duration_ms = 0;

  bool operator==(LogsCleanupResult const&) const = default;
};
constexpr std::string_view record_name(LogsCleanupResult const*) { return "LogsCleanupResult"; }
constexpr auto fields(LogsCleanupResult const*) {
  using namespace veradazud_types::record;
  using R = LogsCleanupResult;
  return field_list(field("retention_days", &R::retention_days), field("deleted_rows", &R::deleted_rows),
                    field("remaining_rows", &R::remaining_rows), field("duration_ms", &R::duration_ms));
}

enum class WalCheckpointMode : std::uint8_t { Passive, Full, Restart, Truncate };
constexpr std::string_view record_name(WalCheckpointMode const*) { return "WalCheckpointMode"; }
constexpr auto enum_names(WalCheckpointMode const*) {
  using M = WalCheckpointMode;
  using P = std::pair<M, std::string_view>;
  return std::array{P{M::Passive, "passive"}, P{M::Full, "full"}, P{M::Restart, "restart"},
                    P{M::Truncate, "truncate"}};
}
// The mode's name inside the pragma.
constexpr std::string_view pragma_name(WalCheckpointMode m) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a mode is added.
  switch (m) {
    case WalCheckpointMode::Passive: return "PASSIVE";
    case WalCheckpointMode::Full: return "FULL";
    case WalCheckpointMode::Restart: return "RESTART";
    case WalCheckpointMode::Truncate: return "TRUNCATE";
  }
  // Only a value outside the four enumerators gets here, such as one made by a cast. It falls back
  // to the mode that does not wait for readers or writers.
  return "PASSIVE";
}

struct WalCheckpointResult {
  WalCheckpointMode mode = WalCheckpointMode::Passive;
  bool busy = false;
  // The two frame counts are signed, so they can hold the -1 that SQLite reports when the database
  // is not in WAL mode.
  std::int64_t log_frames = 0;
  std::int64_t checkpointed_frames = 0;
  std::int64_t duration_ms = 0;

  bool operator==(WalCheckpointResult const&) const = default;
};
constexpr std::string_view record_name(WalCheckpointResult const*) { return "WalCheckpointResult"; }
constexpr auto fields(WalCheckpointResult const*) {
  using namespace veradazud_types::record;
  using R = WalCheckpointResult;
  return field_list(field("mode", &R::mode), field("busy", &R::busy), field("log_frames", &R::log_frames),
                    field("checkpointed_frames", &R::checkpointed_frames), field("duration_ms", &R::duration_ms));
}

// One entry of the `tables` list in DbHealthSummary.
struct TableStat {
  std::string name;
  std::int64_t rows = 0;

  bool operator==(TableStat const&) const = default;
};
constexpr std::string_view record_name(TableStat const*) { return "TableStat"; }
constexpr auto fields(TableStat const*) {
  using namespace veradazud_types::record;
  return field_list(field("name", &TableStat::name), field("rows", &TableStat::rows));
}

struct DbHealthSummary {
  std::string db_path;
  std::uint64_t db_size_bytes = 0;
  // SQLite keeps the write-ahead log and its shared memory in files of their own beside the
  // database, hence sizes separate from db_size_bytes.
  std::uint64_t wal_size_bytes = 0;
  std::uint64_t shm_size_bytes = 0;
  std::int64_t page_size = 0;
  std::int64_t page_count = 0;
  // Counted in pages, so multiply by page_size to get bytes: 250 free pages of 4096 bytes are
  // 1,024,000 bytes that a vacuum could give back.
  std::int64_t freelist_count = 0;
  std::string journal_mode;
  std::string auto_vacuum;
  std::int64_t schema_version = 0;
  std::int64_t user_version = 0;
  std::int64_t log_row_count = 0;
  std::int64_t backup_count = 0;
  // In the optional members from here on, no value means that nothing is known; a time of 0 would
  // instead read as the start of 1970.
  std::optional<std::int64_t> last_backup_ts;
  std::optional<std::int64_t> last_backup_size_bytes;
  std::optional<std::int64_t> last_vacuum_ts;
  std::optional<std::int64_t> last_integrity_ts;
  // Has three states: unknown, passed and failed. A plain `if (last_integrity_ok)` tests only that
  // a result exists and is true for a failed check as well, so read the contained value after
  // testing for presence.
  std::optional<bool> last_integrity_ok;
  std::optional<std::int64_t> last_logs_cleanup_ts;
  std::string backup_directory;
  std::vector<TableStat> tables;

  bool operator==(DbHealthSummary const&) const = default;
};
constexpr std::string_view record_name(DbHealthSummary const*) { return "DbHealthSummary"; }
constexpr auto fields(DbHealthSummary const*) {
  using namespace veradazud_types::record;
  using R = DbHealthSummary;
  // Written by hand, member by member. One left out here would still count in operator== but would
  // be invisible to code that walks the list.
  return field_list(
      field("db_path", &R::db_path), field("db_size_bytes", &R::db_size_bytes),
      field("wal_size_bytes", &R::wal_size_bytes), field("shm_size_bytes", &R::shm_size_bytes),
      field("page_size", &R::page_size), field("page_count", &R::page_count),
      field("freelist_count", &R::freelist_count), field("journal_mode", &R::journal_mode),
      field("auto_vacuum", &R::auto_vacuum), field("schema_version", &R::schema_version),
      field("user_version", &R::user_version), field("log_row_count", &R::log_row_count),
      field("backup_count", &R::backup_count), field("last_backup_ts", &R::last_backup_ts),
      field("last_backup_size_bytes", &R::last_backup_size_bytes), field("last_vacuum_ts", &R::last_vacuum_ts),
      field("last_integrity_ts", &R::last_integrity_ts), field("last_integrity_ok", &R::last_integrity_ok),
      field("last_logs_cleanup_ts", &R::last_logs_cleanup_ts), field("backup_directory", &R::backup_directory),
      field("tables", &R::tables));
}

}  // namespace veradazud_types::types::maintenance

namespace veradazud_types::types::maintenance {

// Tells only how often. MaintenanceConfig adds an hour to it but no day of the week or month, so
// the day cannot be read from these records.
enum class MaintenanceFrequency : std::uint8_t { Daily, Weekly, Monthly };
constexpr std::string_view record_name(MaintenanceFrequency const*) { return "MaintenanceFrequency"; }
constexpr auto enum_names(MaintenanceFrequency const*) {
  using F = MaintenanceFrequency;
  using P = std::pair<F, std::string_view>;
  return std::array{P{F::Daily, "daily"}, P{F::Weekly, "weekly"}, P{F::Monthly, "monthly"}};
}

// When and how the server backs up and upkeeps its database; kept as keys
// of app_settings. Every key is required when the window sends it.
struct MaintenanceConfig {
  bool maintenance_enabled = true;
  MaintenanceFrequency maintenance_frequency = MaintenanceFrequency::Weekly;
  // The type admits 0 to 255, and no limit to the hours of a day is applied here. std::uint8_t is
  // a character type on common platforms, so convert it to int before streaming it, or 4 comes out
  // as a control character.
  std::uint8_t maintenance_hour = 4;
  bool backup_enabled = true;
  MaintenanceFrequency backup_frequency = MaintenanceFrequency::Weekly;
  // Same default hour and frequency as the upkeep above, so with untouched settings both fall due
  // at the same hour.
  std::uint8_t backup_hour = 4;
  std::uint32_t backup_retention = 14;
  std::string backup_directory;
  std::uint32_t logs_retention_days = 180;

  bool operator==(MaintenanceConfig const&) const = default;
};
constexpr std::string_view record_name(MaintenanceConfig const*) { return "MaintenanceConfig"; }
constexpr auto fields(MaintenanceConfig const*) {
  using namespace veradazud_types::record;
  using R = MaintenanceConfig;
  // No field carries DEFAULT_IF_MISSING, so the member initialisers are not a substitute for a key
  // the window leaves out. They matter only for a record built in C++.
  return field_list(field("maintenance_enabled", &R::maintenance_enabled),
                    field("maintenance_frequency", &R::maintenance_frequency),
                    field("maintenance_hour", &R::maintenance_hour), field("backup_enabled", &R::backup_enabled),
                    field("backup_frequency", &R::backup_frequency), field("backup_hour", &R::backup_hour),
                    field("backup_retention", &R::backup_retention), field("backup_directory", &R::backup_directory),
                    field("logs_retention_days", &R::logs_retention_days));
}

// The target of cloud backups. The storage access key itself never travels
// in this record: `api_key_set` tells only that a non-empty one is stored.
// Every key is required when the window sends it.
struct CloudBackupConfig {
  bool enabled = false;
  // Free text and not an enum, so this type accepts any provider name, and recognising it is left
  // to the code that uses it.
  std::string provider;
  std::string endpoint;
  std::string bucket;
  bool api_key_set = false;
  bool include_assets = false;

  // Since the key itself is absent, replacing one stored key with another leaves two such records
  // equal. Equality therefore cannot tell whether the key changed.
  bool operator==(CloudBackupConfig const&) const = default;
};
constexpr std::string_view record_name(CloudBackupConfig const*) { return "CloudBackupConfig"; }
constexpr auto fields(CloudBackupConfig const*) {
  using namespace veradazud_types::record;
  using R = CloudBackupConfig;
  return field_list(field("enabled", &R::enabled), field("provider", &R::provider), field("endpoint", &R::endpoint),
                    field("bucket", &R::bucket), field("api_key_set", &R::api_key_set),
                    field("include_assets", &R::include_assets));
}

}  // namespace veradazud_types::types::maintenance
