#include "veradazud_server/models/site_stats.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_map>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/site_visits/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::site_stats {

namespace al = veradazud_types::types::access_log;
namespace tx = veradazud_types::text;
namespace sv = veradazud_db::site_visits::queries;

namespace {

// The three options in one word, so that a flush or a count running while
// they are replaced sees either all old or all new values.
constexpr unsigned ENABLED = 1, COUNT_ADDRESSES = 2, SHARE_WITH_CLOUD = 4;
std::atomic<unsigned> OPTIONS{ENABLED | COUNT_ADDRESSES | SHARE_WITH_CLOUD};

bool option(unsigned bit) { return (OPTIONS.load(std::memory_order_relaxed) & bit) != 0; }

constexpr std::string_view KIND_DOMAIN = "domain";
constexpr std::string_view KIND_ADDRESS = "address";

struct Key {
  std::string day;
  std::string_view kind;
  std::string site;
  std::string mac;
  bool operator==(Key const&) const = default;
};

struct KeyHash {
  std::size_t operator()(Key const& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.day);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(k.kind));
    mix(std::hash<std::string>{}(k.site));
    mix(std::hash<std::string>{}(k.mac));
    return h;
  }
};

struct PendingCounter {
  std::string member_id;
  std::uint64_t hits = 0;
  std::int64_t last_seen = 0;
};

using Pending = std::unordered_map<Key, PendingCounter, KeyHash>;

struct PendingState {
  std::mutex m;
  Pending map;
};
PendingState& pending() {
  static PendingState& s = *new PendingState;
  return s;
}

template <class Batch>
std::vector<SiteObservation> observations_of(Batch const& batch, bool with_domain) {
  (void)with_domain;
  std::vector<SiteObservation> out;
  auto const n = std::min(batch.entries.size(), MAX_BATCH_OBSERVATIONS);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto const& e = batch.entries[i];
    SiteObservation o;
    using Entry = std::remove_cvref_t<decltype(e)>;
    if constexpr (requires(Entry const& x) { x.domain; })
      if (with_domain) o.host = e.domain;
    o.remote_address = e.remote_ip;
    o.seen_at = e.observed_at > 0 ? e.observed_at : batch.generated_at;
    out.push_back(std::move(o));
  }
  return out;
}

bool parses_as_ip(std::string const& s) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, s.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &v6) == 1;
}

// The address as counted: its standard text form, or none for text that is
// not an address, loopback or unspecified.
std::optional<std::string> countable_address(std::string_view text) {
  std::string const s(tx::trim(text));
  char buf[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) != 1) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
    static constexpr std::array<std::uint8_t, 12> MAPPED{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(MAPPED.begin(), MAPPED.end(), v6.s6_addr)) {
      std::memcpy(&v4, v6.s6_addr + 12, 4);
    } else {
      static constexpr std::array<std::uint8_t, 16> ZERO{};
      if (std::equal(ZERO.begin(), ZERO.end(), v6.s6_addr)) return std::nullopt;  // ::
      if (std::equal(ZERO.begin(), ZERO.end() - 1, v6.s6_addr) && v6.s6_addr[15] == 1) return std::nullopt;  // ::1
      if (::inet_ntop(AF_INET6, &v6, buf, sizeof buf) == nullptr) return std::nullopt;
      return std::string(buf);
    }
  }
  auto const* b = reinterpret_cast<std::uint8_t const*>(&v4.s_addr);
  if (b[0] == 127) return std::nullopt;
  if (v4.s_addr == 0) return std::nullopt;
  if (::inet_ntop(AF_INET, &v4, buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

void count(Pending& map, Key key, std::string_view member_id, std::int64_t seen_at, std::size_t& counted) {
  auto it = map.find(key);
  if (it != map.end()) {
    ++it->second.hits;
    it->second.last_seen = std::max(it->second.last_seen, seen_at);
    if (it->second.member_id.empty()) it->second.member_id = std::string(member_id);
    ++counted;
    return;
  }
  if (map.size() >= MAX_PENDING_KEYS) return;
  map.emplace(std::move(key), PendingCounter{std::string(member_id), 1, seen_at});
  ++counted;
}

boost::asio::thread_pool& worker() {
  // Never destroyed: jobs queued at exit must not outlive their pool.
  static boost::asio::thread_pool& pool = *new boost::asio::thread_pool(1);
  return pool;
}

}  // namespace

void set_config(bool enabled, bool count_addresses, bool share_with_cloud) {
  OPTIONS.store((enabled ? ENABLED : 0u) | (count_addresses ? COUNT_ADDRESSES : 0u) |
                    (share_with_cloud ? SHARE_WITH_CLOUD : 0u),
                std::memory_order_relaxed);
}

bool is_enabled() { return option(ENABLED); }

std::vector<SiteObservation> observations_v1(al::AccessConnectionBatch const& batch) {
  return observations_of(batch, false);
}
std::vector<SiteObservation> observations_v2(al::AccessConnectionBatchV2 const& batch) {
  return observations_of(batch, true);
}
std::vector<SiteObservation> observations_v3(al::AccessConnectionBatchV3 const& batch) {
  return observations_of(batch, true);
}

bool is_multipart_suffix(std::string_view s) {
  if (s.size() != 5 && s.size() != 6) return false;
  static constexpr std::array<std::string_view, 72> SUFFIXES{
      "co.uk",  "ac.uk",  "me.uk",  "org.uk", "gov.uk", "net.uk", "co.jp",  "ne.jp",  "or.jp",  "ac.jp",  "go.jp",
      "co.kr",  "or.kr",  "ne.kr",  "go.kr",  "co.nz",  "net.nz", "org.nz", "co.id",  "co.th",  "co.in",  "co.za",
      "tv.tr",  "com.tr", "net.tr", "org.tr", "gov.tr", "edu.tr", "bel.tr", "web.tr", "gen.tr", "k12.tr", "com.cn",
      "net.cn", "org.cn", "gov.cn", "edu.cn", "com.br", "net.br", "org.br", "gov.br", "com.au", "net.au", "org.au",
      "edu.au", "gov.au", "com.mx", "com.ar", "com.co", "com.pe", "com.ua", "com.pl", "com.ru", "com.eg", "com.sa",
      "com.pk", "com.bd", "com.my", "com.sg", "com.ph", "com.vn", "com.hk", "com.tw", "com.gr", "com.es", "com.pt",
      "com.ng", "com.kw", "com.qa", "com.bh", "com.jo", "com.lb"};
  return std::find(SUFFIXES.begin(), SUFFIXES.end(), s) != SUFFIXES.end();
}

std::optional<std::string> registrable_domain(std::string_view host) {
  auto h = tx::trim(host);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string const name = tx::ascii_lower(h);
  if (name.empty() || name.size() > 253) return std::nullopt;
  for (unsigned char c : name)
    if (c >= 0x80) return std::nullopt;
  if (parses_as_ip(name)) return std::nullopt;
  std::vector<std::string_view> labels;
  std::string_view rest(name);
  while (!rest.empty()) {
    auto const dot = rest.find('.');
    auto const label = rest.substr(0, dot);
    if (!label.empty()) labels.push_back(label);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels.size() < 2) return std::nullopt;
  for (auto const l : labels) {
    if (l.size() > 63) return std::nullopt;
    for (char c : l)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  auto const n = labels.size();
  auto join = [&labels, n](std::size_t k) {
    std::string out;
    for (std::size_t i = n - k; i < n; ++i) {
      if (!out.empty()) out += '.';
      out += labels[i];
    }
    return out;
  };
  auto last_two = join(2);
  if (n > 2 && is_multipart_suffix(last_two)) return join(3);
  return last_two;
}

std::size_t record_observations(std::string_view mac, std::string_view member_id,
                                std::vector<SiteObservation> const& observations) {
  if (!is_enabled()) return 0;
  auto const station = tx::trim(mac);
  if (station.empty()) return 0;
  auto const member = tx::trim(member_id);
  auto const day = today();
  bool const by_address = option(COUNT_ADDRESSES);
  std::size_t counted = 0;
  auto& s = pending();
  std::lock_guard lk(s.m);
  for (auto const& o : observations) {
    if (auto domain = registrable_domain(o.host)) {
      count(s.map, Key{day, KIND_DOMAIN, std::move(*domain), std::string(station)}, member, o.seen_at, counted);
    } else if (by_address) {
      if (auto address = countable_address(o.remote_address))
        count(s.map, Key{day, KIND_ADDRESS, std::move(*address), std::string(station)}, member, o.seen_at, counted);
    }
  }
  return counted;
}

std::uint64_t flush(veradazud_db::DbConn& db) {
  Pending taken;
  {
    auto& s = pending();
    std::lock_guard lk(s.m);
    if (s.map.empty()) return 0;
    taken.swap(s.map);
  }
  std::map<std::string, std::vector<sv::SiteVisitHit>> by_day;
  for (auto& [k, v] : taken)
    by_day[k.day].push_back({k.site, k.mac, std::move(v.member_id), v.last_seen, v.hits, k.kind == KIND_ADDRESS});
  std::uint64_t total = 0;
  auto conn = db.get_conn();
  for (auto const& [day, hits] : by_day) {
    auto n = sv::record_hits(*conn, day, hits);
    if (n)
      total += *n;
    else
      std::fprintf(stderr, "⚠️ site stats: could not store %zu counters for %s: %s\n", hits.size(), day.c_str(),
                   n.error().c_str());
  }
  return total;
}

void prune(veradazud_db::DbConn& db, std::uint32_t retention_days) {
  auto conn = db.get_conn();
  auto n = sv::prune(*conn, retention_days, today());
  if (!n)
    std::fprintf(stderr, "⚠️ site stats: prune failed: %s\n", n.error().c_str());
  else if (*n > 0)
    std::printf("🧹 site stats: pruned %lld counter rows past %u days\n", static_cast<long long>(*n), retention_days);
}

std::vector<veradazud_types::types::site_stats::SiteStatsCloudRow> cloud_rows(veradazud_db::DbConn& db,
                                                                           std::string_view day) {
  auto const opts = OPTIONS.load(std::memory_order_relaxed);
  if ((opts & ENABLED) == 0 || (opts & SHARE_WITH_CLOUD) == 0) return {};
  auto conn = db.get_conn();
  auto rows = sv::cloud_rows_for_day(*conn, day, CLOUD_ROW_LIMIT);
  if (!rows) {
    std::fprintf(stderr, "⚠️ site stats: could not build cloud rows for %.*s: %s\n", static_cast<int>(day.size()),
                 day.data(), rows.error().c_str());
    return {};
  }
  return std::move(*rows);
}

veradazud_types::Result<SiteStatsSummary> read_summary(veradazud_db::Connection& c, SiteStatsQuery const& q,
                                                       std::int64_t limit, bool enabled, bool count_addresses) {
  SiteStatsSummary s;
  s.enabled = enabled;
  s.count_addresses = count_addresses;
  auto totals = sv::totals(c, q.date_from, q.date_to, q.client_mac);
  if (!totals) return {veradazud_types::in_error, totals.error()};
  s.total_hits = totals->total_hits;
  s.unique_domains = totals->unique_domains;
  s.unique_addresses = totals->unique_addresses;
  s.active_stations = totals->active_stations;
  auto domains = sv::top_sites(c, q.date_from, q.date_to, veradazud_types::types::site_stats::SiteVisitKind::Domain, q.client_mac, q.query, limit);
  if (!domains) return {veradazud_types::in_error, domains.error()};
  s.top_domains = std::move(*domains);
  if (count_addresses) {
    auto addresses =
        sv::top_sites(c, q.date_from, q.date_to, veradazud_types::types::site_stats::SiteVisitKind::Address, q.client_mac, q.query, limit);
    if (!addresses) return {veradazud_types::in_error, addresses.error()};
    s.top_addresses = std::move(*addresses);
  }
  auto stations = sv::top_stations(c, q.date_from, q.date_to, limit);
  if (!stations) return {veradazud_types::in_error, stations.error()};
  s.top_stations = std::move(*stations);
  auto daily = sv::daily_totals(c, q.date_from, q.date_to, q.client_mac);
  if (!daily) return {veradazud_types::in_error, daily.error()};
  s.daily = std::move(*daily);
  auto oldest = sv::oldest_day(c);
  if (!oldest) return {veradazud_types::in_error, oldest.error()};
  s.oldest_day = oldest->value_or("");
  return s;
}

std::string today() {
  std::time_t const now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16] = {};
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

void run_off_link(std::function<void()> job) { boost::asio::post(worker(), std::move(job)); }

}  // namespace veradazud_server::models::site_stats
