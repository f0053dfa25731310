#pragma once
// The application statistics of the window: the request records (read from
// JSON), the summary of a period and the detail of one application with
// their row records (written to JSON with every key in field order), and
// the per-station earnings row of "get_computers_usage".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/console.hpp"

namespace veradazud_types::types::general {

// `date_key` is required; "custom" takes `from` and `to` (both inclusive).
// `offset` counts only together with `limit`.
struct AppStatsFilter {
  std::string date_key;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::string> cashier_id;
  std::optional<std::string> member_id;
  std::optional<std::string> mac;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;

  bool operator==(AppStatsFilter const&) const = default;
  friend constexpr std::string_view record_name(AppStatsFilter const*) { return "AppStatsFilter"; }
  friend constexpr auto fields(AppStatsFilter const*) {
    using namespace veradazud_types::record;
    using R = AppStatsFilter;
    return field_list(field("date_key", &R::date_key), field("from", &R::from), field("to", &R::to),
                      field("cashier_id", &R::cashier_id), field("member_id", &R::member_id), field("mac", &R::mac),
                      field("limit", &R::limit), field("offset", &R::offset));
  }
};

struct AppStatsAppDetailRequest {
  AppStatsFilter filter;
  std::string app_name;
  std::string app_exec;

  bool operator==(AppStatsAppDetailRequest const&) const = default;
  friend constexpr std::string_view record_name(AppStatsAppDetailRequest const*) { return "AppStatsAppDetailRequest"; }
  friend constexpr auto fields(AppStatsAppDetailRequest const*) {
    using namespace veradazud_types::record;
    using R = AppStatsAppDetailRequest;
    return field_list(field("filter", &R::filter), field("app_name", &R::app_name), field("app_exec", &R::app_exec));
  }
};

struct TopAppStat {
  std::string app_name;
  std::string app_exec;
  std::vector<std::string> app_titles;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;
  std::uint32_t sessions_count = 0;
  std::uint32_t unique_devices = 0;
  std::uint32_t unique_members = 0;
  std::uint32_t unknown_count = 0;
  std::int64_t last_used_at = 0;
  double share_percent = 0.0;

  bool operator==(TopAppStat const&) const = default;
  friend constexpr std::string_view record_name(TopAppStat const*) { return "TopAppStat"; }
  friend constexpr auto fields(TopAppStat const*) {
    using namespace veradazud_types::record;
    using R = TopAppStat;
    return field_list(field("app_name", &R::app_name), field("app_exec", &R::app_exec),
                      field("app_titles", &R::app_titles), field("used_time", &R::used_time),
                      field("run_time", &R::run_time), field("sessions_count", &R::sessions_count),
                      field("unique_devices", &R::unique_devices), field("unique_members", &R::unique_members),
                      field("unknown_count", &R::unknown_count), field("last_used_at", &R::last_used_at),
                      field("share_percent", &R::share_percent));
  }
};

struct TopDeviceStat {
  std::string mac_address;
  std::optional<std::string> display_name;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;
  std::uint32_t sessions_count = 0;
  double share_percent = 0.0;

  bool operator==(TopDeviceStat const&) const = default;
  friend constexpr std::string_view record_name(TopDeviceStat const*) { return "TopDeviceStat"; }
  friend constexpr auto fields(TopDeviceStat const*) {
    using namespace veradazud_types::record;
    using R = TopDeviceStat;
    return field_list(field("mac_address", &R::mac_address), field("display_name", &R::display_name),
                      field("used_time", &R::used_time), field("run_time", &R::run_time),
                      field("sessions_count", &R::sessions_count), field("share_percent", &R::share_percent));
  }
};

struct TopMemberStat {
  std::string member_id;
  std::optional<std::string> display_name;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;
  std::uint32_t sessions_count = 0;

  bool operator==(TopMemberStat const&) const = default;
  friend constexpr std::string_view record_name(TopMemberStat const*) { return "TopMemberStat"; }
  friend constexpr auto fields(TopMemberStat const*) {
    using namespace veradazud_types::record;
    using R = TopMemberStat;
    return field_list(field("member_id", &R::member_id), field("display_name", &R::display_name),
                      field("used_time", &R::used_time), field("run_time", &R::run_time),
                      field("sessions_count", &R::sessions_count));
  }
};

struct AppSessionStat {
  std::string session_id;
  std::string member_id;
  std::string mac_address;
  std::optional<std::string> display_name;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;

  bool operator==(AppSessionStat const&) const = default;
  friend constexpr std::string_view record_name(AppSessionStat const*) { return "AppSessionStat"; }
  friend constexpr auto fields(AppSessionStat const*) {
    using namespace veradazud_types::record;
    using R = AppSessionStat;
    return field_list(field("session_id", &R::session_id), field("member_id", &R::member_id),
                      field("mac_address", &R::mac_address), field("display_name", &R::display_name),
                      field("start_time", &R::start_time), field("end_time", &R::end_time),
                      field("used_time", &R::used_time), field("run_time", &R::run_time));
  }
};

struct RelatedAppStat {
  std::string app_name;
  std::string app_exec;
  std::uint32_t co_sessions_count = 0;
  std::int64_t used_time = 0;

  bool operator==(RelatedAppStat const&) const = default;
  friend constexpr std::string_view record_name(RelatedAppStat const*) { return "RelatedAppStat"; }
  friend constexpr auto fields(RelatedAppStat const*) {
    using namespace veradazud_types::record;
    using R = RelatedAppStat;
    return field_list(field("app_name", &R::app_name), field("app_exec", &R::app_exec),
                      field("co_sessions_count", &R::co_sessions_count), field("used_time", &R::used_time));
  }
};

struct BrowserPageStat {
  std::string browser;
  std::string page_title;
  std::uint32_t hits = 0;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;
  std::uint32_t unique_devices = 0;

  bool operator==(BrowserPageStat const&) const = default;
  friend constexpr std::string_view record_name(BrowserPageStat const*) { return "BrowserPageStat"; }
  friend constexpr auto fields(BrowserPageStat const*) {
    using namespace veradazud_types::record;
    using R = BrowserPageStat;
    return field_list(field("browser", &R::browser), field("page_title", &R::page_title), field("hits", &R::hits),
                      field("used_time", &R::used_time), field("run_time", &R::run_time),
                      field("unique_devices", &R::unique_devices));
  }
};

struct BrowserSiteStat {
  std::string site;
  std::uint32_t hits = 0;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;
  std::uint32_t unique_devices = 0;

  bool operator==(BrowserSiteStat const&) const = default;
  friend constexpr std::string_view record_name(BrowserSiteStat const*) { return "BrowserSiteStat"; }
  friend constexpr auto fields(BrowserSiteStat const*) {
    using namespace veradazud_types::record;
    using R = BrowserSiteStat;
    return field_list(field("site", &R::site), field("hits", &R::hits), field("used_time", &R::used_time),
                      field("run_time", &R::run_time), field("unique_devices", &R::unique_devices));
  }
};

struct AppStatsSeriesPoint {
  std::string bucket;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;
  std::uint32_t sessions_count = 0;

  bool operator==(AppStatsSeriesPoint const&) const = default;
  friend constexpr std::string_view record_name(AppStatsSeriesPoint const*) { return "AppStatsSeriesPoint"; }
  friend constexpr auto fields(AppStatsSeriesPoint const*) {
    using namespace veradazud_types::record;
    using R = AppStatsSeriesPoint;
    return field_list(field("bucket", &R::bucket), field("used_time", &R::used_time),
                      field("run_time", &R::run_time), field("sessions_count", &R::sessions_count));
  }
};

struct AppStatsInsight {
  std::string code;
  std::string severity;
  std::optional<std::string> app_name;
  std::optional<double> ratio;
  std::optional<std::uint32_t> hour;

  bool operator==(AppStatsInsight const&) const = default;
  friend constexpr std::string_view record_name(AppStatsInsight const*) { return "AppStatsInsight"; }
  friend constexpr auto fields(AppStatsInsight const*) {
    using namespace veradazud_types::record;
    using R = AppStatsInsight;
    return field_list(field("code", &R::code), field("severity", &R::severity), field("app_name", &R::app_name),
                      field("ratio", &R::ratio), field("hour", &R::hour));
  }
};

struct AppStatsSummary {
  std::string date_key;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t total_used_time = 0;
  std::int64_t total_run_time = 0;
  std::uint32_t total_sessions = 0;
  std::uint32_t total_usage_rows = 0;
  std::uint32_t unique_apps = 0;
  std::uint32_t unique_devices = 0;
  std::uint32_t unique_members = 0;
  std::uint32_t unknown_app_count = 0;
  std::vector<TopAppStat> top_apps;
  std::vector<TopDeviceStat> top_devices;
  std::vector<BrowserPageStat> browser_pages;
  std::vector<BrowserSiteStat> browser_sites;
  std::vector<AppStatsSeriesPoint> daily_series;
  std::vector<AppStatsSeriesPoint> hourly_series;
  std::vector<AppStatsInsight> insights;

  bool operator==(AppStatsSummary const&) const = default;
  friend constexpr std::string_view record_name(AppStatsSummary const*) { return "AppStatsSummary"; }
  friend constexpr auto fields(AppStatsSummary const*) {
    using namespace veradazud_types::record;
    using R = AppStatsSummary;
    return field_list(field("date_key", &R::date_key), field("from", &R::from), field("to", &R::to),
                      field("total_used_time", &R::total_used_time), field("total_run_time", &R::total_run_time),
                      field("total_sessions", &R::total_sessions), field("total_usage_rows", &R::total_usage_rows),
                      field("unique_apps", &R::unique_apps), field("unique_devices", &R::unique_devices),
                      field("unique_members", &R::unique_members), field("unknown_app_count", &R::unknown_app_count),
                      field("top_apps", &R::top_apps), field("top_devices", &R::top_devices),
                      field("browser_pages", &R::browser_pages), field("browser_sites", &R::browser_sites),
                      field("daily_series", &R::daily_series), field("hourly_series", &R::hourly_series),
                      field("insights", &R::insights));
  }
};

struct AppStatsAppDetail {
  std::string app_name;
  std::string app_exec;
  std::int64_t total_used_time = 0;
  std::int64_t total_run_time = 0;
  std::uint32_t total_sessions = 0;
  std::uint32_t usage_rows = 0;
  std::uint32_t unknown_rows = 0;
  std::uint32_t unique_devices = 0;
  std::uint32_t unique_members = 0;
  std::vector<TopDeviceStat> devices;
  std::vector<TopMemberStat> members;
  std::vector<RelatedAppStat> related_apps;
  std::vector<AppSessionStat> last_sessions;
  std::vector<BrowserPageStat> browser_pages;
  std::vector<BrowserSiteStat> browser_sites;
  std::vector<AppStatsSeriesPoint> daily_series;
  std::vector<AppStatsSeriesPoint> hourly_series;

  bool operator==(AppStatsAppDetail const&) const = default;
  friend constexpr std::string_view record_name(AppStatsAppDetail const*) { return "AppStatsAppDetail"; }
  friend constexpr auto fields(AppStatsAppDetail const*) {
    using namespace veradazud_types::record;
    using R = AppStatsAppDetail;
    return field_list(field("app_name", &R::app_name), field("app_exec", &R::app_exec),
                      field("total_used_time", &R::total_used_time), field("total_run_time", &R::total_run_time),
                      field("total_sessions", &R::total_sessions), field("usage_rows", &R::usage_rows),
                      field("unknown_rows", &R::unknown_rows), field("unique_devices", &R::unique_devices),
                      field("unique_members", &R::unique_members), field("devices", &R::devices),
                      field("members", &R::members), field("related_apps", &R::related_apps),
                      field("last_sessions", &R::last_sessions), field("browser_pages", &R::browser_pages),
                      field("browser_sites", &R::browser_sites), field("daily_series", &R::daily_series),
                      field("hourly_series", &R::hourly_series));
  }
};

// Earnings of one station from the money ledger.
struct DeviceEarnings {
  std::string mac;
  std::uint32_t total_sessions = 0;
  std::int64_t total_duration = 0;
  std::int64_t total_amount = 0;
  double avg_duration = 0.0;
  std::int64_t avg_amount = 0;
  std::optional<DeviceType> device_type;

  bool operator==(DeviceEarnings const&) const = default;
  friend constexpr std::string_view record_name(DeviceEarnings const*) { return "DeviceEarnings"; }
  friend constexpr auto fields(DeviceEarnings const*) {
    using namespace veradazud_types::record;
    using R = DeviceEarnings;
    return field_list(field("mac", &R::mac), field("total_sessions", &R::total_sessions),
                      field("total_duration", &R::total_duration), field("total_amount", &R::total_amount),
                      field("avg_duration", &R::avg_duration), field("avg_amount", &R::avg_amount),
                      field("device_type", &R::device_type));
  }
};

// The window titles of an application from the store's comma-joined distinct
// titles: split on every comma, pieces trimmed, empty pieces dropped.
std::vector<std::string> app_titles_from_joined(std::optional<std::string> const& joined);

// Browser pages and sites: most used time first, then most hits; the sort is
// stable, groups equal in both keep the order they came in.
void sort_browser_pages(std::vector<BrowserPageStat>& pages);
void sort_browser_sites(std::vector<BrowserSiteStat>& sites);

[[nodiscard]] Result<AppStatsFilter> app_stats_filter_from_json(std::string_view text);
[[nodiscard]] Result<AppStatsAppDetailRequest> app_stats_detail_request_from_json(std::string_view text);
std::string app_stats_summary_json(AppStatsSummary const& s);
std::string app_stats_app_detail_json(AppStatsAppDetail const& d);
std::string device_earnings_json(std::vector<DeviceEarnings> const& rows);

}  // namespace veradazud_types::types::general
