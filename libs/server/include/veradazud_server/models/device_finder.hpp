#pragma once
// What the LAN scan shows: the known devices (client PCs of the directory,
// paired console and TV power links, console names, this server's own
// addresses) and the record of each device the inventory found, with its
// kind, whether it is known or could be linked, and whether it can pair.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_console_net/inventory.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}
namespace veradazud_server::models::ui_handle {
class UiHandle;
}

namespace veradazud_server::models::device_finder {

using veradazud_types::Result;

enum class NetworkDeviceKind { PlayStation, Xbox, Television, Computer, NetworkGear, GuestDevice, ThisServer, Unidentified };
enum class DeviceRecognition { Recognized, Connectable, Unidentified };
enum class ScanPhase { Consoles, Displays, Computers, Done };

char const* kind_name(NetworkDeviceKind k);
char const* recognition_name(DeviceRecognition r);
char const* phase_name(ScanPhase p);
std::optional<NetworkDeviceKind> kind_from_name(std::string_view s);
std::optional<DeviceRecognition> recognition_from_name(std::string_view s);

struct KnownDevices {
  std::vector<std::pair<std::string, std::uint32_t>> power_link_keys;
  std::vector<std::pair<std::uint32_t, std::string>> console_names;
  std::set<std::string> station_macs;
  std::set<std::string> paired_console_hosts;
  std::set<std::string> paired_display_ips;
  std::set<std::string> own_ips;
  std::uint32_t paired_console_count = 0;
  std::uint32_t station_count = 0;
};

struct DiscoveredNetworkDevice {
  std::string ip_address;
  std::optional<std::string> mac_address;
  std::optional<std::string> vendor;
  NetworkDeviceKind kind = NetworkDeviceKind::Unidentified;
  DeviceRecognition recognition = DeviceRecognition::Unidentified;
  std::string display_name;
  std::optional<std::uint32_t> console_id;
  std::optional<std::string> host_id;
  std::optional<std::string> running_app;
  std::optional<std::string> power_state;
  std::optional<std::string> model;
  std::optional<std::string> product;
  std::optional<std::string> system_version;
  std::vector<std::uint16_t> open_ports;
  std::optional<std::string> wake_mac;
  std::vector<std::string> found_via;
  std::vector<std::string> drivers;
  bool pairing_supported = false;
};

nlohmann::ordered_json device_json(DiscoveredNetworkDevice const& d);
// The window's form back (the summary command takes a scan result).
Result<DiscoveredNetworkDevice> device_from_json(nlohmann::json const& j);
// The same for the argument decoding of the commands.
Result<void> vz_json_decode(nlohmann::json const& in, DiscoveredNetworkDevice& out);

// The directory, the power links and the consoles under one hold of the
// database; only a failed power-link read fails.
Result<KnownDevices> load_known(veradazud_db::DbConn& db);
// The same with the server's own addresses given (tests).
Result<KnownDevices> load_known_with(veradazud_db::DbConn& db, std::set<std::string> own_ips);
DiscoveredNetworkDevice describe(KnownDevices const& known, veradazud_console_net::inventory::InventoryDevice const& d);
// "network_scan_progress" {phase, found, finished_at}; a failed emit is dropped.
void emit_progress(ui_handle::UiHandle const& ui, ScanPhase phase, std::uint32_t found,
                   std::optional<std::int64_t> finished_at);
// (consoles, client PCs); (0, 0) when the known devices cannot be loaded.
std::pair<std::uint32_t, std::uint32_t> record_counts(veradazud_db::DbConn& db);

// The window's order: recognition (Connectable, Unidentified, Recognized),
// then kind, then display name byte by byte; stable.
void sort_for_window(std::vector<DiscoveredNetworkDevice>& devices);

}  // namespace veradazud_server::models::device_finder
