// The resume login of a station's running session, built from the session
// the station record holds.
#include "veradazud_server/models/server/login/relogin_login.hpp"

#include <cstdio>
#include <optional>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_server/models/server/sessions/hour_price.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
using veradazud_types::in_error;

namespace {

std::string status_name(client::ClientStatus s) {
  auto n = veradazud_types::record::enum_to_name(s);
  return std::string(n ? *n : std::string_view("None"));
}

bool member_snapshot(cs::SessionInfo const& s) {
  return s.payment_type == cs::PaymentType::Member || s.user_type == cs::UserType::Member || s.member.has_value();
}

}  // namespace

boost::asio::awaitable<Result<cs::LoginData>> build_relogin_login_data(ServerHandle server, std::string mac) {
  using R = Result<cs::LoginData>;
  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  if (!rec) {
    std::fprintf(stderr, "❌ build_relogin_login_data failed: client not found mac=%s\n", mac.c_str());
    co_return R{in_error, std::string(RESUME_CLIENT_NOT_FOUND)};
  }
  cs::SessionInfo snap;
  std::string username;
  {
    auto r = co_await (*rec)->lock();
    if (!r->session) {
      std::fprintf(stderr, "❌ build_relogin_login_data failed: snapshot missing mac=%s status=%s apps=%zu\n",
                   mac.c_str(), status_name(r->status).c_str(), r->running_apps.size());
      co_return R{in_error, std::string(RESUME_SNAPSHOT_MISSING)};
    }
    snap = *r->session;
    if (snap.member) username = snap.member->username;
  }
  if (member_snapshot(snap)) co_return R{in_error, std::string(MEMBER_RELOGIN_NOT_ALLOWED)};
  auto const now = current_epoch_seconds();
  std::uint32_t const used = live_used_seconds(snap, now);
  if (snap.total_seconds != 0 && used >= snap.total_seconds) {
    std::fprintf(stderr,
                 "❌ build_relogin_login_data failed: expired time-limited snapshot mac=%s used_seconds=%u "
                 "total_seconds=%u\n",
                 mac.c_str(), used, snap.total_seconds);
    co_return R{in_error, std::string(RESUME_SESSION_EXPIRED)};
  }
  auto const session_id = seat_session_id(snap);
  if (!session_id) {
    std::fprintf(stderr,
                 "❌ build_relogin_login_data failed: invalid session_id mac=%s used_seconds=%u total_seconds=%u\n",
                 mac.c_str(), used, snap.total_seconds);
    co_return R{in_error, std::string(RESUME_SNAPSHOT_INVALID)};
  }
  // A single-use ticket resumes its session only within a day of its first
  // use; a failed read lets the resume go on.
  if (snap.user_type == cs::UserType::Ticket && app && app->db) {
    auto conn = app->db->get_conn();
    auto elapsed = veradazud_db::tickets::queries::active_session_single_use_window_elapsed(*conn, *session_id);
    if (elapsed && *elapsed) co_return R{in_error, std::string(TICKET_EXPIRED)};
  }

  cs::LoginData login;
  login.start_time = snap.start_time;
  login.total_seconds = snap.total_seconds;
  login.user_type = snap.user_type;
  login.payment_type = snap.payment_type;
  login.payment_method = snap.payment_method;
  login.member = snap.member;
  login.rx = snap.rx;
  login.tx = snap.tx;
  login.username = username;
  login.session_id = *session_id;
  login.used_seconds = snap.total_seconds != 0 ? std::min(used, snap.total_seconds) : used;
  login.net_amount = snap.net_amount;
  login.computed_amount = snap.net_amount;
  login.relogin = true;

  auto settings = co_await pricing_settings_now(server);
  {
    std::optional<veradazud_db::ConnGuard> conn;
    if (app && app->db) conn.emplace(app->db->get_conn());
    login.hour_price = resolve_client_hour_price_at(conn ? &**conn : nullptr, *settings, mac);
  }
  login.min_price = settings->pricing.startup_fee;
  login.rounding = settings->pricing.rounding;
  login.fraction_digits = settings->pricing.fraction_digits;
  login.currency = !snap.currency.empty() ? snap.currency : settings->pricing.currency_symbol;
  co_return R{std::move(login)};
}

}  // namespace veradazud_server::models::server
