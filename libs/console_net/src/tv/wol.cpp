#include "veradazud_console_net/tv/wol.hpp"

#include <algorithm>
#include <string>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "text.hpp"
#include "veradazud_console_net/udp_wait.hpp"

namespace veradazud_console_net::tv {

namespace asio = boost::asio;
using error::ConsoleNetError;

namespace {

using text::hex_digit;

// One separated group: optional '+', hex digits (leading zeros allowed),
// value at most 255.
std::optional<std::uint8_t> group_value(std::string_view piece) {
  piece = text::trim(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    auto const v = hex_digit(c);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(v);
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

boost::system::result<Mac, ConsoleNetError> parse_mac(std::string_view input) {
  std::string digits;
  for (char c : input)
    if (hex_digit(c) >= 0) digits += c;
  Mac mac{};
  if (digits.size() == 12) {
    for (std::size_t i = 0; i < 6; ++i)
      mac[i] = static_cast<std::uint8_t>(hex_digit(digits[2 * i]) * 16 + hex_digit(digits[2 * i + 1]));
    return mac;
  }
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && input[i] != ':' && input[i] != '-' && input[i] != '.') continue;
    auto const v = group_value(input.substr(start, i - start));
    if (!v || count == 6) return ConsoleNetError{error::Kind::InvalidAddress, std::string(input)};
    mac[count++] = *v;
    start = i + 1;
  }
  if (count != 6) return ConsoleNetError{error::Kind::InvalidAddress, std::string(input)};
  return mac;
}

std::array<std::uint8_t, 102> magic_packet(Mac const& mac) {
  std::array<std::uint8_t, 102> p{};
  std::fill_n(p.begin(), 6, 0xFF);
  for (std::size_t r = 0; r < 16; ++r) std::copy(mac.begin(), mac.end(), p.begin() + 6 + 6 * r);
  return p;
}

asio::awaitable<boost::system::result<void, ConsoleNetError>> wake(std::string_view mac_text,
                                                                   asio::ip::address_v4 broadcast, std::uint16_t port) {
  using R = boost::system::result<void, ConsoleNetError>;
  auto const mac = parse_mac(mac_text);
  if (!mac) co_return R(boost::system::in_place_error, mac.error());
  auto const packet = magic_packet(*mac);
  auto ex = co_await asio::this_coro::executor;
  std::string open_error;
  auto socket = udp_wait::bind_socket(ex, true, &open_error);
  if (!socket) co_return R(boost::system::in_place_error, error::io(open_error));
  for (int send = 0; send < 3; ++send) {
    if (send > 0) {
      asio::steady_timer pause(ex, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
    }
    boost::system::error_code ec;
    co_await socket->async_send_to(asio::buffer(packet), asio::ip::udp::endpoint(broadcast, port),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return R(boost::system::in_place_error, error::io(ec.message()));
  }
  boost::system::error_code ignored;
  socket->close(ignored);
  co_return R{};
}

}  // namespace veradazud_console_net::tv
