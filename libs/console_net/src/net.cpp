#include "veradazud_console_net/net.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>

namespace veradazud_console_net::net {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::uint32_t mask_of(std::uint8_t prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

}  // namespace

bool is_virtual_adapter(std::string_view name) {
  auto const lower = ascii_lower(name);
  static constexpr std::array<std::string_view, 11> WORDS{"vethernet",  "hyper-v",  "vmware",    "virtualbox",
                                                          "vboxnet",    "tailscale", "zerotier", "wireguard",
                                                          "tap-windows", "docker",  "loopback"};
  for (auto w : WORDS)
    if (lower.find(w) != std::string::npos) return true;
  static constexpr std::array<std::string_view, 7> EXACT{"tun0", "tun1", "ppp0", "utun0", "utun1", "utun2", "utun3"};
  for (auto e : EXACT)
    if (lower == e) return true;
  if (lower.size() == 15 && lower.starts_with("br-"))
    return std::all_of(lower.begin() + 3, lower.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return false;
}

bool is_private(boost::asio::ip::address_v4 a) {
  auto const b = a.to_bytes();
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

std::vector<BroadcastTarget> broadcast_targets_of(std::vector<InterfaceAddresses> const& interfaces) {
  std::vector<BroadcastTarget> out;
  for (auto const& i : interfaces) {
    auto const display = i.friendly_name.value_or(i.name);
    if (is_virtual_adapter(display) || is_virtual_adapter(i.name)) continue;
    for (auto const& [address, prefix] : i.ipv4) {
      if (!is_private(address) || prefix == 0 || prefix > 30) continue;
      auto const broadcast = boost::asio::ip::address_v4(address.to_uint() | ~mask_of(prefix));
      if (std::any_of(out.begin(), out.end(), [&](auto const& t) { return t.broadcast == broadcast; })) continue;
      out.push_back({address, broadcast, prefix});
    }
  }
  return out;
}

std::vector<InterfaceAddresses> list_interface_addresses() {
  std::vector<InterfaceAddresses> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
    auto const* sin = reinterpret_cast<sockaddr_in const*>(a->ifa_addr);
    std::uint8_t prefix = 0;
    if (a->ifa_netmask != nullptr)
      prefix = static_cast<std::uint8_t>(
          std::popcount(ntohl(reinterpret_cast<sockaddr_in const*>(a->ifa_netmask)->sin_addr.s_addr)));
    std::string const name = a->ifa_name;
    auto it = std::find_if(out.begin(), out.end(), [&](auto const& i) { return i.name == name; });
    if (it == out.end()) {
      out.push_back({name, std::nullopt, {}});
      it = std::prev(out.end());
    }
    it->ipv4.emplace_back(boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)), prefix);
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<BroadcastTarget> broadcast_targets() { return broadcast_targets_of(list_interface_addresses()); }

std::optional<boost::asio::ip::address_v4> broadcast_for(boost::asio::ip::address_v4 address) {
  for (auto const& t : broadcast_targets()) {
    auto const mask = mask_of(t.prefix_len);
    if ((address.to_uint() & mask) == (t.broadcast.to_uint() & mask)) return t.broadcast;
  }
  return std::nullopt;
}

}  // namespace veradazud_console_net::net
