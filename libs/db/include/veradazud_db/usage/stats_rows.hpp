#pragma once
// How the application statistics read their two aggregate rows: the summary
// of a period and the totals of one application. Sums are read as signed
// 64-bit values and counts as unsigned 32-bit values, by column name; a
// column that is NULL, out of range or unreadable gives 0 rather than
// failing the statistics. The lists start empty and are filled afterwards.

#include <cstdint>
#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace veradazud_db::usage::stats_rows {

using veradazud_types::types::general::AppStatsAppDetail;
using veradazud_types::types::general::AppStatsSummary;

// Columns total_used_time, total_run_time, total_sessions, total_usage_rows,
// unique_apps, unique_devices, unique_members, unknown_app_count; the period
// comes from the filter and its resolution, not from the row.
AppStatsSummary map_summary_row(Stmt const& row, std::string const& date_key, std::int64_t from, std::int64_t to);

// Columns total_used_time, total_run_time, total_sessions, usage_rows,
// unknown_rows, unique_devices, unique_members; the names from the request.
AppStatsAppDetail map_app_detail_row(Stmt const& row, std::string const& app_name, std::string const& app_exec);

}  // namespace veradazud_db::usage::stats_rows
