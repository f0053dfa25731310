#include "veradazud_db/usage/summary.hpp"

#include <algorithm>
#include <charconv>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "usage/saturating.hpp"
#include "usage/stats_sql.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/usage/browsers.hpp"
#include "veradazud_db/usage/series.hpp"
#include "veradazud_db/usage/stats_rows.hpp"
#include "veradazud_db/usage/window.hpp"

namespace veradazud_db::usage::summary {

using veradazud_types::in_error;
namespace g = veradazud_types::types::general;

namespace {

using util::i64;
using util::u32;

double share_of(std::int64_t used, std::int64_t total) {
  return total > 0 ? static_cast<double>(used) / static_cast<double>(total) * 100.0 : 0.0;
}

// A bucket read as an unsigned number: an optional "+", then digits only,
// within 32 bits.
std::optional<std::uint32_t> bucket_hour(std::string_view b) {
  if (!b.empty() && b.front() == '+') b.remove_prefix(1);
  if (b.empty() || !std::all_of(b.begin(), b.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  std::uint32_t v = 0;
  auto const [end, ec] = std::from_chars(b.data(), b.data() + b.size(), v);
  if (ec != std::errc{} || end != b.data() + b.size()) return std::nullopt;
  return v;
}

Result<void> read_totals(Connection& c, AppStatsFilter const& f, AppStatsSummary& s) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT " VZ_USAGE_SUM("au.used_time") " AS total_used_time, "
                           VZ_USAGE_SUM("au.run_time") " AS total_run_time, "
                           "COUNT(DISTINCT CASE WHEN " VZ_USAGE_STARTED " THEN au.session_id END) AS total_sessions, "
                           "COALESCE(SUM(CASE WHEN " VZ_USAGE_STARTED " THEN 1 ELSE 0 END), 0) AS total_usage_rows, "
                           "COUNT(DISTINCT au.app_name || '|' || au.app_exec) AS unique_apps, "
                           "COUNT(DISTINCT au.mac_address) AS unique_devices, "
                           "COUNT(DISTINCT au.member_id) AS unique_members, "
                           "COALESCE(SUM(CASE WHEN " VZ_USAGE_STARTED " AND au.is_unknown = 1 THEN 1 ELSE 0 END), 0) "
                           "AS unknown_app_count FROM windowed_usage au", f)));
  window::bind_window(st, s.from, s.to, f);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (has) s = stats_rows::map_summary_row(st, s.date_key, s.from, s.to);
  return {};
}

Result<std::vector<g::TopAppStat>> get_top_apps(Connection& c, AppStatsFilter const& f, std::int64_t from,
                                                std::int64_t to, std::int64_t total_used) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT au.app_name AS app_name, au.app_exec AS app_exec, "
                           "GROUP_CONCAT(DISTINCT NULLIF(au.app_title, '')) AS app_titles, "
                           VZ_USAGE_SUM("au.used_time") " AS used_time, " VZ_USAGE_SUM("au.run_time") " AS run_time, "
                           "COUNT(DISTINCT CASE WHEN " VZ_USAGE_STARTED " THEN au.session_id END) AS sessions_count, "
                           "COUNT(DISTINCT au.mac_address) AS unique_devices, "
                           "COUNT(DISTINCT au.member_id) AS unique_members, "
                           "COALESCE(SUM(CASE WHEN " VZ_USAGE_STARTED " AND au.is_unknown = 1 THEN 1 ELSE 0 END), 0) "
                           "AS unknown_count, COALESCE(MAX(au.window_end_time), 0) AS last_used_at "
                           "FROM windowed_usage au GROUP BY au.app_name, au.app_exec ORDER BY used_time DESC" +
                           util::limit_clause(f.limit, f.offset), f)));
  window::bind_window(st, from, to, f);
  util::bind_limit(st, f.limit, f.offset);
  detail::RowReader const r(st);
  std::vector<g::TopAppStat> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    g::TopAppStat a;
    a.app_name = r.lenient_text("app_name").value_or("");
    a.app_exec = r.lenient_text("app_exec").value_or("");
    a.app_titles = g::app_titles_from_joined(r.lenient_text("app_titles"));
    a.used_time = i64(r, "used_time");
    a.run_time = i64(r, "run_time");
    a.sessions_count = u32(r, "sessions_count");
    a.unique_devices = u32(r, "unique_devices");
    a.unique_members = u32(r, "unique_members");
    a.unknown_count = u32(r, "unknown_count");
    a.last_used_at = i64(r, "last_used_at");
    a.share_percent = share_of(a.used_time, total_used);
    out.push_back(std::move(a));
  }
  return out;
}

Result<std::vector<g::TopDeviceStat>> get_top_devices(Connection& c, AppStatsFilter const& f, std::int64_t from,
                                                      std::int64_t to, std::int64_t total_used) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT au.mac_address AS mac_address, c.display_name AS display_name, "
                           VZ_USAGE_SUM("au.used_time") " AS used_time, " VZ_USAGE_SUM("au.run_time") " AS run_time, "
                           "COUNT(DISTINCT CASE WHEN " VZ_USAGE_STARTED " THEN au.session_id END) AS sessions_count "
                           "FROM windowed_usage au LEFT JOIN clients c ON c.mac = au.mac_address "
                           "GROUP BY +au.mac_address ORDER BY used_time DESC" +
                           util::limit_clause(f.limit, f.offset), f)));
  window::bind_window(st, from, to, f);
  util::bind_limit(st, f.limit, f.offset);
  detail::RowReader const r(st);
  std::vector<g::TopDeviceStat> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    g::TopDeviceStat d;
    d.mac_address = r.lenient_text("mac_address").value_or("");
    d.display_name = r.lenient_text("display_name");
    d.used_time = i64(r, "used_time");
    d.run_time = i64(r, "run_time");
    d.sessions_count = u32(r, "sessions_count");
    d.share_percent = share_of(d.used_time, total_used);
    out.push_back(std::move(d));
  }
  return out;
}

// Browser pages and sites from one read of the window's rows: both take the
// same rows, so the figures equal two separate reads.
Result<void> read_browsing(Connection& c, AppStatsFilter const& f, std::int64_t from, std::int64_t to,
                           std::uint32_t limit, AppStatsSummary& s) {
  browsers::PageAccumulator pages_acc;
  browsers::SiteAccumulator sites_acc;
  auto read = browsers::for_each_browser_row(c, f, from, to, std::nullopt, [&](browsers::BrowserRow const& r) {
    pages_acc.add(r);
    sites_acc.add(r);
  });
  if (!read) return {in_error, read.error()};
  auto pages = pages_acc.take();
  std::stable_sort(pages.begin(), pages.end(), [](auto const& a, auto const& b) {
    if (a.used_time != b.used_time) return a.used_time > b.used_time;
    if (a.hits != b.hits) return a.hits > b.hits;
    return a.page_title < b.page_title;
  });
  if (pages.size() > limit) pages.resize(limit);
  s.browser_pages = std::move(pages);
  s.browser_sites = browsers::rank_sites(sites_acc.take(), limit);
  return {};
}

}  // namespace

Result<std::pair<std::int64_t, std::int64_t>> resolve_period(AppStatsFilter const& f, std::uint8_t week_start,
                                                             std::uint8_t day_start_hour) {
  return transactions::queries::resolve_stats_range(std::string_view(f.date_key), f.from, f.to, week_start,
                                                    day_start_hour);
}

Result<AppStatsSummary> get_app_stats_summary(Connection& c, AppStatsFilter const& filter, std::uint8_t week_start,
                                              std::uint8_t day_start_hour) {
  auto period = resolve_period(filter, week_start, day_start_hour);
  if (!period) return {in_error, period.error()};
  AppStatsSummary s;
  s.date_key = filter.date_key;
  s.from = period->first;
  s.to = period->second;
  if (auto r = read_totals(c, filter, s); !r) return {in_error, r.error()};
  auto apps = get_top_apps(c, filter, s.from, s.to, s.total_used_time);
  if (!apps) return {in_error, apps.error()};
  s.top_apps = std::move(*apps);
  auto devices = get_top_devices(c, filter, s.from, s.to, s.total_used_time);
  if (!devices) return {in_error, devices.error()};
  s.top_devices = std::move(*devices);
  auto const list_limit = filter.limit.value_or(20);
  if (auto r = read_browsing(c, filter, s.from, s.to, list_limit, s); !r) return {in_error, r.error()};
  auto curves = series::get_usage_series_pair(c, filter, s.from, s.to, std::nullopt, day_start_hour);
  if (!curves) return {in_error, curves.error()};
  s.daily_series = std::move(curves->first);
  s.hourly_series = std::move(curves->second);
  s.insights = build_insights(s);
  return s;
}

std::vector<AppStatsInsight> build_insights(AppStatsSummary const& s) {
  std::vector<AppStatsInsight> out;
  if (!s.top_apps.empty() && s.top_apps.front().share_percent >= 60.0)
    out.push_back({"top_app_dominance", "medium", s.top_apps.front().app_name, s.top_apps.front().share_percent,
                   std::nullopt});
  if (!s.hourly_series.empty() && s.total_used_time > 0) {
    auto const* peak = &s.hourly_series.front();
    for (auto const& p : s.hourly_series)
      if (p.used_time >= peak->used_time) peak = &p;
    double const pct = static_cast<double>(peak->used_time) / static_cast<double>(s.total_used_time) * 100.0;
    if (pct >= 25.0) out.push_back({"peak_hour_load", "low", std::nullopt, pct, bucket_hour(peak->bucket)});
  }
  if (s.total_usage_rows > 0) {
    double const pct = static_cast<double>(s.unknown_app_count) / static_cast<double>(s.total_usage_rows) * 100.0;
    if (pct >= 15.0) out.push_back({"unknown_apps_ratio", "high", std::nullopt, pct, std::nullopt});
  }
  return out;
}

}  // namespace veradazud_db::usage::summary
