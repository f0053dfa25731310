#pragma once
// Wake-on-LAN: the magic packet of a MAC address, sent three times to the
// directed broadcast of the device's subnet.

#include <array>
#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"

namespace veradazud_console_net::tv {

using Mac = std::array<std::uint8_t, 6>;
inline constexpr std::uint16_t WOL_PORT = 9;

// Twelve hex digits however they are grouped, or six ':' / '-' / '.'
// separated hex values of at most 255 ("a:b:c:d:e:f"); anything else is
// `InvalidAddress` carrying the whole text.
boost::system::result<Mac, error::ConsoleNetError> parse_mac(std::string_view text);
// Six 0xFF bytes, then the MAC sixteen times: 102 bytes.
std::array<std::uint8_t, 102> magic_packet(Mac const& mac);
// Three packets to `broadcast`:`port`, 100 ms apart; nothing is read back.
boost::asio::awaitable<boost::system::result<void, error::ConsoleNetError>> wake(std::string_view mac,
                                                                                 boost::asio::ip::address_v4 broadcast,
                                                                                 std::uint16_t port = WOL_PORT);

}  // namespace veradazud_console_net::tv
