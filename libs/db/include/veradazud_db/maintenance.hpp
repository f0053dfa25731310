#pragma once
// Database upkeep on the caller's connection (held under the handle's lock):
// the two integrity checks, statistics refresh, compaction, a compacted copy
// into a file, pruning of old log rows, write-ahead-log checkpoints and the
// health summary of the file. Journalling a run is the caller's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace veradazud_db::maintenance {

namespace mt = veradazud_types::types::maintenance;

// Row count of one of the program's fixed table names; none on any failure.
std::optional<std::int64_t> count_rows(Connection& c, std::string_view table);
// A pragma's value as an integer; 0 on any failure.
std::int64_t pragma_i64(Connection& c, std::string_view pragma);

// Runs a check statement and reports its rows: `ok` only when the check gave
// exactly the one row "ok". A check that gave no readable row is a failed
// check, never a pass.
[[nodiscard]] Result<mt::IntegrityReport> run_check(Connection& c, std::string_view statement);
[[nodiscard]] Result<mt::IntegrityReport> quick_check(Connection& c);
[[nodiscard]] Result<mt::IntegrityReport> integrity_check(Connection& c);

[[nodiscard]] Result<void> run_analyze(Connection& c);
[[nodiscard]] Result<void> run_optimize(Connection& c);
[[nodiscard]] Result<mt::VacuumResult> vacuum(Connection& c, std::string const& db_path);
// Writes a consistent compacted copy of the database to `target`, replacing
// a file there and creating missing folders; returns its size.
[[nodiscard]] Result<std::uint64_t> vacuum_into(Connection& c, std::string const& target);
[[nodiscard]] Result<mt::LogsCleanupResult> cleanup_logs(Connection& c, std::int64_t retention_days);
[[nodiscard]] Result<mt::WalCheckpointResult> wal_checkpoint(Connection& c, mt::WalCheckpointMode mode);

struct HealthInputs {
  std::string db_path;
  std::string backup_directory;
  std::int64_t backup_count = 0;
  std::optional<std::int64_t> last_backup_ts;
  std::optional<std::int64_t> last_backup_size_bytes;
  std::optional<std::int64_t> last_vacuum_ts;
  std::optional<std::int64_t> last_integrity_ts;
  std::optional<bool> last_integrity_ok;
  std::optional<std::int64_t> last_logs_cleanup_ts;
};
// Never fails: an unreadable value takes its fallback.
mt::DbHealthSummary collect_health(Connection& c, HealthInputs const& in);

// Text form of a path: byte sequences that are not valid UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path in double quotes with backslash escapes, as error texts show it.
std::string quote_path(std::string_view path);

}  // namespace veradazud_db::maintenance
