// Reconciling a station's time with refunds it never confirmed.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/reduce_time_reconcile.hpp"

#include <algorithm>
#include <cstdio>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/settlement/prepaid_refunds.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace ptr = veradazud_db::settlement::prepaid_refunds;
namespace pw = veradazud_db::transactions::pending_writes;

boost::asio::awaitable<void> reconcile_unconfirmed_time_reductions(ServerHandle server, std::string mac,
                                                                   std::string claimed_session_id,
                                                                   std::uint32_t reported_total_seconds) {
  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  if (!rec || !app || !app->db) co_return;

  std::vector<std::pair<std::string, std::uint32_t>> entries;
  {
    auto conn = app->db->get_conn();
    auto read = ptr::unconfirmed_time_reductions(*conn, claimed_session_id, pw::process_boot_id());
    if (!read) {
      std::fprintf(stderr, "[reduce_time] unconfirmed reductions not read mac=%s err=%s\n", mac.c_str(),
                   read.error().c_str());
      co_return;
    }
    entries = std::move(*read);
  }
  if (entries.empty()) co_return;
  std::int64_t total = 0;
  for (auto const& e : entries) total += e.second;

  std::int64_t delta = 0;
  std::string version;
  {
    auto r = co_await (*rec)->lock();
    auto const running = seat_session_id(r->session);
    if (!running || *running != claimed_session_id) co_return;
    delta = static_cast<std::int64_t>(r->total_seconds) - static_cast<std::int64_t>(reported_total_seconds);
    delta = std::clamp<std::int64_t>(delta, -total, 0);
    version = r->version;
  }
  if (delta != 0) {
    // The station still counts time the server took back with the refund.
    if (!client_supports_session_time_adjust(version)) co_return;
    Command cmd{client_server::command::AdjustTimeSecondsInSession{delta, claimed_session_id}};
    auto send = send_command(server, mac, std::move(cmd));
    auto sent = co_await std::move(send);
    if (!sent || !std::holds_alternative<client_server::ResponseStatus::Ok>(sent->status.value)) co_return;
  }
  auto conn = app->db->get_conn();
  for (auto const& e : entries) {
    if (auto gone = pw::forget_pending_write(*conn, e.first); !gone)
      std::fprintf(stderr, "[reduce_time] reconciled marker not cleared id=%s err=%s\n", e.first.c_str(),
                   gone.error().c_str());
  }
}

}  // namespace veradazud_server::models::server
