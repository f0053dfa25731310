// The resume of a paused session: the station is Online again (its clock
// runs from now), the pricing is brought up to date and the station is told.
#include <cstdio>

#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
using veradazud_types::in_error;

namespace {
// A status with no enum name prints as "None", so the log line below always has text to show.
std::string status_text(client::ClientStatus s) {
  auto n = veradazud_types::record::enum_to_name(s);
  return std::string(n ? *n : std::string_view("None"));
}
}  // namespace

asio::awaitable<Result<ServerResponse>> resume_session(ServerHandle server, std::string mac) {
  using R = Result<ServerResponse>;
  // Both values are copied out under the server lock, which is released before the record's lock
  // is taken; the two are not held together here.
  std::optional<ClientHandle> rec;
  std::optional<std::string> cashier_id;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    if (auto c = g->get_cashier()) cashier_id = c->id;
  }
  if (!rec) {
    std::fprintf(stderr, "❌ resume_session failed: client not found mac=%s\n", mac.c_str());
    co_return R{in_error, std::string(RESUME_CLIENT_NOT_FOUND)};
  }
  // Copied under the record's lock because the log lines and the action log use them after it is
  // released.
  std::string session_id, hostname, ip;
  std::size_t apps = 0;
  {
    auto r = co_await (*rec)->lock();
    if (r->session && r->session->session_id) session_id = *r->session->session_id;
    apps = r->running_apps.size();
    hostname = r->hostname;
    ip = r->ip;
    auto const st = r->status;
    // Every status but Paused is refused. Offline gets its own error: an Idle station yields
    // RESUME_NOT_PAUSED, an Offline one RESUME_CLIENT_OFFLINE.
    if (st == client::ClientStatus::Offline || st != client::ClientStatus::Paused) {
      bool const offline = st == client::ClientStatus::Offline;
      std::fprintf(stderr, "❌ resume_session failed: %s mac=%s status=%s session_id=%s apps=%zu\n",
                   offline ? "offline" : "not paused", mac.c_str(), status_text(st).c_str(), session_id.c_str(),
                   apps);
      co_return R{in_error, std::string(offline ? RESUME_CLIENT_OFFLINE : RESUME_NOT_PAUSED)};
    }
    // Set under the same lock as the check, so two resumes cannot both find the station Paused,
    // and before the pricing sync and the command.
    r->set_status(client::ClientStatus::Online);
  }
  {
    // The result is dropped: a failed sync does not keep the command from being sent.
    auto sync = sync_session_pricing(server, mac, session_pricing::PricingSyncReason::Resume);
    (void)co_await std::move(sync);
  }
  auto send = send_command(server, mac, Command{cs::command::Resume{}});
  auto reply = co_await std::move(send);
  // A failed send returns here, before the action log entry and the client callback.
  if (!reply) co_return R{in_error, reply.error()};
  std::fprintf(stderr, "✅ resume_session sent mac=%s status=Online session_id=%s apps=%zu\n", mac.c_str(),
               session_id.c_str(), apps);
  {
    auto logged = log_action(server, "session", "resumeSession", hostname, ip, std::nullopt, std::nullopt, cashier_id);
    co_await std::move(logged);
  }
  {
    auto cb = client_callback(server, mac);
    co_await std::move(cb);
  }
  // The reply is handed on without a look at its status.
  co_return R{std::move(*reply)};
}

}  // namespace veradazud_server::models::server
