/*
 * Copies one result row of an aggregate statement into a summary or a program's detail, reading
 * figures by column name and taking the period or program from the caller. The names must match
 * the statement's aliases, because a value that can't be read as an integer turns into 0 without
 * an error.
 */
#include "veradazud_db/usage/stats_rows.hpp"

#include <limits>

#include "row_reader.hpp"

namespace veradazud_db::usage::stats_rows {

namespace {

std::int64_t sum_of(detail::RowReader const& r, std::string_view column) { return r.lenient_i64(column).value_or(0); }

// A count outside the unsigned 32-bit range becomes 0 rather than the nearest bound: both -1 and
// 4294967296 give 0.
std::uint32_t count_of(detail::RowReader const& r, std::string_view column) {
  auto const v = r.lenient_i64(column).value_or(0);
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Fills only the scalar figures; the ranked lists, curves and insights keep their defaults.
AppStatsSummary map_summary_row(Stmt const& row, std::string const& date_key, std::int64_t from, std::int64_t to) {
  detail::RowReader const r(row);
  AppStatsSummary s;
  s.date_key = date_key;
  s.from = from;
  s.to = to;
  s.total_used_time = sum_of(r, "total_used_time");
  s.total_run_time = sum_of(r, "total_run_time");
  s.total_sessions = count_of(r, "total_sessions");
  s.total_usage_rows = count_of(r, "total_usage_rows");
  s.unique_apps = count_of(r, "unique_apps");
  s.unique_devices = count_of(r, "unique_devices");
  s.unique_members = count_of(r, "unique_members");
  s.unknown_app_count = count_of(r, "unknown_app_count");
  return s;
}

AppStatsAppDetail map_app_detail_row(Stmt const& row, std::string const& app_name, std::string const& app_exec) {
  detail::RowReader const r(row);
  AppStatsAppDetail d;
  d.app_name = app_name;
  d.app_exec = app_exec;
  d.total_used_time = sum_of(r, "total_used_time");
  d.total_run_time = sum_of(r, "total_run_time");
  d.total_sessions = count_of(r, "total_sessions");
  d.usage_rows = count_of(r, "usage_rows");
  d.unknown_rows = count_of(r, "unknown_rows");
  d.unique_devices = count_of(r, "unique_devices");
  d.unique_members = count_of(r, "unique_members");
  return d;
}

}  // namespace veradazud_db::usage::stats_rows
