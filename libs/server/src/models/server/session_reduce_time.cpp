// Time taken away from a running session, and a timed session turned into
// an open-ended one. The station is told first; the server's model follows
// only for the session the change was meant for.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>
#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/action_log.hpp"
#include "veradazud_server/models/server/prepaid_consumption.hpp"
#include "veradazud_server/models/server/session_add_time.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
#include "veradazud_server/models/server/session_time.hpp"
#include "veradazud_server/models/server/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace cmd = client_server::command;
namespace spr = session_pricing;
using veradazud_types::in_error;

namespace {

StationTimeState time_state_of(client::Client const& r) {
  StationTimeState st;
  st.total_seconds = r.total_seconds;
  st.time_limited = r.time_limited;
  st.payment_type = r.payment_type;
  st.user_type = r.user_type;
  st.has_member = r.member.has_value();
  st.ticket_id = r.ticket_id;
  st.payment_method = r.payment_method;
  st.hostname = r.hostname;
  st.ip = r.ip;
  st.version = r.version;
  st.equipment_flat_minor = r.equipment_total_minor;
  st.session = r.session;
  return st;
}

void store_time_state(client::Client& r, StationTimeState const& st) {
  r.total_seconds = st.total_seconds;
  r.time_limited = st.time_limited;
  if (r.session && st.session) {
    r.session->total_seconds = st.session->total_seconds;
    r.session->remaining_seconds = st.session->remaining_seconds;
  }
}

void save_or_report(client::Client& r, std::string const& mac, char const* what) {
  if (!r.session) return;
  if (auto saved = r.save_session(); !saved)
    std::fprintf(stderr, "⚠️ %s session snapshot not saved mac=%s err=%s\n", what, mac.c_str(), saved.error().c_str());
}

asio::awaitable<std::optional<ClientHandle>> lookup(ServerHandle server, std::string mac) {
  auto g = co_await server->lock();
  co_return g->get_client(mac);
}

asio::awaitable<Result<spr::ReduceTimeOutcome>> reduce_time_plain(ServerHandle server, std::string mac,
                                                                  ReduceTimeSeat seat) {
  using R = Result<spr::ReduceTimeOutcome>;
  std::int64_t const delta = -static_cast<std::int64_t>(seat.minutes) * 60;
  auto send = send_command(server, mac, session_time_command(seat.version, delta, seat.session_id));
  auto sent = co_await std::move(send);
  if (!sent) co_return R{in_error, sent.error()};

  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  spr::ReduceTimeOutcome out{seat.minutes, 0, false};
  if (!rec) {
    std::fprintf(stderr, "⚠️ reduce_time: client kayboldu, server-side sayaç güncellenemedi mac=%s\n", mac.c_str());
    co_return out;
  }
  auto r = co_await (*rec)->lock();
  auto const running = seat_session_id(r->session);
  if (seat.session_id && running != seat.session_id) {
    std::fprintf(stderr, "⚠️ reduce_time: session left the seat mid-reduction, server side untouched mac=%s\n",
                 mac.c_str());
    co_return out;
  }
  auto st = time_state_of(*r);
  apply_time_delta(st, delta, current_epoch_seconds());
  store_time_state(*r, st);
  bool const prepaid = r->session && r->session->payment_type == client_server::PaymentType::PrePaid;
  if (prepaid && app && app->db) {
    auto conn = app->db->get_conn();
    record_prepaid_consumption(*conn, mac, running, r->total_seconds, -delta, 0);
  }
  save_or_report(*r, mac, "reduce_time");
  co_return out;
}

}  // namespace

asio::awaitable<Result<spr::ReduceTimeOutcome>> reduce_time_locked(ServerHandle server, std::string mac,
                                                                   std::uint32_t minutes, bool refund,
                                                                   ReduceTimeGuard const&) {
  using R = Result<spr::ReduceTimeOutcome>;
  if (minutes == 0) co_return R{in_error, std::string(INVALID_DURATION)};
  auto find = lookup(server, mac);
  auto const rec = co_await std::move(find);
  if (!rec) co_return R{in_error, std::string(REDUCE_TIME_CLIENT_NOT_FOUND)};
  Result<ReduceTimeSeat> seat{in_error, std::string()};
  {
    auto r = co_await (*rec)->lock();
    seat = reduce_time_seat(time_state_of(*r), minutes, current_epoch_seconds());
  }
  if (!seat) co_return R{in_error, seat.error()};

  R outcome{in_error, std::string(REDUCE_TIME_REFUND_UNSUPPORTED)};
  if (!(refund && seat->refund_seat)) {
    auto plain = reduce_time_plain(server, mac, *seat);
    outcome = co_await std::move(plain);
  }
  if (outcome) {
    std::optional<std::string> cashier;
    {
      auto g = co_await server->lock();
      if (auto c = g->get_cashier()) cashier = c->id;
    }
    std::string const detail = "minutes=" + std::to_string(outcome->applied_minutes) +
                               " refund_minor=" + std::to_string(outcome->refunded_minor) + " method=";
    auto logged = log_action(server, "session", "reduceTime", seat->hostname, seat->ip, detail, std::nullopt, cashier);
    co_await std::move(logged);
  }
  auto pushed = client_callback(server, mac);
  co_await std::move(pushed);
  co_return outcome;
}

asio::awaitable<Result<void>> convert_session_to_unlimited(ServerHandle server, std::string mac,
                                                           bool postpaid_enabled) {
  using R = Result<void>;
  auto find = lookup(server, mac);
  auto const rec = co_await std::move(find);
  if (!rec) co_return R{};
  std::uint32_t total = 0;
  bool prepaid = false;
  {
    auto r = co_await (*rec)->lock();
    if (r->total_seconds == 0 || !r->session) co_return R{in_error, std::string(NO_TIMED_SESSION)};
    total = r->total_seconds;
    prepaid = r->payment_type == client_server::PaymentType::PrePaid;
  }
  if (prepaid && !postpaid_enabled) co_return R{in_error, std::string(POSTPAID_DISABLED)};
  // The whole limit in minutes, rounded up, taken away.
  std::int64_t const whole = total / 60 + (total % 60 == 0 ? 0 : 1);
  auto send = send_command(server, mac, Command{cmd::AddTime{static_cast<std::int32_t>(-whole)}});
  auto sent = co_await std::move(send);
  if (!sent) co_return R{in_error, sent.error()};
  auto again = lookup(server, mac);
  auto const now_rec = co_await std::move(again);
  if (now_rec) {
    auto r = co_await (*now_rec)->lock();
    r->total_seconds = 0;
    r->time_limited = false;
    if (prepaid) r->payment_type = client_server::PaymentType::PostPaid;
    if (r->session) {
      r->session->remaining_seconds = 0;
      r->session->total_seconds = 0;
      if (prepaid) r->session->payment_type = client_server::PaymentType::PostPaid;
    }
    save_or_report(*r, mac, "convert_session_to_unlimited");
  }
  auto sync = sync_session_pricing(server, mac, spr::PricingSyncReason::Tick);
  (void)co_await std::move(sync);
  auto pushed = client_callback(server, mac);
  co_await std::move(pushed);
  co_return R{};
}

}  // namespace veradazud_server::models::server
