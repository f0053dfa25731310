#include "veradazud_console_net/udp_wait.hpp"

#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "veradazud_types/close_on_exec.hpp"
#include "veradazud_console_net/deadline.hpp"

namespace veradazud_console_net::udp_wait {

namespace asio = boost::asio;
using asio::ip::udp;

asio::awaitable<std::optional<Received>> receive_until(udp::socket& socket, std::span<std::uint8_t> buffer,
                                                       Clock::time_point deadline, std::string* error) {
  if (Clock::now() >= deadline) co_return std::nullopt;
  auto ex = co_await asio::this_coro::executor;
  Deadline limit(ex, deadline, [&socket] {
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
  Received r;
  boost::system::error_code ec;
  r.size = co_await socket.async_receive_from(asio::buffer(buffer.data(), buffer.size()), r.from,
                                              asio::redirect_error(asio::use_awaitable, ec));
  if (limit.disarm()) co_return std::nullopt;
  if (ec) {
    if (error) *error = ec.message();
    co_return std::nullopt;
  }
  co_return r;
}

std::optional<udp::socket> bind_socket(asio::any_io_executor ex, bool broadcast, std::string* error) {
  udp::socket s(ex);
  boost::system::error_code ec;
  veradazud_types::open_close_on_exec(s, udp::v4(), ec);
  if (!ec) s.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && broadcast) s.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) s.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) {
    if (error) *error = ec.message();
    boost::system::error_code ignored;
    s.close(ignored);
    return std::nullopt;
  }
  return s;
}

asio::awaitable<bool> tcp_connects(asio::ip::tcp::endpoint to, std::chrono::milliseconds limit_for) {
  auto ex = co_await asio::this_coro::executor;
  auto socket = std::make_shared<asio::ip::tcp::socket>(ex);
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer limit(ex, limit_for);
  limit.async_wait([socket, timed_out](boost::system::error_code ec) {
    if (ec) return;
    *timed_out = true;
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  boost::system::error_code ec;
  co_await socket->async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
  limit.cancel();
  boost::system::error_code ignored;
  socket->close(ignored);
  co_return !ec && !*timed_out;
}

}  // namespace veradazud_console_net::udp_wait
