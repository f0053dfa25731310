#include "listener_support.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_legacy_protocol::support {

LegacyResult<void> bind_listen(asio::ip::tcp::acceptor& acceptor, SocketAddressV4 bind) {
  boost::system::error_code ec;
  asio::ip::tcp::endpoint const ep(bind.ip, bind.port);
  veradazud_types::open_close_on_exec(acceptor, ep.protocol(), ec);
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

server::LegacyPing ping_of(wire::ClientData const& r, std::string const& mac, std::string const& ip) {
  auto const& i = r.info;
  return server::LegacyPing{mac,         i.host,
                            ip,          i.start_time,
                            i.used_time, i.remain_time,
                            i.status,    i.ext_text_a.value_or(""),
                            i.ext_text_b.value_or(""), i.ext_number_b.value_or(0),
                            i.user,      i.version,
                            i.account_type};
}

}  // namespace veradazud_legacy_protocol::support
