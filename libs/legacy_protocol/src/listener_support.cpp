#include "listener_support.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veradazud_legacy_protocol::support {

LegacyResult<void> bind_listen(asio::ip::tcp::acceptor& acceptor, SocketAddressV4 bind) {
  boost::system::error_code ec;
  asio::ip::tcp::endpoint const ep(bind.ip, bind.port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return LegacyProtocolError::io(ec.message());
  }
  return {};
}

asio::awaitable<void> wait_until(bool const& flag, asio::steady_timer& bell) {
  while (!flag) {
    bell.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await bell.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace veradazud_legacy_protocol::support
