// Seats left behind: a station that lost power or its network during a
// member's session still shows the member seated. Once it has been silent
// long enough, the seat is released so that the member can sit elsewhere.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/seat_reaper.hpp"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;

namespace {

bool member_session(cs::SessionInfo const& s) {
  return s.payment_type == cs::PaymentType::Member || s.user_type == cs::UserType::Member || s.member.has_value();
}

asio::awaitable<void> release_seat(ServerHandle server, std::shared_ptr<veradazud_db::DbConn> db, std::string mac,
                                   ClientHandle rec, std::optional<std::string> link_id) {
  bool running_again = false;
  {
    auto r = co_await rec->lock();
    running_again = r->session.has_value();
  }
  Result<void> closed{};
  {
    namespace sp = veradazud_db::session_pricing::queries;
    auto conn = db->get_conn();
    if (!link_id) {
      if (!running_again) (void)sp::delete_runtime_session(*conn, mac);
    } else {
      (void)sp::delete_runtime_session_for(*conn, mac, *link_id);
      closed = veradazud_db::members::membership_service::close_member_session_link(*conn, *link_id, std::nullopt);
    }
  }
  if (!closed) {
    std::fprintf(stderr, "❌ offline member seat link close failed mac=%s err=%s\n", mac.c_str(),
                 closed.error().c_str());
    auto cb = client_callback(server, mac);
    co_await std::move(cb);
    co_return;
  }
  if (running_again && !link_id) co_return;
  {
    auto cb = client_callback(server, mac);
    co_await std::move(cb);
  }
  veradazud_types::log::info("seat_reaper", "offline member seat released mac=" + mac +
                                                " (client stayed offline past the grace window)");
}

}  // namespace

asio::awaitable<void> reap_offline_member_seats_at(ServerHandle server, std::int64_t at) {
  std::shared_ptr<state::AppState> app;
  std::vector<std::pair<std::string, ClientHandle>> stations;
  {
    auto g = co_await server->lock();
    app = g->app_state;
    if (!app || !app->db) co_return;
    stations = g->client_list();
  }
  auto ex = co_await asio::this_coro::executor;
  auto const started = static_cast<std::int64_t>(SERVER_STARTED_AT.load());
  for (auto& [mac, rec] : stations) {
    auto r = rec->try_lock();
    if (!r) continue;
    auto& c = **r;
    if (c.connection || c.status != client::ClientStatus::Offline || !c.session || !member_session(*c.session)) {
      continue;
    }
    std::int64_t reference = started != 0 ? started : at;
    if (c.session->last_ping) reference = std::max(reference, static_cast<std::int64_t>(*c.session->last_ping));
    if (at - reference < OFFLINE_SEAT_GRACE_SECS) continue;
    auto link = client::trimmed_id(c.session->session_id);
    c.reset_session_state();
    r.reset();
    asio::co_spawn(ex, release_seat(server, app->db, mac, rec, std::move(link)), asio::detached);
  }
}

}  // namespace veradazud_server::models::server
