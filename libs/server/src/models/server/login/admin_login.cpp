// Administrator login of a station on the cashier's request: sent at once to
// a connected idle station, queued on an offline one's record and applied
// when it connects, or dropped when it stays away.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/login/admin_login.hpp"

#include <cstdio>
#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/network/tcp_connection.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cmd = client_server::command;
using veradazud_types::in_error;

namespace {

std::uint64_t now_u64() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

bool has_running_session(client::Client const& r) {
  return r.session && r.session->session_id && !veradazud_types::text::trim(*r.session->session_id).empty();
}

asio::awaitable<std::optional<std::string>> cashier_id_of(ServerHandle server) {
  auto g = co_await server->lock();
  if (auto c = g->get_cashier()) co_return c->id;
  co_return std::nullopt;
}

asio::awaitable<std::optional<ClientHandle>> record_of(ServerHandle server, std::string const& mac) {
  auto g = co_await server->lock();
  co_return g->get_client(mac);
}

}  // namespace

asio::awaitable<Result<ServerResponse>> send_admin_login(ServerHandle server, std::string mac, std::string hostname,
                                                         std::string ip) {
  using R = Result<ServerResponse>;
  auto cashier = co_await cashier_id_of(server);
  auto send = send_command(server, mac, Command{cmd::AdminLogin{}});
  auto reply = co_await std::move(send);
  if (!reply) co_return R{in_error, reply.error()};
  {
    auto logged = log_action(server, "client", "adminLoginClient", hostname, ip, std::nullopt, std::nullopt, cashier);
    co_await std::move(logged);
  }
  // The station's own refusal ("clientNotConnected" from a relay, a client
  // program that will not switch) is not a success.
  if (!response_ok(*reply)) {
    co_return R{in_error, "code=" + std::to_string(response_code(*reply)) +
                              " reason=" + std::string(response_message(*reply))};
  }
  co_return R{std::move(*reply)};
}

asio::awaitable<void> apply_pending_admin_login(ServerHandle server, std::string mac,
                                                std::chrono::milliseconds settle) {
  auto rec = co_await record_of(server, mac);
  if (!rec) co_return;
  {
    auto r = co_await (*rec)->lock();
    if (!r->pending_admin_login) co_return;
    auto const now = now_u64();
    if (now > *r->pending_admin_login && now - *r->pending_admin_login > ADMIN_LOGIN_LIFETIME_SECS) co_return;
  }
  asio::steady_timer pause(co_await asio::this_coro::executor, settle);
  co_await pause.async_wait(asio::use_awaitable);
  std::string hostname, ip;
  {
    auto r = co_await (*rec)->lock();
    auto const queued = std::exchange(r->pending_admin_login, std::nullopt);
    if (!queued || !r->connection || has_running_session(*r)) co_return;
    hostname = r->hostname;
    ip = r->ip;
  }
  auto send = send_admin_login(server, mac, hostname, ip);
  auto sent = co_await std::move(send);
  if (!sent) std::fprintf(stderr, "[admin_login] queued login failed mac=%s err=%s\n", mac.c_str(), sent.error().c_str());
}

asio::awaitable<void> expire_pending_admin_login(ServerHandle server, std::string mac, std::uint64_t queued_at,
                                                 std::chrono::milliseconds after) {
  asio::steady_timer wait(co_await asio::this_coro::executor, after);
  co_await wait.async_wait(asio::use_awaitable);
  auto rec = co_await record_of(server, mac);
  if (!rec) co_return;
  {
    auto r = co_await (*rec)->lock();
    if (r->pending_admin_login != queued_at || r->connection) co_return;
    r->pending_admin_login.reset();
    r->set_status(client::ClientStatus::Offline);
  }
  auto cb = client_callback(server, mac);
  co_await std::move(cb);
}

asio::awaitable<Result<std::string>> admin_login_client(ServerHandle server, std::string mac) {
  using R = Result<std::string>;
  auto rec = co_await registered_or_directory_station(server, mac);
  if (!rec) co_return R{in_error, std::string(ADMIN_LOGIN_NOT_FOUND)};
  std::string protocol_password(DEFAULT_SERVER_PROTOCOL_PASSWORD);
  std::chrono::milliseconds probe_timeout{3000};
  {
    auto g = co_await server->lock();
    if (g->settings) protocol_password = g->settings().network.server_protocol_password;
    probe_timeout = g->timings.probe_timeout;
  }
  std::shared_ptr<network::TcpConnection> conn;
  {
    auto r = co_await (*rec)->lock();
    conn = r->connection;
  }
  if (conn) {
    auto probe = bound_connection_responds_to_probe(conn, mac, probe_timeout, protocol_password);
    if (!co_await std::move(probe)) {
      conn->close();
      auto r = co_await (*rec)->lock();
      if (r->connection == conn) {
        r->connection.reset();
        r->set_status(client::ClientStatus::Offline);
      }
      conn.reset();
    }
  }
  std::string hostname, ip;
  std::uint64_t stamped = 0;
  {
    auto r = co_await (*rec)->lock();
    if (has_running_session(*r)) co_return R{in_error, std::string(ADMIN_LOGIN_HAS_SESSION)};
    if (!r->connection) {
      stamped = now_u64();
      r->pending_admin_login = stamped;
      r->set_status(client::ClientStatus::Busy);
      conn.reset();
    } else {
      if (r->status != client::ClientStatus::Idle) co_return R{in_error, std::string(ADMIN_LOGIN_NOT_IDLE)};
      r->pending_admin_login.reset();
      conn = r->connection;
    }
    hostname = r->hostname;
    ip = r->ip;
  }
  if (conn) {
    auto send = send_admin_login(server, mac, hostname, ip);
    auto sent = co_await std::move(send);
    if (!sent) co_return R{in_error, sent.error()};
    if (response_message(*sent) == "admin_login_queued") co_return R{boost::system::in_place_value, std::string(ADMIN_LOGIN_QUEUED)};
    co_return R{boost::system::in_place_value, std::string(ADMIN_LOGIN_SENT)};
  }
  std::string destination;
  {
    auto g = co_await server->lock();
    destination = g->wol_destination;
  }
  boost::system::error_code ec;
  auto dest = asio::ip::make_address_v4(destination, ec);
  Result<void> woke = ec ? Result<void>{in_error, "bad wake destination " + destination} : send_wol_packet_to(mac, dest);
  if (!woke) std::fprintf(stderr, "admin_login_client: WoL send failed mac=%s: %s\n", mac.c_str(), woke.error().c_str());
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, watch_wake(server, mac), asio::detached);
  {
    auto cashier = co_await cashier_id_of(server);
    auto logged = log_action(server, "client", "adminLoginClientQueued", hostname, ip, std::nullopt, std::nullopt,
                             cashier);
    co_await std::move(logged);
  }
  asio::co_spawn(ex, expire_pending_admin_login(server, mac, stamped), asio::detached);
  auto cb = client_callback(server, mac);
  co_await std::move(cb);
  co_return R{boost::system::in_place_value, std::string(ADMIN_LOGIN_QUEUED)};
}

}  // namespace veradazud_server::models::server
