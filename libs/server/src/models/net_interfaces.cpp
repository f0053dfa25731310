/*
 * Lists the machine's network interfaces from getifaddrs and the kernel's files, names the one
 * holding the default route and computes a subnet's broadcast address. Failures give an empty list
 * or nullopt instead of an error.
 */
#include "veradazud_server/models/net_interfaces.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace veradazud_server::models::net_interfaces {

namespace {

// getifaddrs reports one item per address, so a name can come up several times and must land in
// the same entry. The returned reference is valid only until the next call, since push_back may
// move the list.
NetInterface& entry_for(std::vector<NetInterface>& list, char const* name, unsigned flags) {
  auto it = std::find_if(list.begin(), list.end(), [&](auto const& i) { return i.name == name; });
  if (it != list.end()) return *it;
  NetInterface n;
  n.name = name;
  n.index = ::if_nametoindex(name);
  n.up = (flags & IFF_UP) != 0;
  n.loopback = (flags & IFF_LOOPBACK) != 0;
  std::ifstream type("/sys/class/net/" + n.name + "/type");
  type >> n.link_type;
  list.push_back(std::move(n));
  return list.back();
}

}  // namespace

std::vector<NetInterface> list_interfaces() {
  std::vector<NetInterface> out;
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return out;
  for (auto* a = head; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    auto& n = entry_for(out, a->ifa_name, a->ifa_flags);
    // Checked after entry_for, so an interface without an address is still listed.
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      auto const* sin = reinterpret_cast<sockaddr_in const*>(a->ifa_addr);
      Ipv4Entry e{boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)), {}};
      if (a->ifa_netmask != nullptr)
        e.netmask = boost::asio::ip::address_v4(
            ntohl(reinterpret_cast<sockaddr_in const*>(a->ifa_netmask)->sin_addr.s_addr));
      n.ipv4.push_back(e);
    } else if (a->ifa_addr->sa_family == AF_PACKET) {
      auto const* ll = reinterpret_cast<sockaddr_ll const*>(a->ifa_addr);
      if (ll->sll_halen == 6) {
        std::array<std::uint8_t, 6> mac{};
        std::copy_n(ll->sll_addr, 6, mac.begin());
        n.mac = mac;
      }
    }
  }
  ::freeifaddrs(head);
  return out;
}

std::optional<std::string> default_interface() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, dest;
    // An all-zero destination marks the default route. The first such line wins; metrics are not
    // compared.
    if (f >> name >> dest && dest == "00000000") return name;
  }
  return std::nullopt;
}

std::optional<boost::asio::ip::address_v4> directed_broadcast(Ipv4Entry const& e) {
  auto const mask = e.netmask.to_uint();
  // A zero mask, a /31 and a /32 have no directed broadcast. For host 20 in a /24 the line below
  // sets the last byte to 255.
  if (mask == 0 || mask >= 0xFFFFFFFEu) return std::nullopt;
  return boost::asio::ip::address_v4((e.address.to_uint() & mask) | ~mask);
}

}  // namespace veradazud_server::models::net_interfaces
