#include "veradazud_types/types/general/usage_stats.hpp"

#include <algorithm>

#include "compact_json.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/general/session_records.hpp"

namespace veradazud_types::types::general {

namespace jt = veradazud_types::json_text;

std::vector<std::string> app_titles_from_joined(std::optional<std::string> const& joined) {
  std::vector<std::string> out;
  for (auto const& piece : split_distinct_list(joined)) {
    auto const t = text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

void sort_browser_pages(std::vector<BrowserPageStat>& pages) {
  std::stable_sort(pages.begin(), pages.end(), [](BrowserPageStat const& a, BrowserPageStat const& b) {
    if (a.used_time != b.used_time) return a.used_time > b.used_time;
    return a.hits > b.hits;
  });
}

void sort_browser_sites(std::vector<BrowserSiteStat>& sites) {
  std::stable_sort(sites.begin(), sites.end(), [](BrowserSiteStat const& a, BrowserSiteStat const& b) {
    if (a.used_time != b.used_time) return a.used_time > b.used_time;
    return a.hits > b.hits;
  });
}

Result<AppStatsFilter> app_stats_filter_from_json(std::string_view text) {
  return jt::from_text<AppStatsFilter>(text);
}
Result<AppStatsAppDetailRequest> app_stats_detail_request_from_json(std::string_view text) {
  return jt::from_text<AppStatsAppDetailRequest>(text);
}
std::string app_stats_summary_json(AppStatsSummary const& s) { return detail::compact_json_text(s); }
std::string app_stats_app_detail_json(AppStatsAppDetail const& d) { return detail::compact_json_text(d); }
std::string device_earnings_json(std::vector<DeviceEarnings> const& rows) { return detail::compact_json_text(rows); }

}  // namespace veradazud_types::types::general
