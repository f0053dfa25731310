#include "veradazud_db/site_visits/queries.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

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

namespace {

// String-keyed containers that look up a column's text without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

template <class V>
V& slot(TextMap<V>& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) it = m.emplace(std::string(key), V{}).first;
  return it->second;
}
void add_text(TextSet& s, std::string_view key) {
  if (!s.contains(key)) s.emplace(key);
}
void keep_later(std::string& day, std::string_view seen) {
  if (seen > day) day.assign(seen);
}
// SUM in the database fails on an overflow rather than wrapping; so does this.
bool add_hits(std::int64_t& sum, std::int64_t n) { return !__builtin_add_overflow(sum, n, &sum); }

struct SiteTally {
  std::int64_t hits = 0;
  TextSet stations;  // as the database counts them, the blank MAC included
  TextSet members;   // non-empty member ids
  std::string last_day;
  bool matched = false;
};
struct StationTally {
  std::int64_t hits = 0;
  TextSet sites;
  std::string last_day;
};

// Most hits first, ties by name; at most `limit` (a negative one is none).
template <class T, class Key>
void keep_top(std::vector<T>& rows, std::int64_t limit, Key key) {
  auto const by_hits = [&](T const& a, T const& b) { return a.hits != b.hits ? a.hits > b.hits : key(a) < key(b); };
  auto const n = limit < 0 ? rows.size() : std::min(rows.size(), static_cast<std::size_t>(limit));
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end(), by_hits);
  rows.resize(n);
}

std::vector<ss::SiteStatsEntry> top_of(TextMap<SiteTally> const& sites, ss::SiteVisitKind kind, std::int64_t limit) {
  std::vector<ss::SiteStatsEntry> out;
  for (auto const& [key, t] : sites)
    if (t.matched)
      out.push_back({key, kind, t.hits, static_cast<std::int64_t>(t.stations.size()),
                     static_cast<std::int64_t>(t.members.size()), t.last_day});
  keep_top(out, limit, [](ss::SiteStatsEntry const& e) -> std::string const& { return e.site_key; });
  return out;
}

constexpr std::string_view OVERFLOW_TEXT = "integer overflow";

}  // namespace

Result<SiteStatsRange> range_summary(Connection& c, std::string_view first_day, std::string_view last_day,
                                     std::string_view station, std::string_view search, std::int64_t limit,
                                     bool with_addresses) {
  // The range comes in key order, so day by day: the daily series closes a
  // day when the next one starts.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT day, kind, site_key, client_mac, member_id, hits, "
                           "(?3 = '%%' OR site_key LIKE ?3) FROM site_visits WHERE day >= ?1 AND day <= ?2 "
                           "ORDER BY day"));
  auto const pattern = "%" + tx::unicode_lower(tx::trim(search)) + "%";
  st.bind_all(first_day, last_day, pattern);
  auto const only = tx::trim(station);

  SiteStatsRange out;
  TextMap<SiteTally> domains, addresses;
  TextMap<StationTally> stations;
  TextSet day_stations;
  bool only_seen = false;
  auto const close_day = [&] {
    if (!out.daily.empty()) out.daily.back().stations = static_cast<std::int64_t>(day_stations.size());
    day_stations.clear();
  };
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto const day = text_or_empty(st, 0);
    auto const kind = text_or_empty(st, 1);
    auto const site = text_or_empty(st, 2);
    auto const mac = text_or_empty(st, 3);
    auto const hits = int_or_zero(st, 5);
    bool const is_domain = kind == ss::stored_kind(ss::SiteVisitKind::Domain);
    bool const is_address = kind == ss::stored_kind(ss::SiteVisitKind::Address);

    // The stations list ignores the station and search filters.
    if (!mac.empty()) {
      auto& s = slot(stations, mac);
      if (!add_hits(s.hits, hits)) return {veradazud_types::in_error, std::string(OVERFLOW_TEXT)};
      add_text(s.sites, site);
      keep_later(s.last_day, day);
    }
    if (!only.empty() && mac != only) continue;
    only_seen = true;

    if (!add_hits(out.totals.total_hits, hits)) return {veradazud_types::in_error, std::string(OVERFLOW_TEXT)};
    if (out.daily.empty() || out.daily.back().day != day) {
      close_day();
      out.daily.push_back({day, 0, 0, 0});
    }
    auto& point = out.daily.back();
    if (is_domain && !add_hits(point.domain_hits, hits))
      return {veradazud_types::in_error, std::string(OVERFLOW_TEXT)};
    if (is_address && !add_hits(point.address_hits, hits))
      return {veradazud_types::in_error, std::string(OVERFLOW_TEXT)};
    add_text(day_stations, mac);

    if (!is_domain && !is_address) continue;
    auto& t = slot(is_domain ? domains : addresses, site);
    if (!add_hits(t.hits, hits)) return {veradazud_types::in_error, std::string(OVERFLOW_TEXT)};
    add_text(t.stations, mac);
    if (auto const member = text_or_empty(st, 4); !member.empty()) add_text(t.members, member);
    keep_later(t.last_day, day);
    t.matched = int_or_zero(st, 6) != 0;
  }
  close_day();

  out.totals.unique_domains = static_cast<std::int64_t>(domains.size());
  out.totals.unique_addresses = static_cast<std::int64_t>(addresses.size());
  out.totals.active_stations =
      only.empty() ? static_cast<std::int64_t>(stations.size()) : static_cast<std::int64_t>(only_seen);
  out.top_domains = top_of(domains, ss::SiteVisitKind::Domain, limit);
  if (with_addresses) out.top_addresses = top_of(addresses, ss::SiteVisitKind::Address, limit);

  for (auto const& [mac, t] : stations)
    out.top_stations.push_back({mac, "", t.hits, static_cast<std::int64_t>(t.sites.size()), t.last_day});
  keep_top(out.top_stations, limit, [](ss::SiteStatsStation const& s) -> std::string const& { return s.client_mac; });
  for (auto& s : out.top_stations) {
    VZ_DB_TRY_ASSIGN(name, c.query_text("SELECT display_name FROM clients WHERE mac = ?1", s.client_mac));
    s.hostname = name.value_or("");
  }
  return out;
}

Result<std::unique_ptr<Connection>> open_reader(std::string const& path) {
  sqlite3* db = nullptr;
  int const rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return {veradazud_types::in_error, std::move(text)};
  }
  sqlite3_extended_result_codes(db, 0);
  auto conn = std::make_unique<Connection>(db);
  // Both are a courtesy: the file is open for reading only either way.
  (void)conn->execute("PRAGMA query_only = ON");
  sqlite3_busy_timeout(db, 5000);
  return conn;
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
