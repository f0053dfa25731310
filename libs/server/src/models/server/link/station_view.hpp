#pragma once
// What the station server's busiest paths read of the server object without
// queuing for its lock: the station registry, mirrored exactly, and the
// wiring (the shared state, the live-settings sources, the window handle).
//
// Why: every status report, every usage tick and every login took the
// server lock several times only to find a station's record or a settings
// source. The lock serves its waiters first come first served, each resumed
// on its own thread; when a crowd of logins arrives in the same instant the
// queue grows to hundreds of waiters, and every status report of the room
// waited at its end.
//
// What a reader sees:
//  - The registry mirror is changed by Server::add_client and
//    Server::remove_client themselves, that is under the server lock and
//    together with `clients`. A lookup here answers as a lookup under the
//    lock would just before or just after it. What must be decided together
//    with the registry or with other fields (the member's seat check, the
//    signed-in cashier) still takes the server lock.
//  - The wiring is copied at the end of every exclusive hold of the server
//    lock, while it is still held, and readers take that copy without the
//    lock. Every change of the wiring is made under the lock, so a reader
//    sees it as it was when the last holder let go: a change is seen from
//    the moment its hold ends. (Peeking under the lock instead put every
//    status report in the way of the logins queued for it.)
//
// Lock order: the mirror's own mutexes are leaves. They are taken while the
// server lock is held (by the registry's writers) or with no lock at all;
// nothing is awaited and no other lock is taken while one is held.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server::detail {

struct ServerView {
  std::shared_ptr<state::AppState> app;
  std::function<ServerSettings()> settings;
  std::optional<ui_handle::UiHandle> ui;
  std::shared_ptr<AuthLockout> lockout;
  ClientDataHandler handler;
  ServerTimings timings;
  std::function<std::shared_ptr<session_pricing::PricingSettingsView const>()> pricing_settings;
};

// The registry's writers (the server's own methods) keep the mirror.
void mirror_bind(void const* handle, Server const* server);
void mirror_add(Server const* server, std::string const& mac, ClientHandle const& rec);
void mirror_remove(Server const* server, std::string const& mac);
void mirror_drop(Server const* server);

// The record registered under `mac` (exact spelling), as get_client.
boost::asio::awaitable<std::optional<ClientHandle>> find_station(ServerHandle const& h, std::string const& mac);
// The loop of the connection of the station registered under `mac`; none
// when it is not registered or connected, or while its record is held.
boost::asio::any_io_executor station_link_of(ServerHandle const& h, std::string const& mac);
// Every registered station with its record, as client_list.
boost::asio::awaitable<std::vector<std::pair<std::string, ClientHandle>>> station_list(ServerHandle const& h);
// The wiring, as described above.
boost::asio::awaitable<ServerView> server_view(ServerHandle const& h);
// The same, always read under the server lock.
boost::asio::awaitable<ServerView> server_view_locked(ServerHandle const& h);
// The shared state of the wiring's kept copy, read without waiting for
// anything (for code that holds a station record, which must never wait for
// the server lock). Null when no copy has been kept yet.
std::shared_ptr<state::AppState> kept_app_state(void const* handle);

}  // namespace veradazud_server::models::server::detail
