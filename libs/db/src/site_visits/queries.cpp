#include "veradazud_db/site_visits/queries.hpp"

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::site_visits::queries {

namespace tx = veradazud_types::text;

Result<std::uint64_t> record_hits(Connection& c, std::string_view day, std::vector<SiteVisitHit> const& hits) {
  if (hits.empty()) return std::uint64_t{0};
  VZ_DB_TRY_ASSIGN(t, Transaction::begin(c));
  std::uint64_t written = 0;
  constexpr auto MAX_HITS = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (auto const& h : hits) {
    auto const key = tx::trim(h.site_key);
    if (key.empty() || key.size() > SITE_KEY_LIMIT || h.hits == 0) continue;
    auto const n = static_cast<std::int64_t>(std::min(h.hits, MAX_HITS));
    auto const seen = std::max<std::int64_t>(h.last_seen, 0);
    VZ_DB_TRY(c.exec_cached(
        "INSERT INTO site_visits (day, kind, site_key, client_mac, member_id, hits, first_seen, last_seen) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) "
        "ON CONFLICT(day, kind, site_key, client_mac) DO UPDATE SET "
        "hits = hits + excluded.hits, last_seen = MAX(last_seen, excluded.last_seen), "
        "member_id = CASE WHEN member_id = '' THEN excluded.member_id ELSE member_id END",
        day, std::string_view(h.address ? "address" : "domain"), key, tx::trim(h.client_mac), tx::trim(h.member_id),
        n, seen));
    written += static_cast<std::uint64_t>(n);
  }
  VZ_DB_TRY(t.commit());
  return written;
}

Result<std::int64_t> prune(Connection& c, std::uint32_t retention_days, std::string_view today) {
  auto const days = retention_days == 0 ? 30u : retention_days;
  VZ_DB_TRY(c.exec("DELETE FROM site_visits WHERE day < date(?1, ?2)", today,
                   "-" + std::to_string(days) + " days"));
  return c.changes();
}

}  // namespace veradazud_db::site_visits::queries
