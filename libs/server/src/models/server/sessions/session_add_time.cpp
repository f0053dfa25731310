// Time added to the session running on a station: the station is told
// first, then the server's model follows, and a prepaid session's start
// settlement grows by the money taken, so that a later refund of unused time
// counts the added money. A charged addition holds the station's
// time-reduction claim, so it never overlaps a reduction, a stop or another
// charged addition on the same station.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>
#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/server/sessions/session_add_time.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace cmd = client_server::command;
using veradazud_types::in_error;

namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// The allowance after adding `minutes` (never negative here): the seconds
// counted in 64 bits and the total held at the 32-bit maximum.
std::uint32_t allowance_after(std::uint32_t current, std::int32_t minutes) {
  std::uint64_t const add = static_cast<std::uint64_t>(minutes) * 60u;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{current} + add, U32_MAX));
}

}  // namespace

asio::awaitable<Result<ServerResponse>> add_time_bound(ServerHandle server, std::string mac, std::int32_t minutes,
                                                       std::int64_t charge_minor,
                                                       std::optional<std::string> expected_session_id) {
  using R = Result<ServerResponse>;
  if (minutes < 0) co_return R{in_error, std::string(INVALID_DURATION)};
  std::optional<ReduceTimeGuard> claim;
  if (charge_minor > 0) {
    auto claiming = reduce_time_acquire_past_tick(mac);
    auto taken = co_await std::move(claiming);
    if (!taken) co_return R{in_error, std::string(REDUCE_TIME_IN_PROGRESS)};
    claim.emplace(std::move(*taken));
  }

  std::int64_t const delta_seconds = static_cast<std::int64_t>(minutes) * 60;
  Command command{cmd::AddTime{minutes}};
  if (expected_session_id) {
    std::optional<ClientHandle> rec;
    {
      auto g = co_await server->lock();
      rec = g->get_client(mac);
    }
    if (!rec) co_return R{in_error, std::string(ADD_TIME_SESSION_CHANGED)};
    auto r = co_await (*rec)->lock();
    auto const running = seat_session_id(r->session);
    if (!running || *running != *expected_session_id) co_return R{in_error, std::string(ADD_TIME_SESSION_CHANGED)};
    command = session_time_command(r->version, delta_seconds, expected_session_id);
  }

  auto send = send_command(server, mac, std::move(command));
  auto reply = co_await std::move(send);
  if (!reply) co_return reply;

  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  if (!rec) co_return reply;
  std::optional<std::string> bump_session;
  std::optional<std::string> free_session;  // prepaid time given without money
  {
    auto r = co_await (*rec)->lock();
    auto const running = seat_session_id(r->session);
    if (expected_session_id && running != expected_session_id) {
      std::fprintf(stderr,
                   "⚠️ add_time: the paid-for session left the seat mid-command, server side untouched mac=%s\n",
                   mac.c_str());
      co_return R{in_error, std::string(ADD_TIME_SESSION_CHANGED)};
    }
    r->total_seconds = allowance_after(r->total_seconds, minutes);
    r->time_limited = r->total_seconds != 0;
    if (r->session) r->session->total_seconds = r->total_seconds;
    if (r->payment_type == client_server::PaymentType::PrePaid && charge_minor > 0 && running) bump_session = running;
    if (r->payment_type == client_server::PaymentType::PrePaid && charge_minor <= 0 && running && minutes > 0)
      free_session = running;
    if (r->session) {
      if (auto saved = r->save_session(); !saved)
        std::fprintf(stderr, "⚠️ add_time session snapshot not saved mac=%s err=%s\n", mac.c_str(),
                     saved.error().c_str());
    }
  }
  if (bump_session && app && app->db) {
    auto conn = app->db->get_conn();
    auto bumped = veradazud_db::session_pricing::queries::add_to_prepaid_start_charge(*conn, *bump_session, charge_minor);
    if (!bumped)
      std::fprintf(stderr, "⚠️ add_time prepaid charge bump failed session_id=%s err=%s\n", bump_session->c_str(),
                   bumped.error().c_str());
  }
  if (free_session && app && app->db) {
    auto conn = app->db->get_conn();
    auto const seconds = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(minutes) * 60, U32_MAX));
    record_prepaid_free_time(*conn, mac, free_session, seconds);
  }
  co_return reply;
}

}  // namespace veradazud_server::models::server
