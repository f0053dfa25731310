#pragma once
// Where the power service runs its background work and how it reaches the
// devices: the executor of its detached tasks, the clock its pauses sleep on
// (grace periods, retry delays, wake confirmation pauses, the sweep loop),
// the wall clock of its records, and the protocol ports. The application
// installs it once at start-up; tests put a manual clock and the ports of
// their loopback doubles in it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/remoteplay/protocol_values.hpp"
#include "veradazud_console_net/tv/webos.hpp"

namespace veradazud_server::models {
class WorkerClock;
}

namespace veradazud_server::models::console_power {

struct DevicePorts {
  veradazud_console_net::discovery::Ports playstation;
  std::uint16_t wake_on_lan = 9;
  std::uint16_t webos = 3000;
  std::vector<std::uint16_t> lg_reachability{3000, 3001};
  std::vector<std::uint16_t> android_reachability{6466, 6467};
  std::uint16_t android_remote = 6466;
  std::uint16_t samsung_info = 8001;
  // Remote Play registration: the console's datagram port, the local port
  // the search binds (reused), and the HTTP port of the request.
  std::uint16_t registration_search = 9295;
  std::uint16_t registration_search_local = 9295;
  std::uint16_t registration_http = 9295;
  std::uint16_t android_pairing = 6467;
  // Remote Play control: the console's port of the nonce and control
  // connections of a standby.
  std::uint16_t remote_play_control = 9295;
  // The LAN broadcast address for a device's address (the local interface
  // on its subnet), or none when no interface is on it.
  std::function<std::optional<boost::asio::ip::address_v4>(boost::asio::ip::address_v4)> broadcast_for;
  // The broadcast addresses the discovery sweep searches.
  std::function<std::vector<boost::asio::ip::address_v4>()> broadcast_targets;
};

struct PowerRuntime {
  boost::asio::any_io_executor executor;
  std::shared_ptr<WorkerClock> clock;
  std::function<std::int64_t()> now_secs;
  DevicePorts ports;
  // The webOS pairing manifest's values, supplied by the deployment beside
  // the Remote Play values; without them LG TVs cannot be reached.
  std::optional<veradazud_console_net::tv::webos::ManifestValues> webos_manifest;
  // The Remote Play protocol values (deployment file); without them a
  // PlayStation cannot be sent to rest.
  std::shared_ptr<veradazud_console_net::remoteplay::ProtocolValues const> remote_play_values;
};

// The defaults for an executor: the steady clock, the system time, the
// protocols' own ports and the interfaces of this machine.
PowerRuntime default_runtime(boost::asio::any_io_executor ex);
// Adds the deployment's Remote Play and webOS values from the protocol
// values file of the configuration folder; without the file both stay
// absent (logged once).
void load_deployment_values(PowerRuntime& rt, std::filesystem::path const& config_folder);
void install_runtime(PowerRuntime rt);
// A copy of the installed runtime (fatal before install_runtime).
PowerRuntime runtime();
bool runtime_installed();
std::int64_t now_secs();

}  // namespace veradazud_server::models::console_power
