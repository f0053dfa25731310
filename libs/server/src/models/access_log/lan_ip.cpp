// The server's own LAN address, stamped on entries whose local address is
// missing or points at the machine itself.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>

#include "veradazud_server/models/access_log.hpp"

namespace veradazud_server::models::access_log {

namespace {

bool in_net(std::uint32_t a, std::uint32_t net, int prefix) {
  std::uint32_t const mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (a & mask) == net;
}

// 0 for an address never chosen, else 1 (best) to 4.
int rank_of(std::uint32_t a) {
  if (in_net(a, 0x7F000000, 8) || a == 0 || in_net(a, 0xA9FE0000, 16) || in_net(a, 0x64400000, 10)) return 0;
  if (in_net(a, 0xC0A80000, 16)) return 1;
  if (in_net(a, 0x0A000000, 8)) return 2;
  if (in_net(a, 0xAC100000, 12)) return 3;
  return 4;
}

std::string dotted(std::uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

}  // namespace

namespace detail {

std::string pick_server_lan_ip(std::vector<std::uint32_t> const& ipv4_addresses) {
  int best_rank = 0;
  std::uint32_t best = 0;
  for (auto const a : ipv4_addresses) {
    int const r = rank_of(a);
    if (r != 0 && (best_rank == 0 || r < best_rank)) {
      best_rank = r;
      best = a;
    }
  }
  return best_rank == 0 ? std::string() : dotted(best);
}

}  // namespace detail

std::string resolve_server_lan_ip() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::uint32_t> addresses;
  for (ifaddrs const* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    auto const* sin = reinterpret_cast<sockaddr_in const*>(it->ifa_addr);
    addresses.push_back(ntohl(sin->sin_addr.s_addr));
  }
  ::freeifaddrs(list);
  return detail::pick_server_lan_ip(addresses);
}

}  // namespace veradazud_server::models::access_log
