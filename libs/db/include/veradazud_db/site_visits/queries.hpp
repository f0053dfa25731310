#pragma once
// The per-day counters of the internet sites that stations contact: one row
// per day, kind ("domain" or "address"), site and station.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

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

}  // namespace veradazud_db::site_visits::queries
