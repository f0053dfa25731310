#pragma once
// The site statistics screen's query and summary over the visited-site
// counters; the rows of its lists are in site_stats/summary_rows.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/site_stats/summary_rows.hpp"

namespace veradazud_types::types::site_stats {

// The days `date_from` to `date_to` ("YYYY-MM-DD", both included), one
// station or all (empty), a text the site keys must contain, and the rows per
// top list. The two texts may be left out; null is refused.
struct SiteStatsQuery {
  std::string date_from;
  std::string date_to;
  std::string client_mac;
  std::string query;
  std::uint64_t limit = 0;

  bool operator==(SiteStatsQuery const&) const = default;
  friend constexpr std::string_view record_name(SiteStatsQuery const*) { return "SiteStatsQuery"; }
  friend constexpr auto fields(SiteStatsQuery const*) {
    using namespace veradazud_types::record;
    using R = SiteStatsQuery;
    return field_list(field("date_from", &R::date_from), field("date_to", &R::date_to),
                      field("client_mac", &R::client_mac, DEFAULT_IF_MISSING),
                      field("query", &R::query, DEFAULT_IF_MISSING), field("limit", &R::limit));
  }
};

struct SiteStatsSummary {
  bool enabled = false;
  bool count_addresses = false;
  std::int64_t total_hits = 0;
  std::int64_t unique_domains = 0;
  std::int64_t unique_addresses = 0;
  std::int64_t active_stations = 0;
  std::vector<SiteStatsEntry> top_domains;
  std::vector<SiteStatsEntry> top_addresses;
  std::vector<SiteStatsStation> top_stations;
  std::vector<SiteStatsDayPoint> daily;
  std::string oldest_day;  // empty when nothing is kept

  bool operator==(SiteStatsSummary const&) const = default;
  friend constexpr std::string_view record_name(SiteStatsSummary const*) { return "SiteStatsSummary"; }
  friend constexpr auto fields(SiteStatsSummary const*) {
    using namespace veradazud_types::record;
    using R = SiteStatsSummary;
    return field_list(field("enabled", &R::enabled), field("count_addresses", &R::count_addresses),
                      field("total_hits", &R::total_hits), field("unique_domains", &R::unique_domains),
                      field("unique_addresses", &R::unique_addresses), field("active_stations", &R::active_stations),
                      field("top_domains", &R::top_domains), field("top_addresses", &R::top_addresses),
                      field("top_stations", &R::top_stations), field("daily", &R::daily),
                      field("oldest_day", &R::oldest_day));
  }
};

}  // namespace veradazud_types::types::site_stats
