// The age gate's refresh of one station: its menu and its restrictions sent
// again, both gated for the occupant of the moment, after its occupant or a
// member's date of birth changed.
//
// Refreshes of one station never overlap. Run side by side, two of them
// could finish out of order and leave, say, a minor's station with the
// ungated menu of the adult who sat there before. So a station has at most
// one refresh running; one asked for meanwhile marks the running one to go
// again once it ends, and every run reads the occupant afresh: the last
// sending always reflects the latest change.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::age_gate {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace vzlog = veradazud_types::log;
using veradazud_types::Result;

namespace {

constexpr std::string_view LOG = "age gate";

// The stations with a refresh running, and whether another was asked for
// meanwhile. Keyed by server object and MAC address; an entry lives only
// while its refresh runs. Process-wide and never destroyed.
struct Running {
  std::mutex m;
  std::map<std::pair<void const*, std::string>, bool> again;
};
Running& running() {
  static Running& r = *new Running;
  return r;
}

asio::awaitable<Result<void>> refresh_once(server::ServerHandle server, std::string mac) {
  // 1.
  if (!veradazud_types::types::settings::global_settings()->lock()->age_restriction.enabled) co_return Result<void>{};
  // 2-3. The restrictions go out whatever became of the menu.
  auto menu_push = push_client_menu_to_single(server, mac);
  auto menu = co_await std::move(menu_push);
  auto restrictions_push = server::push_client_restrictions_to_single_client(server, mac);
  auto restrictions = co_await std::move(restrictions_push);
  if (!menu) co_return menu;
  co_return restrictions;
}

asio::awaitable<void> mark_stale(server::ServerHandle server, std::string const& mac) {
  std::optional<server::ClientHandle> station;
  {
    auto g = co_await server->lock();
    station = g->get_client(mac);
  }
  if (!station) co_return;
  auto r = co_await (*station)->lock();
  r->last_age_gate_occupant = Occupant::stale();
}

asio::awaitable<void> refresh_task(server::ServerHandle server, std::string mac) {
  auto const key = std::make_pair(static_cast<void const*>(server.get()), mac);
  for (;;) {
    auto run = refresh_once(server, mac);
    auto r = co_await std::move(run);
    if (!r) {
      vzlog::warn(LOG, "age gate refresh failed mac=" + mac + ", retrying on next ping: " + r.error());
      co_await mark_stale(server, mac);
    }
    auto& all = running();
    std::lock_guard lk(all.m);
    auto it = all.again.find(key);
    if (it == all.again.end() || !it->second) {
      if (it != all.again.end()) all.again.erase(it);
      co_return;
    }
    it->second = false;
  }
}

}  // namespace

asio::awaitable<Result<void>> push_client_menu_to_single(server::ServerHandle server, std::string mac) {
  auto build = server::build_client_menu(server);
  auto menu = co_await std::move(build);
  if (!menu) co_return Result<void>{veradazud_types::in_error, menu.error()};
  if (!*menu) co_return Result<void>{};  // no application state yet
  auto gate_task = for_mac(server, mac);
  auto gate = co_await std::move(gate_task);
  if (gate) apply_to_menu(**menu, *gate);
  auto send = server::send_command(server, mac, server::Command{cs::command::ClientMenu{std::move(**menu)}});
  auto r = co_await std::move(send);
  if (!r) {
    std::fprintf(stderr, "❌ push_client_menu_to_single mac=%s err=%s\n", mac.c_str(), r.error().c_str());
    co_return Result<void>{veradazud_types::in_error, r.error()};
  }
  if (!server::response_ok(*r)) {
    if (server::response_code(*r) == 404 && server::response_message(*r) == "clientNotConnected")
      vzlog::debug(LOG, "push_client_menu_to_single mac=" + mac + " client not connected");
    else
      std::fprintf(stderr, "❌ push_client_menu_to_single mac=%s code=%u reason=%s\n", mac.c_str(),
                   server::response_code(*r), std::string(server::response_message(*r)).c_str());
  }
  co_return Result<void>{};
}

void refresh_for_mac(asio::any_io_executor ex, server::ServerHandle server, std::string mac) {
  {
    auto& all = running();
    std::lock_guard lk(all.m);
    auto [it, fresh] = all.again.try_emplace(std::make_pair(static_cast<void const*>(server.get()), mac), false);
    if (!fresh) {
      it->second = true;
      return;
    }
  }
  asio::co_spawn(ex, refresh_task(std::move(server), std::move(mac)), asio::detached);
}

asio::awaitable<void> refresh_for_member(server::ServerHandle server, std::string member_id) {
  std::vector<std::pair<std::string, server::ClientHandle>> stations;
  {
    auto g = co_await server->lock();
    stations = g->client_list();
  }
  auto ex = co_await asio::this_coro::executor;
  for (auto& [mac, station] : stations) {
    Occupant occupant;
    {
      auto r = co_await station->lock();
      occupant = occupant_of(*r);
    }
    if (occupant.kind == Occupant::Kind::Member && occupant.member_id == member_id) refresh_for_mac(ex, server, mac);
  }
}

bool note_occupant(client::Client& station) {
  auto seen = occupant_of(station);
  bool const changed = !(seen == station.last_age_gate_occupant) ||
                       station.last_age_gate_occupant.kind == Occupant::Kind::Stale;
  station.last_age_gate_occupant = std::move(seen);
  return changed;
}

}  // namespace veradazud_server::models::age_gate
