#pragma once
// What the three listeners share: binding, the stop-and-wait of an accept
// loop, peer addresses, and a station's report as a ping.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "veradazud_legacy_protocol/address.hpp"
#include "veradazud_legacy_protocol/error.hpp"
#include "veradazud_legacy_protocol/handler.hpp"
#include "veradazud_legacy_protocol/wire.hpp"

namespace veradazud_legacy_protocol::support {

namespace asio = boost::asio;

using Strand = asio::strand<asio::any_io_executor>;

inline SocketAddressV4 to_address(asio::ip::tcp::endpoint const& e) {
  auto const a = e.address();
  return {a.is_v4() ? a.to_v4() : asio::ip::address_v4::any(), e.port()};
}

// The ping a station's report stands for, seen from `ip` under `mac`.
server::LegacyPing ping_of(wire::ClientData const& r, std::string const& mac, std::string const& ip);

[[nodiscard]] LegacyResult<void> bind_listen(asio::ip::tcp::acceptor& acceptor, SocketAddressV4 bind);

// Waits on `bell` until `flag` is true; whoever sets the flag cancels the bell.
// Both live on one strand, on which the caller runs.
asio::awaitable<void> wait_until(bool const& flag, asio::steady_timer& bell);

// The stop state of one accept loop, all on its strand: `stop` closes what the
// loop waits on (posted to the strand), the loop marks `ended` when done.
struct StopState {
  explicit StopState(Strand s) : strand(std::move(s)), done(strand) {}
  Strand strand;
  bool stopping = false;
  bool ended = false;
  asio::steady_timer done;

  void mark_ended() {
    ended = true;
    done.cancel();
  }
};

}  // namespace veradazud_legacy_protocol::support
