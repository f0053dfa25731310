#include "veradazud_db/site_visits/queries.hpp"

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/unicode_lower.hpp"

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
  // A current day that is no date gives no cutoff: an error, nothing deleted.
  VZ_DB_TRY_ASSIGN(cutoff, c.query_text("SELECT date(?1, ?2)", today, "-" + std::to_string(days) + " days"));
  if (!cutoff) return {veradazud_types::in_error, "Invalid column type Null at index: 0, name: date(?1, ?2)"};
  VZ_DB_TRY(c.exec("DELETE FROM site_visits WHERE day < ?1", *cutoff));
  return c.changes();
}

namespace {

template <class T, class Map>
Result<std::vector<T>> collect(Stmt& st, Map map) {
  std::vector<T> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back(map(st));
  }
  return out;
}

std::int64_t int_or_zero(Stmt const& st, int col) {
  return st.column_type(col) == ColumnType::Integer ? st.int64(col) : 0;
}
std::string text_or_empty(Stmt const& st, int col) {
  return st.column_type(col) == ColumnType::Null ? std::string() : st.text(col);
}

}  // namespace

Result<std::vector<ss::SiteStatsDayPoint>> daily_totals(Connection& c, std::string_view first_day,
                                                        std::string_view last_day, std::string_view station) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT day, COALESCE(SUM(CASE WHEN kind = 'domain' THEN hits ELSE 0 END), 0), "
                           "COALESCE(SUM(CASE WHEN kind = 'address' THEN hits ELSE 0 END), 0), "
                           "COUNT(DISTINCT client_mac) FROM site_visits WHERE day >= ?1 AND day <= ?2 "
                           "AND (?3 = '' OR client_mac = ?3) GROUP BY day ORDER BY day ASC"));
  st.bind_all(first_day, last_day, tx::trim(station));
  return collect<ss::SiteStatsDayPoint>(st, [](Stmt const& s) {
    return ss::SiteStatsDayPoint{text_or_empty(s, 0), int_or_zero(s, 1), int_or_zero(s, 2), int_or_zero(s, 3)};
  });
}

Result<std::vector<ss::SiteStatsStation>> top_stations(Connection& c, std::string_view first_day,
                                                       std::string_view last_day, std::int64_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT v.client_mac, COALESCE(c.display_name, '') AS hostname, SUM(v.hits) AS total_hits, "
                           "COUNT(DISTINCT v.site_key) AS unique_sites, MAX(v.day) AS last_day "
                           "FROM site_visits v LEFT JOIN clients c ON c.mac = v.client_mac "
                           "WHERE v.day >= ?1 AND v.day <= ?2 AND v.client_mac <> '' GROUP BY v.client_mac "
                           "ORDER BY total_hits DESC, v.client_mac ASC LIMIT ?3"));
  st.bind_all(first_day, last_day, limit);
  return collect<ss::SiteStatsStation>(st, [](Stmt const& s) {
    return ss::SiteStatsStation{text_or_empty(s, 0), text_or_empty(s, 1), int_or_zero(s, 2), int_or_zero(s, 3),
                                text_or_empty(s, 4)};
  });
}

Result<std::vector<ss::SiteStatsCloudRow>> cloud_rows_for_day(Connection& c, std::string_view day,
                                                              std::int64_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT site_key, SUM(hits) AS total_hits, COUNT(DISTINCT client_mac) AS stations "
                           "FROM site_visits WHERE day = ?1 AND kind = 'domain' GROUP BY site_key "
                           "ORDER BY total_hits DESC, site_key ASC LIMIT ?2"));
  st.bind_all(day, limit);
  return collect<ss::SiteStatsCloudRow>(st, [](Stmt const& s) {
    return ss::SiteStatsCloudRow{text_or_empty(s, 0), int_or_zero(s, 1), int_or_zero(s, 2)};
  });
}

Result<SiteStatsTotals> totals(Connection& c, std::string_view first_day, std::string_view last_day,
                               std::string_view station) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(SUM(hits), 0), "
                           "COUNT(DISTINCT CASE WHEN kind = 'domain' THEN site_key END), "
                           "COUNT(DISTINCT CASE WHEN kind = 'address' THEN site_key END), "
                           "COUNT(DISTINCT NULLIF(client_mac, '')) FROM site_visits "
                           "WHERE day >= ?1 AND day <= ?2 AND (?3 = '' OR client_mac = ?3)"));
  st.bind_all(first_day, last_day, tx::trim(station));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return SiteStatsTotals{};
  return SiteStatsTotals{int_or_zero(st, 0), int_or_zero(st, 1), int_or_zero(st, 2), int_or_zero(st, 3)};
}

Result<std::vector<ss::SiteStatsEntry>> top_sites(Connection& c, std::string_view first_day,
                                                  std::string_view last_day, ss::SiteVisitKind kind,
                                                  std::string_view station, std::string_view search,
                                                  std::int64_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT site_key, SUM(hits) AS total_hits, COUNT(DISTINCT client_mac) AS stations, "
                           "COUNT(DISTINCT NULLIF(member_id, '')) AS members, MAX(day) AS last_day "
                           "FROM site_visits WHERE day >= ?1 AND day <= ?2 AND kind = ?3 "
                           "AND (?4 = '' OR client_mac = ?4) AND (?5 = '%%' OR site_key LIKE ?5) "
                           "GROUP BY site_key ORDER BY total_hits DESC, site_key ASC LIMIT ?6"));
  auto const pattern = "%" + tx::unicode_lower(tx::trim(search)) + "%";
  st.bind_all(first_day, last_day, ss::stored_kind(kind), tx::trim(station), pattern, limit);
  return collect<ss::SiteStatsEntry>(st, [kind](Stmt const& s) {
    return ss::SiteStatsEntry{text_or_empty(s, 0), kind,           int_or_zero(s, 1),
                              int_or_zero(s, 2),   int_or_zero(s, 3), text_or_empty(s, 4)};
  });
}

Result<std::optional<std::string>> oldest_day(Connection& c) {
  VZ_DB_TRY_ASSIGN(day, c.query_text("SELECT MIN(day) FROM site_visits"));
  return day;
}

Result<std::int64_t> clear_all(Connection& c) {
  VZ_DB_TRY(c.exec("DELETE FROM site_visits"));
  return c.changes();
}

}  // namespace veradazud_db::site_visits::queries
