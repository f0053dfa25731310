#pragma once
// Xbox discovery: the simple message frame (big-endian), the 16-byte
// discovery request, the reply parser and the broadcast sweep (UDP 5050).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"

namespace veradazud_console_net::xbox {

inline constexpr std::uint16_t DISCOVERY_PORT = 5050;
inline constexpr std::uint16_t DISCOVERY_REQUEST = 0xDD00;
inline constexpr std::uint16_t DISCOVERY_RESPONSE = 0xDD01;

using Bytes = std::vector<std::uint8_t>;
template <class T>
using Result = boost::system::result<T, error::ConsoleNetError>;

struct SimpleMessage {
  std::uint16_t type = 0;
  std::uint16_t version = 0;
  Bytes payload;
};

struct XboxDevice {
  std::string name;
  std::string uuid;
  std::string ip_address;
  std::optional<std::string> live_id;
  bool flag_bit_2 = false;
};

Bytes build_simple(std::uint16_t type, std::uint16_t version, std::span<std::uint8_t const> payload);
Result<SimpleMessage> parse_simple(std::span<std::uint8_t const> datagram);
// The text and the bytes the string took.
Result<std::pair<std::string, std::size_t>> read_sgstring(std::span<std::uint8_t const> bytes);
Bytes discovery_request();
Result<XboxDevice> parse_response(std::span<std::uint8_t const> payload, std::string const& source);

// One request to `broadcast`:`port`, then 1.5 s of listening; one device per
// identifier. Fails only when the socket cannot be opened.
boost::asio::awaitable<Result<std::vector<XboxDevice>>> sweep(boost::asio::ip::address_v4 broadcast,
                                                              std::uint16_t port = DISCOVERY_PORT);

}  // namespace veradazud_console_net::xbox
