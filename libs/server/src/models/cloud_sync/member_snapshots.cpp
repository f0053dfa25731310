// Member snapshots and their push to the cloud.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/member_history.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/social_profile.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cloud_sync {

namespace vzlog = veradazud_types::log;
namespace members_q = veradazud_db::members::queries;
namespace service = veradazud_db::members::membership_service;
using nlohmann::json;

namespace {

constexpr char LOG[] = "veradazud_server::models::cloud_sync";

std::string trim(std::string_view s) {
  auto const b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto const e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

json opt(std::optional<std::string> const& v) { return v ? json(*v) : json(nullptr); }

std::string format_ymd(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<std::chrono::year_month_day> parse_ymd(std::string const& s) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  auto const ymd = std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The member's application usage split by business day: each use counts on
// the business day its start falls in.
json app_usage_daily(veradazud_db::Connection& c, std::string const& member_id, std::int64_t from, std::int64_t to,
                     std::uint32_t day_start_hour) {
  auto s = c.prepare(
      "SELECT au.start_time, COALESCE(NULLIF(a.display_name, ''), a.app_name), a.category, au.used_time "
      "FROM app_usage au INNER JOIN apps a ON a.id = au.app_id "
      "WHERE au.member_id = ?1 AND au.start_time >= ?2 AND au.start_time <= ?3");
  if (!s) return json::array();
  s->bind(1, member_id).bind(2, from).bind(3, to);
  struct Row {
    std::optional<std::string> category;
    std::int64_t seconds = 0;
    std::uint32_t sessions = 0;
  };
  std::map<std::pair<std::string, std::string>, Row> rows;
  for (;;) {
    auto r = s->step();
    if (!r || !*r) break;
    auto const t = static_cast<std::time_t>(s->int64(0));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) continue;
    auto const local = std::chrono::year{tm.tm_year + 1900} / std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                       std::chrono::day{static_cast<unsigned>(tm.tm_mday)};
    auto const day = veradazud_db::transactions::queries::business_date_for_local_clock(
        local, static_cast<std::uint32_t>(tm.tm_hour), day_start_hour);
    auto& row = rows[std::pair<std::string, std::string>(format_ymd(day), s->text(1))];
    if (!row.category) row.category = s->opt_text(2);
    row.seconds = sat_add(row.seconds, s->int64(3));
    if (row.sessions < std::numeric_limits<std::uint32_t>::max()) ++row.sessions;
  }
  std::vector<std::pair<std::pair<std::string, std::string>, Row>> sorted(rows.begin(), rows.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](auto const& a, auto const& b) {
    if (a.first.first != b.first.first) return a.first.first > b.first.first;
    if (a.second.seconds != b.second.seconds) return a.second.seconds > b.second.seconds;
    return a.first.second < b.first.second;
  });
  json out = json::array();
  for (auto const& [key, row] : sorted) {
    out.push_back({{"appName", key.second},
                   {"category", opt(row.category)},
                   {"day", key.first},
                   {"sessionsCount", row.sessions},
                   {"totalSeconds", row.seconds}});
  }
  return out;
}

// The rows of a statement bound with the member id, each mapped by `row`.
template <class F>
void each_row(veradazud_db::Connection& c, char const* sql, std::string const& member_id, F row) {
  auto s = c.prepare(sql);
  if (!s) return;
  s->bind(1, member_id);
  for (;;) {
    auto r = s->step();
    if (!r || !*r) return;
    row(*s);
  }
}

}  // namespace

static_assert(std::string_view(CLOUD_URL_ENV) == cloud_link::CLOUD_URL_ENV);
static_assert(std::string_view(DEFAULT_CLOUD_LINK_URL) == cloud_link::DEFAULT_CLOUD_LINK_URL);

MemberSnapshotSettings member_snapshot_settings() {
  MemberSnapshotSettings out;
  auto guard = veradazud_types::types::settings::global_settings()->lock();
  out.currency_symbol = trim(guard->pricing.currency_symbol);
  if (out.currency_symbol.empty()) out.currency_symbol = "---";
  out.fraction_digits = guard->pricing.fraction_digits;
  out.day_start_hour = std::min<std::uint8_t>(guard->system.day_start_hour, 23);
  return out;
}

std::optional<MemberAppUsageContext> member_app_usage_context(std::uint32_t h) {
  h = std::min<std::uint32_t>(h, 23);
  auto const now = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) return std::nullopt;
  auto const local = std::chrono::year{tm.tm_year + 1900} / std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                     std::chrono::day{static_cast<unsigned>(tm.tm_mday)};
  auto const b = veradazud_db::transactions::queries::business_date_for_local_clock(
      local, static_cast<std::uint32_t>(tm.tm_hour), h);
  auto const first = std::chrono::year_month_day(std::chrono::sys_days(b) - std::chrono::days(29));
  auto const next = std::chrono::year_month_day(std::chrono::sys_days(b) + std::chrono::days(1));
  if (!first.ok() || !next.ok()) return std::nullopt;
  auto const start = veradazud_db::local_date_to_utc_timestamp(first, h, 0, 0);
  auto const next_start = veradazud_db::local_date_to_utc_timestamp(next, h, 0, 0);
  if (!start || !next_start) return std::nullopt;
  return MemberAppUsageContext{format_ymd(b), *start, *next_start - 1};
}

json member_app_usage_periods(std::string const& business_date, json const& daily) {
  json out = json::object();
  auto const d = parse_ymd(business_date);
  if (!d) return out;
  struct Aggregate {
    std::string name;
    std::optional<std::string> category;
    std::int64_t seconds = 0;
    std::uint32_t sessions = 0;
  };
  static constexpr std::pair<char const*, int> PERIODS[] = {{"today", 1}, {"7d", 7}, {"30d", 30}};
  for (auto const& [key, days] : PERIODS) {
    auto const start = std::chrono::year_month_day(std::chrono::sys_days(*d) - std::chrono::days(days - 1));
    if (!start.ok()) continue;
    std::vector<std::string> order;
    std::unordered_map<std::string, Aggregate> by_key;
    for (auto const& row : daily) {
      auto const day = parse_ymd(row.value("day", std::string()));
      if (!day || std::chrono::sys_days(*day) < std::chrono::sys_days(start) || std::chrono::sys_days(*day) > std::chrono::sys_days(*d)) continue;
      auto const name = trim(row.value("appName", std::string()));
      if (name.empty()) continue;
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      auto [it, fresh] = by_key.try_emplace(lower);
      if (fresh) {
        it->second.name = name;
        order.push_back(lower);
      }
      auto& agg = it->second;
      if (!agg.category && row.contains("category") && row["category"].is_string())
        agg.category = row["category"].get<std::string>();
      agg.seconds = sat_add(agg.seconds, std::max<std::int64_t>(row.value("totalSeconds", std::int64_t{0}), 0));
      auto const n = row.value("sessionsCount", std::uint32_t{0});
      agg.sessions = agg.sessions > std::numeric_limits<std::uint32_t>::max() - n
                         ? std::numeric_limits<std::uint32_t>::max()
                         : agg.sessions + n;
    }
    std::vector<Aggregate> items;
    for (auto const& k : order) items.push_back(by_key[k]);
    std::stable_sort(items.begin(), items.end(), [](Aggregate const& a, Aggregate const& b) {
      if (a.seconds != b.seconds) return a.seconds > b.seconds;
      return a.name < b.name;
    });
    json list = json::array();
    for (auto const& a : items)
      list.push_back({{"appName", a.name}, {"category", opt(a.category)}, {"sessionsCount", a.sessions},
                      {"totalSeconds", a.seconds}});
    out[key] = std::move(list);
  }
  return out;
}

std::optional<json> build_member_snapshot(veradazud_db::DbConn& db, std::string const& member_id,
                                          std::string const& currency, std::uint8_t fraction_digits,
                                          std::uint8_t day_start_hour, std::optional<std::string> const& business_date,
                                          std::optional<std::pair<std::int64_t, std::int64_t>> window) {
  auto conn = db.get_conn();
  auto& c = *conn;
  auto summary = service::get_membership_summary(c, member_id);
  if (!summary) return std::nullopt;
  auto const& sm = *summary;
  json wallet = {{"bonusMinor", sm.wallet_bonus_minor},
                 {"currency", currency},
                 {"debtMinor", sm.debt_balance_minor},
                 {"fractionDigits", fraction_digits},
                 {"moneyMinor", wrap_add(wrap_add(sm.wallet_paid_minor, sm.wallet_bonus_minor), sm.wallet_manual_minor)},
                 {"paidMinor", sm.wallet_paid_minor}};

  std::string tier_name = "Bronze", color = "#CD7F32";
  std::int64_t threshold = 0;
  if (sm.loyalty_tier_code) {
    tier_name = *sm.loyalty_tier_code;
    color.clear();
    if (auto s = c.prepare("SELECT name, threshold_points, COALESCE(color,'') FROM member_loyalty_tiers WHERE code = ?1")) {
      s->bind(1, *sm.loyalty_tier_code);
      if (auto r = s->step(); r && *r) {
        tier_name = s->text(0);
        threshold = s->int64(1);
        color = s->text(2);
      }
    }
    if (color.empty()) color = "#FBBF24";
  }
  json level = {{"colorHex", color},
                {"currentThresholdPoints", threshold},
                {"discountBps", sm.effective_discount_bps},
                {"nextThresholdPoints", sm.next_tier_threshold ? json(*sm.next_tier_threshold) : json(nullptr)},
                {"nextTierName", opt(sm.next_tier_name)},
                {"points", sm.loyalty_points},
                {"tierCode", sm.loyalty_tier_code.value_or("bronze")},
                {"tierName", tier_name}};

  auto history = service::get_member_session_usage_history(c, member_id, 50, 0, std::nullopt, std::nullopt);
  if (!history) return std::nullopt;
  json sessions = json::array();
  std::int64_t charged = 0;
  std::optional<std::int64_t> last_visit;
  for (std::size_t i = 0; i < history->size(); ++i) {
    auto const& h = (*history)[i];
    std::string host = h.display_name ? *h.display_name : h.mac ? *h.mac : std::string();
    sessions.push_back({{"amountMinor", h.charged_minor},
                        {"currency", currency},
                        {"durationMinutes", h.billed_minutes},
                        {"endTime", wrap_add(h.started_at, h.billed_minutes * 60)},
                        {"hostname", host},
                        {"id", "s" + std::to_string(h.started_at) + "_" + std::to_string(i)},
                        {"sessionType", "pc"},
                        {"startTime", h.started_at}});
    charged = wrap_add(charged, h.charged_minor);
    last_visit = std::max(last_visit.value_or(h.started_at), h.started_at);
  }

  auto ledger = service::get_member_transaction_ledger(c, member_id, 50, 0, std::nullopt, std::nullopt);
  if (!ledger) return std::nullopt;
  json transactions = json::array();
  std::int64_t paid = 0;
  for (std::size_t i = 0; i < ledger->size(); ++i) {
    auto const& t = (*ledger)[i];
    bool const topup = t.entitlement_paid_minor > 0 && t.entitlement_paid_minutes == 0;
    transactions.push_back({{"amountMinor", t.payment_minor},
                            {"at", t.purchased_at},
                            {"currency", currency},
                            {"id", "t" + std::to_string(t.purchased_at) + "_" + std::to_string(i)},
                            {"type", topup ? "topup" : "order"}});
    paid = wrap_add(paid, t.payment_minor);
  }

  json packages = json::array();
  std::int64_t orders = 0;
  each_row(c,
           "SELECT wc.context_ref, COALESCE(SUM(wc.consumed_minor), 0) AS amt, MAX(wc.consumed_at) AS at, "
           "CAST(substr(wc.context_ref, 7) AS INTEGER) AS oid, (SELECT oi.product_name FROM order_items oi WHERE "
           "oi.order_id = CAST(substr(wc.context_ref, 7) AS INTEGER) ORDER BY oi.id ASC LIMIT 1) AS title FROM "
           "member_wallet_consumptions wc WHERE wc.member_id = ?1 AND wc.context_type = 'wallet_spend' AND "
           "wc.context_ref LIKE 'order:%' AND wc.context_ref NOT LIKE '%:reversed' GROUP BY wc.context_ref ORDER BY "
           "at DESC LIMIT 50",
           member_id, [&](veradazud_db::Stmt& s) {
             auto const amt = s.int64(1);
             auto title = s.opt_text(4);
             packages.push_back({{"amountMinor", amt},
                                 {"at", s.int64(2)},
                                 {"currency", currency},
                                 {"id", s.text(0)},
                                 {"kind", "order"},
                                 {"title", title ? *title : "#" + std::to_string(s.int64(3))}});
             orders = wrap_add(orders, amt);
           });

  json spending = {{"currency", currency},
                   {"lastVisit", last_visit ? json(*last_visit) : json(nullptr)},
                   {"totalMinor", wrap_add(wrap_add(paid, charged), orders)},
                   {"visits", history->size()}};

  json loyalty = json::array();
  each_row(c,
           "SELECT id, event_type, points_delta, amount_minor, event_at, note FROM member_loyalty_events WHERE "
           "member_id = ?1 ORDER BY event_at DESC LIMIT 50",
           member_id, [&](veradazud_db::Stmt& s) {
             loyalty.push_back({{"amountMinor", s.int64(3)},
                                {"at", s.int64(4)},
                                {"currency", currency},
                                {"id", s.text(0)},
                                {"note", opt(s.opt_text(5))},
                                {"pointsDelta", s.int64(2)},
                                {"type", s.text(1)}});
           });

  json usage = json::array();
  each_row(c,
           "SELECT au.app_id, COALESCE(NULLIF(a.display_name, ''), a.app_name), a.category, "
           "COALESCE(SUM(au.used_time), 0) AS total_seconds, COUNT(*) AS sessions_count FROM app_usage au INNER JOIN "
           "apps a ON a.id = au.app_id WHERE au.member_id = ?1 GROUP BY au.app_id ORDER BY total_seconds DESC LIMIT 50",
           member_id, [&](veradazud_db::Stmt& s) {
             usage.push_back({{"appId", s.text(0)},
                              {"appName", s.text(1)},
                              {"category", opt(s.opt_text(2))},
                              {"sessionsCount", s.int64(4)},
                              {"totalSeconds", s.int64(3)}});
           });

  json daily = window ? app_usage_daily(c, member_id, window->first, window->second, day_start_hour) : json::array();
  json periods = business_date ? member_app_usage_periods(*business_date, daily) : json::object();
  if (daily.size() > 1000) daily.erase(daily.begin() + 1000, daily.end());

  json active = nullptr;
  if (auto s = c.prepare(
          "SELECT msl.mac, COALESCE(NULLIF(TRIM(c.display_name), ''), NULLIF(TRIM(c.hostname), ''), msl.mac) AS host, "
          "msl.started_at, msl.device_scope FROM member_session_links msl LEFT JOIN clients c ON c.mac = msl.mac "
          "WHERE msl.member_id = ?1 AND msl.status = 'active' AND msl.ended_at IS NULL ORDER BY msl.started_at DESC "
          "LIMIT 1")) {
    s->bind(1, member_id);
    if (auto r = s->step(); r && *r) {
      auto const mac = s->opt_text(0).value_or("");
      auto const host = s->opt_text(1);
      active = {{"hostname", host && !trim(*host).empty() ? *host : mac},
                {"mac", mac},
                {"sessionType", s->opt_text(3).value_or("") == "console" ? "console" : "pc"},
                {"startedAt", s->int64(2)}};
    }
  }

  return json{{"activeSession", std::move(active)},
              {"appUsage", std::move(usage)},
              {"appUsageBusinessDate", opt(business_date)},
              {"appUsageDaily", std::move(daily)},
              {"appUsagePeriods", std::move(periods)},
              {"level", std::move(level)},
              {"loyaltyEvents", std::move(loyalty)},
              {"packages", std::move(packages)},
              {"sessions", std::move(sessions)},
              {"spending", std::move(spending)},
              {"transactions", std::move(transactions)},
              {"wallet", std::move(wallet)}};
}

json member_sync_entry(std::string const& local_member_id, std::string const& link_token,
                       std::string const& display_name, std::string const& username, bool mobile_blocked,
                       json snapshot) {
  return {{"display_name", display_name}, {"link_token", link_token},        {"local_member_id", local_member_id},
          {"mobile_blocked", mobile_blocked}, {"snapshot", std::move(snapshot)}, {"username", username}};
}

std::uint64_t sip_hash(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds, std::string_view input) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1, v2 = 0x6c7967656e657261ULL ^ k0,
                v3 = 0x7465646279746573ULL ^ k1;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) round();
    v0 ^= m;
  };
  std::size_t const full = input.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(input[i + k])) << (8 * k);
    compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(input.size() & 0xFF) << 56;
  for (std::size_t k = 0; full + k < input.size(); ++k)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(input[full + k])) << (8 * k);
  compress(last);
  v2 ^= 0xFF;
  for (int i = 0; i < d_rounds; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t member_snapshot_hash(json const& snapshot) {
  // Keys zero; the byte length first, as a little-endian 64-bit number.
  auto const text = snapshot.dump();
  std::string input;
  auto const len = static_cast<std::uint64_t>(text.size());
  for (int i = 0; i < 8; ++i) input += static_cast<char>((len >> (8 * i)) & 0xFF);
  input += text;
  return sip_hash(0, 0, 1, 3, input);
}

SnapshotHashes& member_snapshot_hashes() {
  static SnapshotHashes& cache = *new SnapshotHashes();
  return cache;
}

std::optional<PageResult> collect_member_page(veradazud_db::DbConn& db, std::vector<std::string> const& ids,
                                              std::unordered_map<std::string, std::string> const& tokens,
                                              MemberSnapshotSettings const& settings,
                                              std::optional<MemberAppUsageContext> const& usage) {
  std::vector<veradazud_types::types::general::Member> listed;
  {
    auto conn = db.get_conn();
    members_q::MemberListQuery q;
    q.restrict_ids = ids;
    auto page = members_q::get_members(*conn, ids.size(), 0, q, std::nullopt);
    if (!page) {
      vzlog::warn(LOG, "member_sync: get_members failed: " + page.error());
      return std::nullopt;
    }
    listed = std::move(page->items);
  }
  std::unordered_map<std::string, bool> blocked;
  {
    auto conn = db.get_conn();
    for (auto const& m : listed)
      if (m.id) blocked[*m.id] = veradazud_db::members::social_profile::member_mobile_login_blocked(*conn, *m.id);
  }
  PageResult out;
  std::optional<std::string> date;
  std::optional<std::pair<std::int64_t, std::int64_t>> window;
  if (usage) {
    date = usage->business_date;
    window = std::pair{usage->window_start, usage->window_end};
  }
  for (auto const& m : listed) {
    if (!m.id || m.id->empty()) continue;
    auto const token = tokens.find(*m.id);
    if (token == tokens.end()) continue;
    auto snapshot = build_member_snapshot(db, *m.id, settings.currency_symbol, settings.fraction_digits,
                                          settings.day_start_hour, date, window);
    if (!snapshot) continue;
    auto const hash = member_snapshot_hash(*snapshot);
    {
      auto& cache = member_snapshot_hashes();
      std::lock_guard lk(cache.mu);
      auto const seen = cache.map.find(*m.id);
      if (seen != cache.map.end() && seen->second == hash) continue;
    }
    out.hashes.emplace_back(*m.id, hash);
    out.entries.push_back(
        member_sync_entry(*m.id, token->second, m.display_name, m.username, blocked[*m.id], std::move(*snapshot)));
  }
  return out;
}

boost::asio::awaitable<std::size_t> push_member_snapshots(std::shared_ptr<veradazud_db::DbConn> db,
                                                          boost::asio::any_io_executor blocking) {
  auto const base = cloud_http_base();
  if (!base) co_return 0;
  std::optional<std::string> token;
  std::unordered_map<std::string, std::string> linked;
  {
    auto conn = db->get_conn();
    token = cloud_credential::cloud_access_token(*conn);
    if (token) {
      if (auto m = members_q::member_cloud_link_tokens(*conn)) linked = std::move(*m);
    }
  }
  if (!token) co_return 0;
  auto const settings = member_snapshot_settings();
  auto const usage = member_app_usage_context(settings.day_start_hour);
  if (linked.empty()) co_return 0;
  std::vector<std::string> ids;
  ids.reserve(linked.size());
  for (auto const& [id, _] : linked) ids.push_back(id);
  auto const url = *base + MEMBER_SYNC_PATH;
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < ids.size(); at += MEMBER_PAGE_SIZE) {
    std::vector<std::string> page(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                  ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + MEMBER_PAGE_SIZE)));
    std::unordered_map<std::string, std::string> page_tokens;
    for (auto const& id : page) page_tokens.emplace(id, linked.at(id));
    auto collect = [db, page = std::move(page), page_tokens = std::move(page_tokens), settings, usage] {
      try {
        return collect_member_page(*db, page, page_tokens, settings, usage);
      } catch (...) {
        return std::optional<PageResult>();
      }
    };
    auto result = co_await sync::run_blocking(blocking, std::move(collect));
    if (!result || result->entries.empty()) continue;
    json body = {{"members", std::move(result->entries)}};
    auto send = [url, bearer = *token, text = body.dump()] {
      return pairing_cloud::http_call("POST", url, bearer, text, MEMBER_SYNC_TIMEOUT);
    };
    auto const answer = co_await sync::run_blocking(blocking, std::move(send));
    if (answer.client_failed) {
      vzlog::warn(LOG, "member_sync: failed to build HTTP client: " + answer.error);
      break;  // the pass ends: no client for the other pages either
    }
    if (!answer.status) {
      vzlog::warn(LOG, "member_sync: POST " + url + " failed: " + answer.error);
      continue;
    }
    if (*answer.status < 200 || *answer.status > 299) {
      vzlog::warn(LOG, "member_sync: POST " + url + " returned HTTP " + std::to_string(*answer.status));
      continue;
    }
    {
      auto& cache = member_snapshot_hashes();
      std::lock_guard lk(cache.mu);
      for (auto const& [id, hash] : result->hashes) cache.map[id] = hash;
    }
    vzlog::debug(LOG, "member_sync: pushed " + std::to_string(result->hashes.size()) + " member snapshots");
    accepted += result->hashes.size();
  }
  co_return accepted;
}

}  // namespace veradazud_server::models::cloud_sync
