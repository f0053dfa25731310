#pragma once
// The per-day counters of the internet sites that stations contact: one row
// per day, kind ("domain" or "address"), site and station.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/site_stats/cloud_row.hpp"
#include "veradazud_types/types/site_stats/summary_rows.hpp"

namespace veradazud_db::site_visits::queries {

using veradazud_types::Result;

inline constexpr std::size_t SITE_KEY_LIMIT = 253;

struct SiteVisitHit {
  std::string site_key;
  std::string client_mac;
  std::string member_id;
  std::int64_t last_seen = 0;  // Unix seconds
  std::uint64_t hits = 0;
  bool address = false;  // kind "address" rather than "domain"
};

// Adds the hits of one day in one transaction. Hits with a blank or over-long
// site key or no count are skipped; a new row takes the member id and the
// last-seen time (never below 0) as first and last seen; an existing row adds
// the hits, keeps the later last-seen time and takes the member id only while
// it has none. The sum of the hits written; on an error nothing is written.
[[nodiscard]] Result<std::uint64_t> record_hits(Connection& c, std::string_view day,
                                                std::vector<SiteVisitHit> const& hits);

// Deletes the rows of days before `today` minus `retention_days` (0 counts as
// 30); the number of rows deleted.
[[nodiscard]] Result<std::int64_t> prune(Connection& c, std::uint32_t retention_days, std::string_view today);

namespace ss = veradazud_types::types::site_stats;

struct SiteStatsTotals {
  std::int64_t total_hits = 0;
  std::int64_t unique_domains = 0;
  std::int64_t unique_addresses = 0;
  std::int64_t active_stations = 0;  // distinct non-empty station MACs

  bool operator==(SiteStatsTotals const&) const = default;
};

// Day keys are "YYYY-MM-DD" texts, both bounds inclusive; a blank station
// means every station. Limits are passed to the database as given (a
// negative one is no limit).

// Per day with counters, oldest first: domain hits, address hits, stations.
[[nodiscard]] Result<std::vector<ss::SiteStatsDayPoint>> daily_totals(Connection& c, std::string_view first_day,
                                                                      std::string_view last_day,
                                                                      std::string_view station);
// Stations with a MAC by hits, then MAC; the directory's name, empty without one.
[[nodiscard]] Result<std::vector<ss::SiteStatsStation>> top_stations(Connection& c, std::string_view first_day,
                                                                     std::string_view last_day, std::int64_t limit);
// The domains of one day for the cloud, without members or stations.
[[nodiscard]] Result<std::vector<ss::SiteStatsCloudRow>> cloud_rows_for_day(Connection& c, std::string_view day,
                                                                            std::int64_t limit);
[[nodiscard]] Result<SiteStatsTotals> totals(Connection& c, std::string_view first_day, std::string_view last_day,
                                             std::string_view station);
// Sites of one kind by hits, then name. The search is trimmed, lowered and
// matched as a LIKE pattern anywhere in the site: "%" and "_" in it act as
// wildcards (a search for a site name, never part of the statement).
[[nodiscard]] Result<std::vector<ss::SiteStatsEntry>> top_sites(Connection& c, std::string_view first_day,
                                                                std::string_view last_day, ss::SiteVisitKind kind,
                                                                std::string_view station, std::string_view search,
                                                                std::int64_t limit);
// Everything the summary of a range reads but the oldest day, in one scan of
// the range: the same figures as `totals`, `top_sites` (domains, and
// addresses when `with_addresses`), `top_stations` and `daily_totals` with
// the same arguments, where the separate statements would sort the range
// once per list. The station's name is looked up for the top stations only.
struct SiteStatsRange {
  SiteStatsTotals totals;
  std::vector<ss::SiteStatsEntry> top_domains;
  std::vector<ss::SiteStatsEntry> top_addresses;
  std::vector<ss::SiteStatsStation> top_stations;
  std::vector<ss::SiteStatsDayPoint> daily;
};
[[nodiscard]] Result<SiteStatsRange> range_summary(Connection& c, std::string_view first_day,
                                                   std::string_view last_day, std::string_view station,
                                                   std::string_view search, std::int64_t limit, bool with_addresses);
// Opens the database file for reading only, query-only, each statement
// waiting up to 5 s for a writer: a reader of its own, so that a long report
// never holds the shared connection.
[[nodiscard]] Result<std::unique_ptr<Connection>> open_reader(std::string const& path);
// The earliest day with counters; none for an empty table.
[[nodiscard]] Result<std::optional<std::string>> oldest_day(Connection& c);
// Empties the table; the number of rows deleted.
[[nodiscard]] Result<std::int64_t> clear_all(Connection& c);

}  // namespace veradazud_db::site_visits::queries
