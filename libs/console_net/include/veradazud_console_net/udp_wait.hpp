#pragma once
// Receiving one datagram with a deadline, shared by the discovery sweeps.
// Include from .cpp files only (Asio).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace veradazud_console_net::udp_wait {

using Clock = std::chrono::steady_clock;

struct Received {
  std::size_t size = 0;
  boost::asio::ip::udp::endpoint from;
};

// One datagram, or nothing when the deadline passed; a receive error is
// given in `error` (and nothing received). Must run on a strand or a
// single-threaded executor: the deadline cancels the socket from a handler
// of the awaiting coroutine's executor.
boost::asio::awaitable<std::optional<Received>> receive_until(boost::asio::ip::udp::socket& socket,
                                                              std::span<std::uint8_t> buffer, Clock::time_point deadline,
                                                              std::string* error = nullptr);
// A UDP socket bound to 0.0.0.0 port 0 with address reuse, broadcast when
// asked; nothing (and the error text) when it cannot be opened.
std::optional<boost::asio::ip::udp::socket> bind_socket(boost::asio::any_io_executor ex, bool broadcast,
                                                        std::string* error = nullptr);
// One TCP connection attempt limited to `limit`, closed at once.
boost::asio::awaitable<bool> tcp_connects(boost::asio::ip::tcp::endpoint to, std::chrono::milliseconds limit);

}  // namespace veradazud_console_net::udp_wait
