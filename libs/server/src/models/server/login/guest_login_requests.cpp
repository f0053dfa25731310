// A guest at a free station asks the cashier for time: the offer the
// station may show, the one pending request per station, and its end when
// the guest withdraws it, a session starts or the station goes away.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/server/link/side_table.hpp"
#include "veradazud_server/models/server/login/guest_login_requests.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/login/member_seat.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace spr = session_pricing;
using veradazud_types::in_error;

namespace {


std::int64_t now_secs() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::int64_t>(t) : 0;
}

std::vector<std::uint32_t> offered_minutes(veradazud_types::types::settings::PricingSettings const& p) {
  std::vector<std::uint32_t> out;
  if (p.enable_presets && !p.use_amount_presets) {
    for (float v : p.presets) {
      double const r = std::isnan(v) ? 0.0 : std::round(static_cast<double>(v));
      if (r >= 1.0 && r <= static_cast<double>(GUEST_REQUEST_MAX_MINUTES)) out.push_back(static_cast<std::uint32_t>(r));
    }
  }
  if (out.empty()) out = {30, 60, 90, 120};
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::shared_ptr<PendingGuestLoginRequests> pending_guest_login_requests_of(ServerHandle const& server) {
  return side_table_of<PendingGuestLoginRequests>(server);
}

asio::awaitable<bool> seat_is_active(ServerHandle server, std::string mac) {
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return false;
  auto r = co_await (*rec)->lock();
  co_return r->status == client::ClientStatus::Online || r->status == client::ClientStatus::Paused ||
      r->status == client::ClientStatus::Busy;
}

asio::awaitable<cs::GuestLoginOptionsData> guest_login_options(ServerHandle server, std::string mac) {
  auto const doc = veradazud_types::types::settings::global_settings()->snapshot();
  bool const enabled = doc.client_settings.enable_login_requests;
  bool const open_ended = doc.client_settings.allow_open_ended_login_requests;
  cs::GuestLoginOptionsData out;
  out.enabled = enabled;
  out.currency_symbol = doc.pricing.currency_symbol;
  out.fraction_digits = doc.pricing.fraction_digits;
  if (!enabled) co_return out;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  std::optional<std::string> group;
  if (app && app->db) {
    auto conn = app->db->get_conn();
    group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(*conn, mac);
  }
  spr::GroupId gid;
  if (group) gid = *group;
  auto const s = spr::pricing_settings_of(doc);
  auto const now = now_secs();
  for (auto m : offered_minutes(doc.pricing)) {
    auto q = spr::build_quote_for_duration(s, now, m * 60, gid, false, false);
    out.options.push_back(cs::GuestLoginOption{m, q.computed_amount});
  }
  if (open_ended) {
    out.open_ended_allowed = true;
    out.hour_price = spr::build_quote_for_duration(s, now, 3600, gid, false, false).computed_amount;
  }
  co_return out;
}

asio::awaitable<Result<void, std::pair<std::uint16_t, std::string>>> request_guest_login(
    ServerHandle server, std::string mac, std::string hostname, cs::GuestLoginRequestData req) {
  using R = Result<void, std::pair<std::uint16_t, std::string>>;
  auto const doc = veradazud_types::types::settings::global_settings()->snapshot();
  if (!doc.client_settings.enable_login_requests) co_return R{in_error, std::pair{std::uint16_t{403}, std::string(LOGIN_REQUESTS_DISABLED)}};
  if (req.minutes == 0 && !doc.client_settings.allow_open_ended_login_requests) {
    co_return R{in_error, std::pair{std::uint16_t{403}, std::string(OPEN_ENDED_REQUESTS_DISABLED)}};
  }
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return R{in_error, std::pair{std::uint16_t{409}, std::string(SESSION_NOT_SETTLED)}};
  {
    auto conn = app->db->get_conn();
    auto open = veradazud_db::members::membership_service::device_has_unclosed_session(*conn, mac,
                                                                                       member_seat_stale_before());
    if (!open || *open) co_return R{in_error, std::pair{std::uint16_t{409}, std::string(SESSION_NOT_SETTLED)}};
  }
  {
    auto busy = seat_is_active(server, mac);
    if (co_await std::move(busy)) co_return R{in_error, std::pair{std::uint16_t{409}, std::string(CLIENT_BUSY)}};
  }
  PendingGuestLoginRequest stored;
  stored.requested_at = now_secs();
  if (req.minutes != 0) {
    stored.minutes = std::min(req.minutes, GUEST_REQUEST_MAX_MINUTES);
    stored.amount = std::clamp<std::int64_t>(req.quoted_amount, 0, GUEST_REQUEST_MAX_AMOUNT);
  }
  auto pending = pending_guest_login_requests_of(server);
  {
    std::lock_guard lk(pending->m);
    pending->map[mac] = stored;
  }
  {
    auto busy = seat_is_active(server, mac);
    if (co_await std::move(busy)) {
      std::lock_guard lk(pending->m);
      pending->map.erase(mac);
      co_return R{in_error, std::pair{std::uint16_t{409}, std::string(CLIENT_BUSY)}};
    }
  }
  {
    std::string const msg = stored.minutes == 0 ? "loginRequestOpenEnded" : "minutes=" + std::to_string(stored.minutes);
    auto logged = log_action(server, "client", "loginRequest", hostname, std::nullopt, msg, std::nullopt, std::nullopt);
    co_await std::move(logged);
  }
  std::string const path = "{\"amount\":" + std::to_string(stored.amount) +
                           ",\"minutes\":" + std::to_string(stored.minutes) + "}";
  auto cb = server_callback(server, UIData{hostname, UICommand::LoginRequested, std::nullopt, mac, path});
  co_await std::move(cb);
  co_return R{};
}

asio::awaitable<bool> drop_guest_login_request(ServerHandle server, std::string mac, std::string hostname) {
  auto pending = pending_guest_login_requests_of(server);
  bool had = false;
  {
    std::lock_guard lk(pending->m);
    had = pending->map.erase(mac) > 0;
  }
  if (had) {
    auto cb = server_callback(server, UIData{hostname, UICommand::LoginRequestCancelled, std::nullopt, mac, std::nullopt});
    co_await std::move(cb);
  }
  co_return had;
}

std::int64_t member_seat_stale_before() {
  auto const now = static_cast<std::uint64_t>(now_secs());
  std::uint64_t expected = 0;
  if (SERVER_STARTED_AT.compare_exchange_strong(expected, now)) return 0;
  auto const started = SERVER_STARTED_AT.load();
  if ((now > started ? now - started : 0) < 120) return 0;
  return now < 120 ? 0 : static_cast<std::int64_t>(now - 120);
}

}  // namespace veradazud_server::models::server
