#pragma once
// The maintenance settings: nine keys of app_settings read and written as one
// record. Reading never fails (each unreadable key takes its default);
// saving is all or nothing.

#include <string_view>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/maintenance.hpp"
#include "commands/maintenance/maintenance_jobs.hpp"

namespace VeradAzud::maintenance {

inline constexpr char DIRECTORY_NOT_ABSOLUTE[] = "backupDirectoryNotAbsolute";

// "1", "true" and "TRUE" are true, any other text false; absent gives `fallback`.
bool read_bool_setting_or(veradazud_db::Connection& c, std::string_view key, bool fallback);
mt::MaintenanceConfig load_maintenance_config(veradazud_db::DbConn& db, fs::path const& default_dir);
[[nodiscard]] Result<void> save_maintenance_config_inner(veradazud_db::DbConn& db, mt::MaintenanceConfig const& cfg);

}  // namespace VeradAzud::maintenance
