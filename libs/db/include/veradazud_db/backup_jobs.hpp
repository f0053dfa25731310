#pragma once
// The journal of upkeep runs (table `backup_jobs`): a row is opened as
// running when a run starts and closed with its outcome when it ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace veradazud_db::backup_jobs {

namespace mt = veradazud_types::types::maintenance;

[[nodiscard]] Result<std::int64_t> start(Connection& c, mt::BackupJobKind kind, mt::BackupJobTrigger trigger,
                                         std::optional<std::string> const& cashier_id);

struct Outcome {
  mt::BackupJobStatus status = mt::BackupJobStatus::Success;
  std::int64_t duration_ms = 0;
  std::optional<std::int64_t> size_bytes;
  // Absent keeps what the row holds.
  std::optional<std::string> file_path;
  // Absent clears the column.
  std::optional<std::string> error;
  // Absent keeps what the row holds.
  std::optional<std::string> meta_json;
};
// A row id that matches no row changes nothing.
[[nodiscard]] Result<void> finish(Connection& c, std::int64_t id, Outcome const& outcome);

// Newest first (by start time, then id); a negative limit lists all rows.
[[nodiscard]] Result<std::vector<mt::BackupJobRecord>> list_recent(Connection& c, std::int64_t limit);
[[nodiscard]] Result<std::vector<mt::BackupJobRecord>> list_by_kind(Connection& c, mt::BackupJobKind kind,
                                                                    std::int64_t limit);
[[nodiscard]] Result<std::optional<mt::BackupJobRecord>> latest_success(Connection& c, mt::BackupJobKind kind);

// Exact, case-sensitive; an unknown text gives the first value.
mt::BackupJobKind kind_from_token(std::string_view s);
mt::BackupJobTrigger trigger_from_token(std::string_view s);
mt::BackupJobStatus status_from_token(std::string_view s);

}  // namespace veradazud_db::backup_jobs
