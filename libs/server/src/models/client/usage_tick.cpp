#include "veradazud_server/models/client/usage_tick.hpp"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "models/server/link/station_view.hpp"
#include "models/server/link/tile_batch.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client/member_tick.hpp"
#include "veradazud_server/models/client/usage_probes.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::client {

namespace asio = boost::asio;
namespace srv = server;
namespace cs = veradazud_types::types::client_server;

namespace {

struct TickSnapshot {
  bool has_session = false;
  ClientStatus status = ClientStatus::None;
  PaymentType payment_type = PaymentType::PostPaid;
  UserType user_type = UserType::None;
  bool has_limit = false;
  // An amount ticket has nothing left for the session (the billing probe).
  bool should_member_stop = false;
  std::uint32_t remaining = 0;
  std::optional<std::string> session_id;
  std::shared_ptr<sync::AsyncMutex<srv::Server>> server;
  std::string mac;
};

asio::awaitable<void> auto_logout(srv::ClientHandle rec, TickSnapshot snap) {
  auto claim = srv::ReduceTimeGuard::acquire_momentary(snap.mac);
  if (!claim) co_return;
  std::uint32_t remaining = 0;
  {
    auto r = co_await rec->lock();
    auto const current = r->session ? r->session->session_id : std::nullopt;
    bool const same = current ? (snap.session_id && *snap.session_id == *current) : !snap.session_id;
    if (!same) co_return;
    remaining = r->get_remaining_seconds();
  }
  if (!((remaining == 0 && snap.has_limit) || snap.should_member_stop)) co_return;
  std::fprintf(stderr, "⚠️ auto-logout: time_limited=%s remaining=%u should_member_stop=%s mac=%s\n",
               snap.has_limit ? "true" : "false", remaining, snap.should_member_stop ? "true" : "false",
               snap.mac.c_str());
  PaymentType payment = PaymentType::PostPaid;
  {
    auto r = co_await rec->lock();
    payment = r->payment_type;
  }
  cs::LogoutData logout;
  logout.just_logout = payment == PaymentType::PostPaid;
  claim->make_lasting();
  auto stop = srv::stop_expired_session(snap.server, snap.mac, std::move(logout), std::move(*claim), snap.session_id);
  auto out = co_await std::move(stop);
  if (!out || payment == PaymentType::PostPaid) co_return;
  auto r = co_await rec->lock();
  auto const current = r->session ? r->session->session_id : std::nullopt;
  if (current && snap.session_id && *current != *snap.session_id) co_return;
  if (current && !snap.session_id) co_return;
  r->session.reset();
  r->unverified_session = false;
  r->server_issued_session_id.reset();
  r->tamper_alert_session_id.reset();
  r->tamper_alert_at = 0;
  r->total_seconds = 0;
  r->member_remaining_seconds = 0;
  r->time_limited = false;
  r->computed_amount = 0;
  r->member_cost = 0;
  r->delete_session_file();
}

asio::awaitable<bool> amount_ticket_budget_spent(srv::ClientHandle rec, TickSnapshot const& snap) {
  UsageSnapshot probe;
  probe.mac = snap.mac;
  probe.status = snap.status;
  probe.payment_type = snap.payment_type;
  probe.user_type = snap.user_type;
  {
    auto r = co_await rec->lock();
    probe.ticket_id = r->ticket_id;
    probe.computed_amount = r->computed_amount;
  }
  if (!probe.ticket_id) co_return false;
  auto const view = co_await srv::detail::server_view(snap.server);
  auto const& app = view.app;
  if (!app || !app->db) co_return false;
  // Reads only (the ticket and what its earlier sessions spent, both
  // committed): the read connection, so that the check of every ticket
  // station each second never waits behind a commit.
  auto conn = app->db->get_read_conn();
  co_return amount_ticket_check(*conn, probe).should_member_stop;
}

asio::awaitable<void> tick_task(srv::ClientHandle rec, std::shared_ptr<std::atomic<bool>> stop) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(1);
    timer.expires_at(next);
    auto wait = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait);
    if (stop->load()) co_return;
    auto shared = money::money_scale_transition_lock().read();
    auto scale = co_await std::move(shared);
    std::shared_ptr<sync::AsyncMutex<srv::Server>> server;
    std::string mac;
    {
      auto r = co_await rec->lock();
      server = r->server.lock();
      mac = r->mac_address;
    }
    if (!server) continue;
    {
      auto once = calculate_online_usage(rec);
      co_await std::move(once);
    }
    // The session's price is not written here: the server's second tick
    // prices every running session of every station in one transaction
    // (price_sessions_on_tick), so that a busy cafe costs one commit a second.
    // The refreshed tile goes to the window with every other station's at
    // the end of the second.
    auto cb = srv::detail::client_callback_on_tick(server, mac);
    co_await std::move(cb);
  }
}

}  // namespace

asio::awaitable<void> start_timer(srv::ClientHandle rec) {
  auto run = start_timer(std::move(rec), asio::any_io_executor());
  co_await std::move(run);
}

asio::awaitable<void> start_timer(srv::ClientHandle rec, asio::any_io_executor ex) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto r = co_await rec->lock();
    if (r->timer_task && r->timer_stop) co_return;
    if (r->timer_stop) r->timer_stop->store(true);
    r->timer_stop = stop;
    r->timer_task = stop;  // the marker of the running task
  }
  if (!ex) ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, tick_task(rec, stop), asio::detached);
}

asio::awaitable<void> calculate_online_usage(srv::ClientHandle rec) {
  TickSnapshot snap;
  {
    auto r = co_await rec->lock();
    snap.has_session = r->session.has_value();
    snap.status = r->status;
    snap.payment_type = r->payment_type;
    snap.user_type = r->user_type;
    snap.has_limit = r->session && r->session->total_seconds != 0;
    snap.remaining = r->get_remaining_seconds();
    if (r->session) snap.session_id = trimmed_id(r->session->session_id) ? r->session->session_id : std::nullopt;
    snap.server = r->server.lock();
    snap.mac = r->mac_address;
  }
  if (!snap.server) co_return;
  // The billing probe of a member session: the ledger draws its usage from
  // the member's balances and says when they are used up.
  if (snap.has_session && snap.payment_type == PaymentType::Member) {
    auto billing = member_usage_tick(rec, snap.server);
    snap.should_member_stop = co_await std::move(billing);
  }
  // The billing probe of a ticket session: an amount ticket stops the
  // session once the session has cost what the ticket has left.
  if (snap.has_session && snap.payment_type != PaymentType::Member && snap.user_type == UserType::Ticket) {
    auto check = amount_ticket_budget_spent(rec, snap);
    snap.should_member_stop = co_await std::move(check);
  }
  // The time-up notice, once per session.
  if (snap.has_session && snap.has_limit && snap.remaining == 0) {
    bool notified = false;
    cs::UiInfo tile;
    std::string hostname, ip;
    {
      auto r = co_await rec->lock();
      notified = r->time_up_notified;
      if (!notified) {
        tile = r->get_ui_info();
        hostname = r->hostname;
        ip = r->ip;
      }
    }
    if (!notified) {
      auto const view = co_await srv::detail::server_view(snap.server);
      auto const& ui = view.ui;
      auto const& app = view.app;
      if (app) {
        ui_handle::UiHandle const* h = ui ? &*ui : &app->ui;
        (void)h->emit_json("client_time_up", cs::ui_info_json(tile));
      }
      auto logged = srv::log_action(snap.server, "session", "sessionTimeUp", hostname, ip, std::nullopt,
                                    std::nullopt, std::nullopt);
      co_await std::move(logged);
      auto r = co_await rec->lock();
      r->time_up_notified = true;
    }
  }
  // The automatic logout when the time is used up.
  bool const active = snap.status == ClientStatus::Online || snap.status == ClientStatus::Busy;
  if (active && ((snap.has_session && snap.has_limit && snap.remaining == 0) || snap.should_member_stop)) {
    auto out = auto_logout(rec, snap);
    co_await std::move(out);
  }
}

}  // namespace veradazud_server::models::client
