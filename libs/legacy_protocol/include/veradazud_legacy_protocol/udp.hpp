#pragma once
// The UDP side of the older protocol: the server announces itself with a
// beacon record (command 24) to a multicast group every `beacon_interval`,
// the first at once; stations send records, plain or zlib-compressed, to the
// server port, each handed to the handler one at a time; the server sends
// commands to one station at a time with `send_frame_unicast`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "veradazud_legacy_protocol/address.hpp"
#include "veradazud_legacy_protocol/error.hpp"
#include "veradazud_legacy_protocol/handler.hpp"
#include "veradazud_legacy_protocol/wire.hpp"

namespace veradazud_legacy_protocol::udp {

namespace detail {
struct Listener;
}  // namespace detail

struct LegacyUdpConfig {
  std::string encoding = "cp1254";
  std::string key;  // white space trimmed by the application; empty checks nothing
  std::string server_version = "3.4.01";
  std::chrono::milliseconds beacon_interval{10'000};
  std::size_t max_datagram = 5348;  // largest compressed datagram and decompressed record
  boost::asio::ip::address_v4 group = boost::asio::ip::make_address_v4("230.4.4.46");
  boost::asio::ip::address_v4 iface = boost::asio::ip::address_v4::any();
  std::uint32_t ttl = 1;
  std::uint16_t server_port = 710;
  std::uint16_t client_port = 711;
  wire::Variant variant = wire::Variant::Standard;
  // The cafe's money scale (`pricing.fraction_digits`) for logout amounts.
  std::uint8_t fraction_digits = 2;
};

class LegacyUdpHandle {
 public:
  LegacyUdpHandle(LegacyUdpHandle&&) noexcept;
  LegacyUdpHandle& operator=(LegacyUdpHandle&&) noexcept;
  LegacyUdpHandle(LegacyUdpHandle const&) = delete;
  LegacyUdpHandle& operator=(LegacyUdpHandle const&) = delete;
  // Dropping the handle stops the listener.
  ~LegacyUdpHandle();

  std::string encoding;
  std::string key;
  SocketAddressV4 target;  // group:client_port; its port is also where unicast frames go
  wire::Variant variant = wire::Variant::Standard;

  // Makes the frame the server's own: the handle's key and variant, and 1946
  // in an absent `ext_number_a` of an extended frame.
  void stamp_frame(wire::ClientData& frame) const;

  // Stamps, encodes and sends the frame once, uncompressed, to
  // target:client_port from a fresh socket bound to this host's address in
  // the target's subnet (else 0.0.0.0). Every failure is returned.
  boost::asio::awaitable<LegacyResult<void>> send_frame_unicast(boost::asio::ip::address_v4 target,
                                                                wire::ClientData frame) const;

  // Stops the listener and waits until it has ended.
  boost::asio::awaitable<void> shutdown();

 private:
  friend LegacyResult<LegacyUdpHandle> start(boost::asio::any_io_executor, LegacyUdpConfig,
                                             std::shared_ptr<server::LegacyEventHandler>);
  LegacyUdpHandle() = default;
  std::shared_ptr<detail::Listener> listener_;
};

// Binds 0.0.0.0:server_port and joins the group on `iface` (failures are Io;
// nothing is left running), then starts the listener.
[[nodiscard]] LegacyResult<LegacyUdpHandle> start(boost::asio::any_io_executor ex, LegacyUdpConfig config,
                                                  std::shared_ptr<server::LegacyEventHandler> handler);

struct InterfaceAddress {
  boost::asio::ip::address_v4 address;
  boost::asio::ip::address_v4 netmask;
};

// The first address, in the given order, that is not in 127.0.0.0/8 and whose
// subnet holds the target.
std::optional<boost::asio::ip::address_v4> pick_local_ip_in_subnet(std::span<InterfaceAddress const> addresses,
                                                                   boost::asio::ip::address_v4 target);
// The same over this host's interfaces as the system lists them.
std::optional<boost::asio::ip::address_v4> find_local_ip_in_subnet(boost::asio::ip::address_v4 target);

}  // namespace veradazud_legacy_protocol::udp
