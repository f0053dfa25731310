#pragma once
// The LAN broadcast targets: the private IPv4 subnets of the server PC's real
// network interfaces, with the directed broadcast of each. Virtual, VPN,
// container and loopback adapters are left out. Nothing is cached: every call
// reads the interfaces as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace veradazud_console_net::net {

struct BroadcastTarget {
  boost::asio::ip::address_v4 address;
  boost::asio::ip::address_v4 broadcast;
  std::uint8_t prefix_len = 0;
};

// One interface as the system lists it: its name, an optional friendly name
// and its IPv4 addresses with their prefix lengths.
struct InterfaceAddresses {
  std::string name;
  std::optional<std::string> friendly_name;
  std::vector<std::pair<boost::asio::ip::address_v4, std::uint8_t>> ipv4;
};

bool is_virtual_adapter(std::string_view name);
bool is_private(boost::asio::ip::address_v4 a);
// The targets of a given interface list (pure), and of this host.
std::vector<BroadcastTarget> broadcast_targets_of(std::vector<InterfaceAddresses> const& interfaces);
std::vector<BroadcastTarget> broadcast_targets();
std::optional<boost::asio::ip::address_v4> broadcast_for(boost::asio::ip::address_v4 address);
// The host's interfaces (getifaddrs); empty when the system cannot list them.
std::vector<InterfaceAddresses> list_interface_addresses();

}  // namespace veradazud_console_net::net
