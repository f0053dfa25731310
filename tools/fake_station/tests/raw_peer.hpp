#pragma once
// A peer that writes frames byte by byte (blocking socket), for the frame
// refusals a well-behaved station never produces.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/network/frame.hpp"

namespace e2e {

namespace net = veradazud_server::network;

struct RawPeer {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s{io};
  net::FrameAuth auth;

  RawPeer(boost::asio::ip::tcp::endpoint ep, std::string key)
      : auth(std::move(key), true, true, net::DIRECTION_TO_SERVER, net::DIRECTION_TO_STATION) {
    s.connect(ep);
    timeval tv{5, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  static net::Bytes message(std::string const& key, std::string const& mac, std::string const& protocol,
                            std::string const& id = "req-1") {
    namespace srv = veradazud_server::models::server;
    srv::ClientServerData m;
    m.id = id;
    m.client_info = {"raw-1", protocol, key, "raw-pc", "", mac};
    m.cmd = srv::Command{veradazud_types::types::client_server::command::Ping{}};
    return net::encode_envelope(net::WireEnvelope{id, 0, net::WireKind::Request, srv::encode_client_data(m)});
  }

  static net::Bytes framed(net::Bytes const& body) {
    auto const n = static_cast<std::uint32_t>(body.size());
    net::Bytes out{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  void send_bytes(net::Bytes const& b) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(b), ec);
  }
  void send_body(net::Bytes const& body) { send_bytes(framed(body)); }

  // One frame body, or nothing when the stream ends.
  std::optional<net::Bytes> read_body() {
    std::uint8_t h[4];
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::buffer(h), ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) timed_out = true;
    if (ec) return std::nullopt;
    std::uint32_t const n = std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
    net::Bytes body(n);
    boost::asio::read(s, boost::asio::buffer(body), ec);
    if (ec) return std::nullopt;
    return body;
  }

  // True when the server ends the stream (after any frames it still sends)
  // within the socket's 5 s receive time-out.
  bool ends_stream() {
    while (read_body()) {
    }
    return !timed_out;
  }
  bool timed_out = false;
};

}  // namespace e2e
