#include "services/station_server.hpp"

#include "veradazud_server/models/server/link/file_link.hpp"
#include "services/folders.hpp"
#include "veradazud_server/models/remote_management/recording.hpp"
#include "veradazud_server/models/remote_management/rm_service.hpp"

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/snapshot.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"

namespace VeradAzud {

namespace srv = veradazud_server::models::server;

void wire_station_server(std::shared_ptr<veradazud_server::state::AppState> const& state) {
  // Hundreds of stations, each with a connection, need more than the usual
  // 1,024 descriptors; the hard limit is ours to take.
  (void)veradazud_server::network::raise_open_file_limit();
  // The server's copy of the state holds every shared handle but the server
  // itself, so the two never keep each other alive.
  auto own = std::make_shared<veradazud_server::state::AppState>(*state);
  own->server.reset();
  auto g = state->server->lock_blocking();
  g->app_state = std::move(own);
  // The file link serves the stations' file requests on the file port.
  auto handlers = std::make_shared<srv::SideListenerHandlers>();
  handlers->file_client = srv::file_link_handler();
  // Remote management: the handshake port, the datagram receiver and the
  // frame emitter.
  veradazud_server::models::remote_management::install_rm_handlers(*handlers);
  g->side_listener_handlers = std::move(handlers);
  // A data-folder move waits until no remote view is being recorded.
  auto neighbours = folders::current_neighbours();
  neighbours.active_recording_count = [] { return veradazud_server::models::remote_management::active_recording_count(); };
  folders::install_neighbours(std::move(neighbours));
  // Read under the live settings' own lock, copying only what the server uses.
  g->settings = [] {
    auto const& live = veradazud_types::types::settings::global_settings();
    auto doc = live->lock();
    return srv::server_settings_of(*doc);
  };
  // The pricing sections, shared by all session operations of one second
  // (every station ticks once a second).
  g->pricing_settings = [] {
    namespace spr = veradazud_server::models::session_pricing;
    auto const& live = veradazud_types::types::settings::global_settings();
    std::uint8_t digits = 0;
    {
      auto doc = live->lock();
      digits = doc->pricing.fraction_digits;
    }
    return spr::tick_settings().get(std::chrono::steady_clock::now(), digits, [&live] {
      auto doc = live->lock();
      return std::make_shared<spr::PricingSettingsView const>(spr::pricing_settings_of(*doc));
    });
  };
}

boost::asio::awaitable<void> apply_settings_to_station_server(veradazud_server::state::AppState state,
                                                              veradazud_types::types::settings::Settings doc) {
  auto const next = srv::server_settings_of(doc);
  bool key_changed = false;
  std::vector<std::string> macs;
  {
    auto g = co_await state.server->lock();
    key_changed = g->update_settings(next);
    if (key_changed) {
      for (auto const& [mac, rec] : g->client_list()) macs.push_back(mac);
    }
  }
  if (key_changed) {
    auto close = srv::close_client_connections(state.server, std::move(macs));
    co_await std::move(close);
  }
}

}  // namespace VeradAzud
