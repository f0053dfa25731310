#pragma once
// The host's network interfaces as the LAN services need them: flags, link
// type, IPv4 addresses with their netmasks, the MAC address, and which one
// carries the default route. Read from getifaddrs, /sys/class/net and
// /proc/net/route.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace veradazud_server::models::net_interfaces {

struct Ipv4Entry {
  boost::asio::ip::address_v4 address;
  boost::asio::ip::address_v4 netmask;
};

struct NetInterface {
  std::string name;
  unsigned index = 0;
  bool up = false;
  bool loopback = false;
  std::uint32_t link_type = 0;  // ARPHRD_* (1 Ethernet, 512 point-to-point, 768 IP tunnel)
  std::vector<Ipv4Entry> ipv4;
  std::optional<std::array<std::uint8_t, 6>> mac;
};

// In the order the system lists them.
std::vector<NetInterface> list_interfaces();
// The name of the interface of the IPv4 default route, if any.
std::optional<std::string> default_interface();

// The directed broadcast address of an address and its netmask (nothing for
// a /31, /32 or a zero netmask).
std::optional<boost::asio::ip::address_v4> directed_broadcast(Ipv4Entry const& e);

}  // namespace veradazud_server::models::net_interfaces
