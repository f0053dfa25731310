#pragma once
// The real station server as a benchmark's child process runs it: listening
// on loopback, on a free port, with the benchmark's connection key.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace bench_server {

// Starts the listener of `server` as it is set up on the runtime and waits
// up to ten seconds for its command port; 0 when it fails to start or never
// binds.
inline std::uint16_t listen_and_wait(veradazud_server::models::server::ServerHandle const& server,
                                     VeradAzud::Runtime& rt) {
  namespace srv = veradazud_server::models::server;
  auto started =
      boost::asio::co_spawn(rt.io(), srv::start_server_socket(server, rt.executor()), boost::asio::use_future).get();
  if (!started) return 0;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::uint16_t port = 0;
  while (port == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port = server->lock_blocking()->bound_port;
  }
  return port;
}

// Starts the listener of `server` with `app` on the runtime; the bound port.
inline std::uint16_t start_on_loopback(veradazud_server::models::server::ServerHandle const& server,
                                       std::shared_ptr<veradazud_server::state::AppState> app, VeradAzud::Runtime& rt,
                                       std::string key, bool frames_required = true) {
  namespace srv = veradazud_server::models::server;
  {
    auto g = server->lock_blocking();
    g->app_state = std::move(app);
    g->listen_host = "127.0.0.1";
    g->settings = [key, frames_required] {
      srv::ServerSettings s;
      s.network.tcp_port = 0;
      s.network.connection_key = key;
      s.network.require_authenticated_frames = frames_required;
      return s;
    };
  }
  return listen_and_wait(server, rt);
}

}  // namespace bench_server
