// The owner app's figures.

#include "veradazud_server/models/cloud_link/reports.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/transactions/revenue_stats.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/cloud_link/mobile.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace txq = veradazud_db::transactions::queries;
namespace sessq = veradazud_db::sessions::queries;
namespace insight = veradazud_types::types::insight;
namespace sp = veradazud_server::models::session_pricing;
using nlohmann::json;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr std::int64_t MAX_DAYS = 366;

std::uint32_t clamp_hour(std::uint32_t h) { return std::min<std::uint32_t>(h, 23); }

std::optional<std::int64_t> day_start_at(Date d, std::uint32_t h) {
  if (!d.ok()) return std::nullopt;
  return veradazud_db::local_date_to_utc_timestamp(d, h, 0, 0);
}

Date add_days(Date d, int n) { return Date{std::chrono::sys_days(d) + std::chrono::days(n)}; }

// "%Y-%m-%d" and nothing after it; the reason when it does not parse.
Result<Date> parse_ymd(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&](std::size_t min, std::size_t max, long long& out) {
    std::size_t const start = i;
    out = 0;
    while (i < text.size() && i - start < max && std::isdigit(static_cast<unsigned char>(text[i])))
      out = out * 10 + (text[i++] - '0');
    return i - start >= min;
  };
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long y = 0, m = 0, d = 0;
  if (!digits(1, 6, y)) return {in_error, text.empty() ? "premature end of input" : "input contains invalid characters"};
  if (i >= text.size()) return {in_error, "premature end of input"};
  if (text[i++] != '-') return {in_error, "input contains invalid characters"};
  if (!digits(1, 2, m)) return {in_error, i >= text.size() ? "premature end of input" : "input contains invalid characters"};
  if (i >= text.size()) return {in_error, "premature end of input"};
  if (text[i++] != '-') return {in_error, "input contains invalid characters"};
  if (!digits(1, 2, d)) return {in_error, i >= text.size() ? "premature end of input" : "input contains invalid characters"};
  if (i != text.size()) return {in_error, "trailing input"};
  Date const out{std::chrono::year(static_cast<int>(negative ? -y : y)), std::chrono::month(static_cast<unsigned>(m)),
                 std::chrono::day(static_cast<unsigned>(d))};
  if (!out.ok()) return {in_error, "input is out of range"};
  return out;
}

std::optional<std::int64_t> integer_member(json const& params, std::string_view key, bool& present) {
  present = false;
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  present = true;
  if (it->is_number_unsigned()) {
    auto const u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

json day_values(std::vector<std::pair<std::string, std::int64_t>> const& list) {
  json out = json::array();
  for (auto const& [day, value] : list) out.push_back(json{{"day", day}, {"value", value}});
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > MAX - b) return MAX;
  if (b < 0 && a < MIN - b) return MIN;
  return a + b;
}

}  // namespace

Result<Window> yesterday_range(Date today, std::uint32_t day_start_hour) {
  auto const before = add_days(today, -1);
  if (!before.ok()) return {in_error, "yesterday_range: date overflow"};
  return business_day_range(before, day_start_hour);
}

Result<std::array<Window, 7>> last_7_days_range(Date today, std::uint32_t day_start_hour) {
  std::array<Window, 7> out{};
  for (int i = 0; i < 7; ++i) {
    auto const r = business_day_range(add_days(today, i - 6), day_start_hour);
    if (!r) return {in_error, "date range error for day " + std::to_string(i)};
    out[static_cast<std::size_t>(i)] = *r;
  }
  return out;
}

Result<std::int64_t> parse_date_param(std::string_view text, bool end, std::uint32_t day_start_hour) {
  auto const date = parse_ymd(text);
  if (!date) return {in_error, "invalid date '" + std::string(text) + "': " + date.error()};
  auto const fail = Result<std::int64_t>{in_error, "could not convert date '" + std::string(text) + "' to epoch"};
  if (day_start_hour > 23) return fail;
  if (!end) {
    auto const s = day_start_at(*date, day_start_hour);
    if (!s) return fail;
    return *s;
  }
  auto const next = add_days(*date, 1);
  if (!next.ok()) return fail;
  auto const s = day_start_at(next, day_start_hour);
  if (!s) return fail;
  return *s - 1;
}

Result<Window> mobile_report_epoch_range_at(json const& params, std::uint32_t day_start_hour, Date today) {
  auto const bad = Result<Window>{in_error, std::string(INVALID_DATE_RANGE)};
  bool present = false;
  auto const days = integer_member(params, "business_days", present);
  if (present) {
    if (!days || *days < 1 || *days > MAX_DAYS) return bad;
    auto const first = add_days(today, -static_cast<int>(*days - 1));
    if (!first.ok()) return bad;
    auto const a = business_day_range(first, day_start_hour);
    if (!a) return {in_error, a.error()};
    auto const b = business_day_range(today, day_start_hour);
    if (!b) return {in_error, b.error()};
    return Window{a->first, b->second};
  }
  if (params.is_object() && params.contains("from") && params.contains("to") && params["from"].is_string() &&
      params["to"].is_string()) {
    auto const& from_text = params["from"].get_ref<std::string const&>();
    auto const& to_text = params["to"].get_ref<std::string const&>();
    auto const from = parse_ymd(from_text);
    auto const to = parse_ymd(to_text);
    if (!from || !to) return bad;
    auto const span = (std::chrono::sys_days(*to) - std::chrono::sys_days(*from)).count() + 1;
    if (span < 1 || span > MAX_DAYS) return bad;
    auto const a = parse_date_param(from_text, false, day_start_hour);
    if (!a) return {in_error, a.error()};
    auto const b = parse_date_param(to_text, true, day_start_hour);
    if (!b) return {in_error, b.error()};
    return Window{*a, *b};
  }
  return bad;
}

std::optional<Date> business_date_at(std::int64_t now, std::uint32_t day_start_hour) {
  std::time_t const t = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  Date const date{std::chrono::year(local.tm_year + 1900), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                  std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  if (!date.ok()) return std::nullopt;
  return txq::business_date_for_local_clock(date, static_cast<std::uint32_t>(local.tm_hour), clamp_hour(day_start_hour));
}

Result<json> build_mobile_earnings_at(veradazud_db::DbConn& db, json const& params, std::uint32_t day_start_hour,
                                      std::int64_t now, std::uint8_t fraction_digits, std::string const& currency) {
  auto const h = clamp_hour(day_start_hour);
  auto const today = business_date_at(now, h);
  if (!today) return {in_error, std::string(INVALID_DATE_RANGE)};
  auto const window = mobile_report_epoch_range_at(params, h, *today);
  if (!window) return {in_error, window.error()};
  auto conn = db.get_conn();
  auto f = compute_earnings_figures(*conn, window->first, window->second, h);
  if (!f) return {in_error, f.error()};
  json out = json::object();
  out["currency"] = currency;
  out["expenses_minor"] = f->expenses;
  out["expenses_per_day"] = day_values(f->daily_expenses);
  out["fraction_digits"] = fraction_digits;
  out["net_minor"] = f->total - f->expenses;
  out["orders_minor"] = f->orders;
  out["per_day"] = day_values(f->daily_revenue);
  out["refunds_minor"] = f->refunds;
  out["sessions_minor"] = f->sessions;
  out["topups_minor"] = f->topups;
  out["total_minor"] = f->total;
  return Result<json>(boost::system::in_place_value, std::move(out));
}

std::array<double, 24> hourly_occupancy_ratios(sessq::CompletedPcSessionReport const& r, std::uint32_t clients) {
  std::array<double, 24> out{};
  for (std::size_t h = 0; h < 24; ++h) {
    auto const w = r.window_seconds_by_hour[h];
    if (clients == 0 || w <= 0) continue;
    double const busy = static_cast<double>(std::max<std::int64_t>(r.busy_seconds_by_hour[h], 0));
    out[h] = std::min(1.0, busy / (static_cast<double>(w) * static_cast<double>(clients)));
  }
  return out;
}

Result<json> build_mobile_reports_at(veradazud_db::DbConn& db, json const& params, std::uint32_t day_start_hour,
                                     std::int64_t now, std::uint8_t fraction_digits) {
  auto const h = clamp_hour(day_start_hour);
  auto const today = business_date_at(now, h);
  if (!today) return {in_error, std::string(INVALID_DATE_RANGE)};
  auto const window = mobile_report_epoch_range_at(params, h, *today);
  if (!window) return {in_error, window.error()};
  auto const [from, to] = *window;
  insight::RevenueStats stats;
  {
    auto conn = db.get_conn();
    insight::StatsFilter filter;
    filter.from = from;
    filter.to = to;
    auto s = txq::get_revenue_stats(*conn, filter, 0, h);
    if (!s) return {in_error, "get_revenue_stats failed: " + s.error()};
    stats = std::move(*s);
  }
  auto const end = std::min(to, now);
  sessq::CompletedPcSessionReport report;
  std::uint32_t clients = 0;
  {
    auto conn = db.get_conn();
    auto r = sessq::get_completed_pc_session_report(*conn, from, end, static_cast<std::uint8_t>(h));
    if (!r) return {in_error, r.error()};
    report = std::move(*r);
    auto n = veradazud_db::clients::queries::count_clients(*conn);
    if (!n) return {in_error, n.error()};
    clients = *n;
  }
  auto const ratios = hourly_occupancy_ratios(report, clients);
  double occupancy = 0;
  if (clients > 0 && end >= from) {
    auto const span = saturating_add(saturating_add(end, -from), 1);
    std::int64_t total = 0;
    for (auto v : report.busy_seconds_by_hour) total = saturating_add(total, v);
    if (span > 0)
      occupancy = std::min(1.0, static_cast<double>(std::max<std::int64_t>(total, 0)) /
                                    (static_cast<double>(span) * static_cast<double>(clients)));
  }
  json out = json::object();
  out["fraction_digits"] = fraction_digits;
  out["hourly_occupancy"] = json(std::vector<double>(ratios.begin(), ratios.end()));
  out["occupancy_pct"] = occupancy;
  json revenue = json::array();
  for (auto const& d : stats.daily_series) revenue.push_back(json{{"day", d.date}, {"value", d.value}});
  out["revenue"] = std::move(revenue);
  json sessions = json::array();
  for (auto const& [day, n] : report.daily_starts) sessions.push_back(json{{"day", day}, {"value", n}});
  out["sessions"] = std::move(sessions);
  return Result<json>(boost::system::in_place_value, std::move(out));
}

bool near_limit(bool time_limited, std::uint32_t limit, std::uint32_t used) {
  return time_limited && limit != 0 && static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(used) < 600;
}

asio::awaitable<json> handle_mobile_active(std::optional<server::ServerHandle> server,
                                           std::shared_ptr<veradazud_db::DbConn> db) {
  json out = json::array();
  if (!server || !*server) co_return out;
  auto list = co_await server::get_online_clients_shared(*server);
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  std::string currency(veradazud_types::text::trim(settings.pricing.currency_symbol));
  if (currency.empty()) currency = "---";
  auto const digits = settings.pricing.fraction_digits;
  auto const view = sp::pricing_settings_of(settings);
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  for (auto const& handle : list) {
    ActiveStationFacts f;
    {
      auto r = co_await handle->lock();
      if (r->status != client::ClientStatus::Online) continue;
      f.mac = r->mac_address;
      f.pc_name = r->display_name;
      f.has_session = r->session.has_value();
      if (r->session) {
        f.session_id = r->session->session_id;
        f.started_at = r->session->start_time;
        f.limit_seconds = r->session->total_seconds;
        f.used_seconds = r->session->used_seconds;
      }
      f.clock_on_server = r->session_is_server_authoritative();
      f.time_limited = r->time_limited;
      f.hour_price = r->hour_price;
      f.current_cost = r->computed_amount;
      if (r->member) f.member_name = r->member->display_name.empty() ? r->member->username : r->member->display_name;
    }
    std::uint32_t used = f.used_seconds;
    if (f.clock_on_server && f.time_limited && f.started_at) {
      std::int64_t const since = std::max<std::int64_t>(now - static_cast<std::int64_t>(*f.started_at), 0);
      std::int64_t const sum = since + static_cast<std::int64_t>(f.used_seconds);
      used = static_cast<std::uint32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    }
    std::int64_t price = f.hour_price;
    if (price <= 0) {
      std::optional<std::string> group;
      {
        auto conn = db->get_conn();
        group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(*conn, f.mac);
      }
      price = group ? sp::current_base_price(view, std::string_view(*group)) : sp::current_base_price(view, std::nullopt);
    }
    std::int64_t cost = f.current_cost;
    if (cost <= 0) {
      constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
      __int128 const product = static_cast<__int128>(price) * static_cast<__int128>(used);
      std::int64_t const p = product > MAX ? MAX : static_cast<std::int64_t>(product);
      cost = p / 3600;
    }
    json entry = json::object();
    entry["current_cost_minor"] = cost;
    entry["currency"] = currency;
    entry["fraction_digits"] = digits;
    entry["id"] = f.session_id && !f.session_id->empty() ? *f.session_id : f.mac;
    entry["member_name"] = f.member_name ? json(*f.member_name) : json(nullptr);
    entry["near_limit"] = near_limit(f.time_limited, f.has_session ? f.limit_seconds : 0, used);
    entry["pc_name"] = f.pc_name;
    entry["started_at"] = f.started_at ? static_cast<std::int64_t>(*f.started_at) : 0;
    out.push_back(std::move(entry));
  }
  co_return out;
}

}  // namespace veradazud_server::models::cloud_link
