#pragma once
// One program's own statistics for the period and filter of the statistics
// page: totals, its stations and members, the programs used in the same
// sessions, its latest sessions, its browser pages and sites, and its curves.
// The program is named as the statistics show it (its display name when set).

#include <cstdint>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/usage/browsers.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace veradazud_db::usage::detail_stats {

using veradazud_types::Result;
using veradazud_types::types::general::AppSessionStat;
using veradazud_types::types::general::AppStatsAppDetail;
using veradazud_types::types::general::AppStatsAppDetailRequest;
using veradazud_types::types::general::AppStatsFilter;
using veradazud_types::types::general::BrowserPageStat;
using veradazud_types::types::general::BrowserSiteStat;

[[nodiscard]] Result<AppStatsAppDetail> get_app_stats_app_detail(Connection& c, AppStatsAppDetailRequest const& request,
                                                                 std::uint8_t week_start,
                                                                 std::uint8_t day_start_hour);

// The program's rows of [from, to] (inclusive) as the browser figures read them.
[[nodiscard]] Result<std::vector<browsers::BrowserRow>> get_app_detail_raw_rows(Connection& c,
                                                                                AppStatsFilter const& filter,
                                                                                std::int64_t from, std::int64_t to,
                                                                                std::string const& app_name,
                                                                                std::string const& app_exec);
// Most used time first, then most hits; the first `limit`.
[[nodiscard]] Result<std::vector<BrowserPageStat>> get_app_detail_browser_pages(
    Connection& c, AppStatsFilter const& filter, std::int64_t from, std::int64_t to, std::string const& app_name,
    std::string const& app_exec, std::uint32_t limit);
[[nodiscard]] Result<std::vector<BrowserSiteStat>> get_app_detail_browser_sites(
    Connection& c, AppStatsFilter const& filter, std::int64_t from, std::int64_t to, std::string const& app_name,
    std::string const& app_exec, std::uint32_t limit);
// Per session, member and station, the latest end first; the first `limit`.
[[nodiscard]] Result<std::vector<AppSessionStat>> get_app_detail_last_sessions(
    Connection& c, AppStatsFilter const& filter, std::int64_t from, std::int64_t to, std::string const& app_name,
    std::string const& app_exec, std::uint32_t limit);

}  // namespace veradazud_db::usage::detail_stats
