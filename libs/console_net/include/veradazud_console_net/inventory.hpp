#pragma once
// The LAN device inventory: what PlayStation and Xbox discovery, two SSDP
// searches and the neighbour (ARP) table report, merged by IPv4 address,
// with the maker guessed from the MAC prefix, a TV port survey of the
// devices that are not consoles, and a class for every device.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "veradazud_console_net/net.hpp"
#include "veradazud_console_net/tv_survey.hpp"

namespace veradazud_console_net::inventory {

// In this order: the scan maps it by position.
enum class DeviceClass : std::uint8_t { PlayStation, Xbox, Television, NetworkGear, GuestDevice, Unidentified };

inline constexpr char SSDP_ALL[] = "ssdp:all";
inline constexpr char SSDP_DIAL[] = "urn:dial-multiscreen-org:service:dial:1";
inline constexpr std::uint16_t SSDP_PORT = 1900;
inline constexpr std::size_t MAX_PROBES_PER_TARGET = 1022;
inline constexpr std::size_t FINGERPRINTS_AT_ONCE = 16;

struct InventoryDevice {
  std::string ip_address;
  std::vector<std::string> found_via;
  std::optional<std::string> mac_address;
  std::optional<std::string> vendor;
  std::optional<std::string> display_name;
  std::optional<std::string> server;
  std::optional<std::string> host_id;
  std::optional<std::string> running_app;
  std::optional<std::string> power_state;
  std::optional<std::string> system_version;
  std::optional<std::string> wake_mac;
  std::optional<tv::TvFingerprint> fingerprint;
  DeviceClass device_class = DeviceClass::Unidentified;

  static InventoryDevice blank(boost::asio::ip::address_v4 address);
  void saw(std::string_view label);
};

using DeviceMap = std::map<boost::asio::ip::address_v4, InventoryDevice>;

std::optional<std::string> vendor_for(std::string_view mac);
std::string normalise_mac(std::string_view text);
bool is_randomised_mac(std::string_view mac);
std::optional<std::pair<boost::asio::ip::address_v4, std::string>> parse_address_line(std::string_view line);
// "/proc/net/arp", else the output of "arp -an"; nothing when neither works.
std::optional<std::string> read_address_table_blocking();
DeviceClass classify(InventoryDevice const& d);
// The SSDP reply's SERVER value and the DIAL wake-up MAC, if present.
std::pair<std::optional<std::string>, std::optional<std::string>> parse_ssdp_reply(std::string_view text);
std::string ssdp_request(std::string_view search_target);
// The addresses the sweep probes (network + 1 .. min(2^h - 1, 1022), without
// the target's own address).
std::vector<boost::asio::ip::address_v4> probe_addresses(net::BroadcastTarget const& t);
// Merges neighbour-table text into the map for one target; the rows used.
std::size_t merge_address_table(std::string_view table, net::BroadcastTarget const& t, DeviceMap& map);

// Where a scan sends and what it reads; the defaults are the real ones, tests
// point them at peers of their own.
struct Endpoints {
  std::uint16_t ps4_port = 987;
  std::uint16_t ps5_port = 9302;
  std::uint16_t xbox_port = 5050;
  boost::asio::ip::address_v4 ssdp_group = boost::asio::ip::make_address_v4("239.255.255.250");
  std::uint16_t ssdp_port = SSDP_PORT;
  std::uint16_t probe_port = 9;
  std::chrono::milliseconds ssdp_listen{3000};
  std::chrono::milliseconds arp_settle{2000};
};

boost::asio::awaitable<void> ssdp_search(DeviceMap& map, std::string search_target, Endpoints const& ep = {});
boost::asio::awaitable<void> arp_sweep(net::BroadcastTarget target, DeviceMap& map,
                                       boost::asio::any_io_executor blocking, Endpoints const& ep = {});
// Every source over `targets`, one target and one source after another.
boost::asio::awaitable<std::vector<InventoryDevice>> discover_targets(std::vector<net::BroadcastTarget> targets,
                                                                     boost::asio::any_io_executor blocking,
                                                                     std::int64_t discovered_at,
                                                                     Endpoints ep = {});
// The same over this host's broadcast targets.
boost::asio::awaitable<std::vector<InventoryDevice>> discover(boost::asio::any_io_executor blocking,
                                                              std::int64_t discovered_at);
// TV fingerprints of the devices without a host id (16 at a time), then the
// class of every device.
boost::asio::awaitable<void> fingerprint_all(std::vector<InventoryDevice>& devices);

}  // namespace veradazud_console_net::inventory
