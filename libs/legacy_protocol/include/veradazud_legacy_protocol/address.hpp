#pragma once
// An IPv4 socket address: what the listeners bind to and report of a peer.

#include <cstdint>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

namespace veradazud_legacy_protocol {

struct SocketAddressV4 {
  boost::asio::ip::address_v4 ip;
  std::uint16_t port = 0;

  // "192.168.1.20:711"
  std::string to_string() const { return ip.to_string() + ":" + std::to_string(port); }
  bool operator==(SocketAddressV4 const&) const = default;
};

}  // namespace veradazud_legacy_protocol
