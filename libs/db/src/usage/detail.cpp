#include "veradazud_db/usage/detail.hpp"

#include <algorithm>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "usage/saturating.hpp"
#include "usage/stats_sql.hpp"
#include "veradazud_db/usage/series.hpp"
#include "veradazud_db/usage/stats_rows.hpp"
#include "veradazud_db/usage/summary.hpp"
#include "veradazud_db/usage/window.hpp"

namespace veradazud_db::usage::detail_stats {

using veradazud_types::in_error;
namespace g = veradazud_types::types::general;

namespace {

using util::i64;
using util::u32;

// A statement over the program's rows: window ?1 to ?5, the program ?6 and
// ?7, and the limit ?8 when `limit` is given.
Result<Stmt> prepare_for_app(Connection& c, std::string_view select, AppStatsFilter const& f, std::int64_t from,
                             std::int64_t to, std::string const& name, std::string const& exec,
                             std::optional<std::uint32_t> limit = std::nullopt) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(select, f)));
  window::bind_window(st, from, to, f);
  st.bind(6, name);
  st.bind(7, exec);
  if (limit) st.bind(8, static_cast<std::int64_t>(*limit));
  return st;
}

#define VZ_APP_ROWS "FROM windowed_usage au "
#define VZ_IS_APP "au.app_name = ?6 AND au.app_exec = ?7"

}  // namespace

Result<std::vector<browsers::BrowserRow>> get_app_detail_raw_rows(Connection& c, AppStatsFilter const& filter,
                                                                  std::int64_t from, std::int64_t to,
                                                                  std::string const& app_name,
                                                                  std::string const& app_exec) {
  std::vector<browsers::BrowserRow> rows;
  auto read = browsers::for_each_browser_row(c, filter, from, to, std::pair{app_name, app_exec},
                                             [&](browsers::BrowserRow const& r) { rows.push_back(r); });
  if (!read) return {in_error, read.error()};
  return rows;
}

Result<std::vector<BrowserPageStat>> get_app_detail_browser_pages(Connection& c, AppStatsFilter const& filter,
                                                                  std::int64_t from, std::int64_t to,
                                                                  std::string const& app_name,
                                                                  std::string const& app_exec, std::uint32_t limit) {
  browsers::PageAccumulator acc;
  auto read = browsers::for_each_browser_row(c, filter, from, to, std::pair{app_name, app_exec},
                                             [&](browsers::BrowserRow const& r) { acc.add(r); });
  if (!read) return {in_error, read.error()};
  auto pages = acc.take();
  g::sort_browser_pages(pages);
  if (pages.size() > limit) pages.resize(limit);
  return pages;
}

Result<std::vector<BrowserSiteStat>> get_app_detail_browser_sites(Connection& c, AppStatsFilter const& filter,
                                                                  std::int64_t from, std::int64_t to,
                                                                  std::string const& app_name,
                                                                  std::string const& app_exec, std::uint32_t limit) {
  browsers::SiteAccumulator acc;
  auto read = browsers::for_each_browser_row(c, filter, from, to, std::pair{app_name, app_exec},
                                             [&](browsers::BrowserRow const& r) { acc.add(r); });
  if (!read) return {in_error, read.error()};
  auto sites = acc.take();
  g::sort_browser_sites(sites);
  if (sites.size() > limit) sites.resize(limit);
  return sites;
}

Result<std::vector<AppSessionStat>> get_app_detail_last_sessions(Connection& c, AppStatsFilter const& filter,
                                                                 std::int64_t from, std::int64_t to,
                                                                 std::string const& app_name,
                                                                 std::string const& app_exec, std::uint32_t limit) {
  auto st = prepare_for_app(
      c,
      "SELECT au.session_id AS session_id, COALESCE(au.member_id, '') AS member_id, au.mac_address AS mac_address, "
      "c.display_name AS display_name, MIN(au.window_start_time) AS start_time, "
      "MAX(au.window_end_time) AS end_time, " VZ_USAGE_SUM("au.used_time") " AS used_time, "
      VZ_USAGE_SUM("au.run_time") " AS run_time "
      VZ_APP_ROWS "LEFT JOIN clients c ON c.mac = au.mac_address WHERE " VZ_IS_APP " "
      "GROUP BY au.session_id, au.member_id, au.mac_address, c.display_name ORDER BY end_time DESC LIMIT ?8",
      filter, from, to, app_name, app_exec, limit);
  if (!st) return {in_error, st.error()};
  detail::RowReader const r(*st);
  std::vector<AppSessionStat> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st->step());
    if (!has) break;
    out.push_back({r.lenient_text("session_id").value_or(""), r.lenient_text("member_id").value_or(""),
                   r.lenient_text("mac_address").value_or(""), r.lenient_text("display_name"), i64(r, "start_time"),
                   i64(r, "end_time"), i64(r, "used_time"), i64(r, "run_time")});
  }
  return out;
}

namespace {

Result<void> read_totals(Connection& c, AppStatsFilter const& f, std::int64_t from, std::int64_t to,
                         AppStatsAppDetail& d) {
  auto st = prepare_for_app(
      c,
      "SELECT " VZ_USAGE_SUM("au.used_time") " AS total_used_time, " VZ_USAGE_SUM("au.run_time") " AS total_run_time, "
      "COUNT(DISTINCT CASE WHEN " VZ_USAGE_STARTED " THEN au.session_id END) AS total_sessions, "
      "COALESCE(SUM(CASE WHEN " VZ_USAGE_STARTED " THEN 1 ELSE 0 END), 0) AS usage_rows, "
      "COALESCE(SUM(CASE WHEN " VZ_USAGE_STARTED " AND au.is_unknown = 1 THEN 1 ELSE 0 END), 0) AS unknown_rows, "
      "COUNT(DISTINCT au.mac_address) AS unique_devices, COUNT(DISTINCT au.member_id) AS unique_members "
      VZ_APP_ROWS "WHERE " VZ_IS_APP,
      f, from, to, d.app_name, d.app_exec);
  if (!st) return {in_error, st.error()};
  VZ_DB_TRY_ASSIGN(has, st->step());
  if (has) d = stats_rows::map_app_detail_row(*st, d.app_name, d.app_exec);
  return {};
}

Result<std::vector<g::TopDeviceStat>> read_devices(Connection& c, AppStatsFilter const& f, std::int64_t from,
                                                   std::int64_t to, std::string const& name, std::string const& exec) {
  auto st = prepare_for_app(
      c,
      "SELECT au.mac_address AS mac_address, c.display_name AS display_name, "
      VZ_USAGE_SUM("au.used_time") " AS used_time, " VZ_USAGE_SUM("au.run_time") " AS run_time, "
      "COUNT(DISTINCT CASE WHEN " VZ_USAGE_STARTED " THEN au.session_id END) AS sessions_count "
      VZ_APP_ROWS "LEFT JOIN clients c ON c.mac = au.mac_address WHERE " VZ_IS_APP " "
      "GROUP BY +au.mac_address ORDER BY used_time DESC",
      f, from, to, name, exec);
  if (!st) return {in_error, st.error()};
  detail::RowReader const r(*st);
  std::vector<g::TopDeviceStat> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st->step());
    if (!has) break;
    out.push_back({r.lenient_text("mac_address").value_or(""), r.lenient_text("display_name"), i64(r, "used_time"),
                   i64(r, "run_time"), u32(r, "sessions_count"), 0.0});
  }
  return out;
}

Result<std::vector<g::TopMemberStat>> read_members(Connection& c, AppStatsFilter const& f, std::int64_t from,
                                                   std::int64_t to, std::string const& name, std::string const& exec) {
  auto st = prepare_for_app(
      c,
      "SELECT COALESCE(au.member_id, '') AS member_id, "
      "CASE WHEN MAX(m.id) IS NULL THEN NULL WHEN COALESCE(MAX(m.display_name), '') <> '' THEN MAX(m.display_name) "
      "ELSE MAX(m.username) END AS display_name, "
      VZ_USAGE_SUM("au.used_time") " AS used_time, " VZ_USAGE_SUM("au.run_time") " AS run_time, "
      "COUNT(DISTINCT CASE WHEN " VZ_USAGE_STARTED " THEN au.session_id END) AS sessions_count "
      VZ_APP_ROWS "LEFT JOIN members m ON m.id = au.member_id WHERE " VZ_IS_APP " "
      "GROUP BY au.member_id ORDER BY used_time DESC",
      f, from, to, name, exec);
  if (!st) return {in_error, st.error()};
  detail::RowReader const r(*st);
  std::vector<g::TopMemberStat> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st->step());
    if (!has) break;
    out.push_back({r.lenient_text("member_id").value_or(""), r.lenient_text("display_name"), i64(r, "used_time"),
                   i64(r, "run_time"), u32(r, "sessions_count")});
  }
  return out;
}

Result<std::vector<g::RelatedAppStat>> read_related(Connection& c, AppStatsFilter const& f, std::int64_t from,
                                                    std::int64_t to, std::string const& name, std::string const& exec,
                                                    std::uint32_t limit) {
  auto st = prepare_for_app(
      c,
      "SELECT au.app_name AS app_name, au.app_exec AS app_exec, "
      "COUNT(DISTINCT CASE WHEN " VZ_USAGE_STARTED " THEN au.session_id END) AS co_sessions_count, "
      VZ_USAGE_SUM("au.used_time") " AS used_time "
      VZ_APP_ROWS "WHERE NOT (" VZ_IS_APP ") AND au.session_id IN "
      "(SELECT DISTINCT t.session_id FROM windowed_usage t WHERE t.app_name = ?6 AND t.app_exec = ?7) "
      "GROUP BY au.app_name, au.app_exec ORDER BY co_sessions_count DESC, used_time DESC, au.app_name ASC LIMIT ?8",
      f, from, to, name, exec, limit);
  if (!st) return {in_error, st.error()};
  detail::RowReader const r(*st);
  std::vector<g::RelatedAppStat> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st->step());
    if (!has) break;
    out.push_back({r.lenient_text("app_name").value_or(""), r.lenient_text("app_exec").value_or(""),
                   u32(r, "co_sessions_count"), i64(r, "used_time")});
  }
  return out;
}

}  // namespace

Result<AppStatsAppDetail> get_app_stats_app_detail(Connection& c, AppStatsAppDetailRequest const& request,
                                                   std::uint8_t week_start, std::uint8_t day_start_hour) {
  auto const& f = request.filter;
  auto period = summary::resolve_period(f, week_start, day_start_hour);
  if (!period) return {in_error, period.error()};
  auto const [from, to] = *period;
  auto const& name = request.app_name;
  auto const& exec = request.app_exec;
  AppStatsAppDetail d;
  d.app_name = name;
  d.app_exec = exec;
  if (auto r = read_totals(c, f, from, to, d); !r) return {in_error, r.error()};
  auto devices = read_devices(c, f, from, to, name, exec);
  if (!devices) return {in_error, devices.error()};
  d.devices = std::move(*devices);
  auto members = read_members(c, f, from, to, name, exec);
  if (!members) return {in_error, members.error()};
  d.members = std::move(*members);
  auto related = read_related(c, f, from, to, name, exec, f.limit.value_or(10));
  if (!related) return {in_error, related.error()};
  d.related_apps = std::move(*related);
  auto sessions = get_app_detail_last_sessions(c, f, from, to, name, exec, f.limit.value_or(10));
  if (!sessions) return {in_error, sessions.error()};
  d.last_sessions = std::move(*sessions);
  auto pages = get_app_detail_browser_pages(c, f, from, to, name, exec, f.limit.value_or(20));
  if (!pages) return {in_error, pages.error()};
  d.browser_pages = std::move(*pages);
  auto sites = get_app_detail_browser_sites(c, f, from, to, name, exec, f.limit.value_or(20));
  if (!sites) return {in_error, sites.error()};
  d.browser_sites = std::move(*sites);
  auto curves = series::get_usage_series_pair(c, f, from, to, std::pair{name, exec}, day_start_hour);
  if (!curves) return {in_error, curves.error()};
  d.daily_series = std::move(curves->first);
  d.hourly_series = std::move(curves->second);
  return d;
}

}  // namespace veradazud_db::usage::detail_stats
