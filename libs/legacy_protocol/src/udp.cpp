// The UDP listener of older stations: the multicast beacon, the datagram
// receive loop and the unicast send of commands.
//
// The beacon and the receive loop are two coroutines on one strand, so a
// slow handler call delays neither the beacon nor the stop, while datagrams
// are still handled one at a time in arrival order.

#include "veradazud_legacy_protocol/udp.hpp"

// g++ 12 sees the empty error slot of a returned Result<void> inside a
// coroutine frame as read before it is written; it never is.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "listener_support.hpp"
#include "veradazud_legacy_protocol/bridge.hpp"
#include "veradazud_legacy_protocol/compression.hpp"
#include "veradazud_legacy_protocol/mapping.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_legacy_protocol::udp {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using asio::ip::address_v4;
using error::LegacyProtocolError;
using UdpSocket = asio::ip::udp::socket;

namespace {
constexpr std::string_view LOG = "legacy_protocol::udp";
constexpr std::size_t RECEIVE_BUFFER = 8192;
}  // namespace

namespace detail {

struct Listener {
  explicit Listener(support::Strand s) : stop(s), socket(s), ticker(s) {}
  support::StopState stop;
  UdpSocket socket;
  asio::steady_timer ticker;
  int loops_running = 2;
  LegacyUdpConfig config;
  wire::CodePage cp = wire::CodePage::Windows1254;
  std::shared_ptr<server::LegacyEventHandler> handler;
  std::weak_ptr<Listener> self;

  void request_stop() {
    asio::post(stop.strand, [this, keep = self.lock()] {
      stop.stopping = true;
      boost::system::error_code ec;
      socket.close(ec);
      ticker.cancel();
    });
  }
  void loop_ended() {
    if (--loops_running > 0) return;
    vzlog::info(LOG, "legacy UDP listener shutting down");
    stop.mark_ended();
  }
};

}  // namespace detail

namespace {

using detail::Listener;

asio::awaitable<void> send_beacon(std::shared_ptr<Listener> l) {
  auto beacon = wire::ClientData::new_with_variant(l->config.key, CafeCommand{mapping::BEACON}, l->config.variant);
  beacon.info.version = l->config.server_version;
  beacon.info.aux_flag = 4;
  auto bytes = beacon.encode(l->cp);
  if (!bytes) {
    vzlog::debug(LOG, "legacy beacon send failed", {{"error", bytes.error().display()}});
    co_return;
  }
  asio::ip::udp::endpoint const to(l->config.group, l->config.client_port);
  boost::system::error_code ec;
  co_await l->socket.async_send_to(asio::buffer(*bytes), to, asio::redirect_error(asio::use_awaitable, ec));
  if (ec && !l->stop.stopping) vzlog::debug(LOG, "legacy beacon send failed", {{"error", ec.message()}});
}

asio::awaitable<void> beacon_loop(std::shared_ptr<Listener> l) {
  while (!l->stop.stopping) {
    co_await send_beacon(l);
    if (l->stop.stopping) break;
    l->ticker.expires_after(l->config.beacon_interval);
    boost::system::error_code ec;
    co_await l->ticker.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  l->loop_ended();
}

bool is_record_size(std::size_t n) { return n == wire::STANDARD_FRAME_SIZE || n == wire::EXTENDED_FRAME_SIZE; }

// Malformed, oversize, undecodable, wrongly keyed and MAC-less datagrams are
// dropped without a word: the sender gets no answer either way.
asio::awaitable<void> handle_datagram(std::shared_ptr<Listener> l, std::span<std::uint8_t const> datagram,
                                      address_v4 sender) {
  std::span<std::uint8_t const> bytes = datagram;
  std::vector<std::uint8_t> inflated;
  if (!is_record_size(datagram.size())) {
    if (datagram.size() > l->config.max_datagram) co_return;
    auto out = compression::decompress(datagram, l->config.max_datagram);
    if (!out || !is_record_size(out->size())) co_return;
    inflated = std::move(*out);
    bytes = inflated;
  }
  auto record = wire::ClientData::decode(bytes, l->cp);
  if (!record) co_return;
  if (!l->config.key.empty() && record->key != l->config.key) co_return;
  if (record->info.mac.empty()) co_return;

  auto incoming = bridge::to_new(*record, l->config.fraction_digits);
  auto ping = l->handler->on_ping(support::ping_of(*record, record->info.mac, sender.to_string()));
  co_await std::move(ping);
  if (auto* command = std::get_if<bridge::Command>(&incoming)) {
    auto call = l->handler->on_command(record->info.mac, std::move(*command));
    co_await std::move(call);
  } else if (auto const* unsupported = std::get_if<bridge::Unsupported>(&incoming)) {
    auto call = l->handler->on_unsupported(record->info.mac, unsupported->byte);
    co_await std::move(call);
  }
}

asio::awaitable<void> receive_loop(std::shared_ptr<Listener> l) {
  std::vector<std::uint8_t> buffer(RECEIVE_BUFFER);
  while (!l->stop.stopping) {
    asio::ip::udp::endpoint from;
    boost::system::error_code ec;
    std::size_t const n =
        co_await l->socket.async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
    if (l->stop.stopping) break;
    if (ec) {
      vzlog::warn(LOG, "legacy UDP recv_from failed", {{"error", ec.message()}});
      asio::steady_timer pause(l->stop.strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto const sender = from.address().is_v4() ? from.address().to_v4() : address_v4::any();
    co_await handle_datagram(l, std::span<std::uint8_t const>(buffer.data(), n), sender);
  }
  l->loop_ended();
}

asio::awaitable<void> await_end(std::shared_ptr<Listener> l) { co_await support::wait_until(l->stop.ended, l->stop.done); }

}  // namespace

// ---- handle -----------------------------------------------------------------------

LegacyUdpHandle::LegacyUdpHandle(LegacyUdpHandle&&) noexcept = default;
LegacyUdpHandle& LegacyUdpHandle::operator=(LegacyUdpHandle&& o) noexcept {
  if (this != &o) {
    if (listener_) listener_->request_stop();
    encoding = std::move(o.encoding);
    key = std::move(o.key);
    target = o.target;
    variant = o.variant;
    listener_ = std::move(o.listener_);
  }
  return *this;
}
LegacyUdpHandle::~LegacyUdpHandle() {
  if (listener_) listener_->request_stop();
}

void LegacyUdpHandle::stamp_frame(wire::ClientData& frame) const {
  if (frame.key != key) frame.key = key;
  frame.variant = variant;
  if (variant == wire::Variant::Extended && !frame.info.ext_number_a) frame.info.ext_number_a = wire::EXTENDED_MARKER;
}

asio::awaitable<LegacyResult<void>> LegacyUdpHandle::send_frame_unicast(address_v4 target_ip,
                                                                        wire::ClientData frame) const {
  stamp_frame(frame);
  auto bytes = frame.encode(wire::wire_encoding(encoding));
  if (!bytes) co_return bytes.error();
  asio::ip::udp::endpoint const to(target_ip, target.port);
  auto const local = find_local_ip_in_subnet(target_ip).value_or(address_v4::any());
  auto ex = co_await asio::this_coro::executor;
  UdpSocket sock(ex);
  boost::system::error_code ec;
  veradazud_types::open_close_on_exec(sock, asio::ip::udp::v4(), ec);
  if (!ec) sock.bind(asio::ip::udp::endpoint(local, 0), ec);
  if (!ec) sock.connect(to, ec);
  if (ec) co_return LegacyProtocolError::io(ec.message());
  co_await sock.async_send(asio::buffer(*bytes), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return LegacyProtocolError::io(ec.message());
  co_return LegacyResult<void>{};
}

asio::awaitable<void> LegacyUdpHandle::shutdown() {
  if (!listener_) co_return;
  auto l = std::move(listener_);
  l->request_stop();
  auto wait = asio::co_spawn(l->stop.strand, await_end(l), asio::use_awaitable);
  co_await std::move(wait);
}

// ---- start ------------------------------------------------------------------------

LegacyResult<LegacyUdpHandle> start(asio::any_io_executor ex, LegacyUdpConfig config,
                                    std::shared_ptr<server::LegacyEventHandler> handler) {
  auto l = std::make_shared<Listener>(asio::make_strand(ex));
  l->self = l;
  boost::system::error_code ec;
  auto& sock = l->socket;
  veradazud_types::open_close_on_exec(sock, asio::ip::udp::v4(), ec);
  if (!ec) sock.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) sock.bind(asio::ip::udp::endpoint(address_v4::any(), config.server_port), ec);
  if (ec) {
    boost::system::error_code ignored;
    sock.close(ignored);
    return LegacyProtocolError::io(ec.message());
  }
  sock.set_option(asio::ip::multicast::join_group(config.group, config.iface), ec);
  if (ec) {
    boost::system::error_code ignored;
    sock.close(ignored);
    return LegacyProtocolError::io(ec.message());
  }
  boost::system::error_code ignored;
  sock.set_option(asio::ip::multicast::hops(static_cast<int>(config.ttl)), ignored);
  sock.set_option(asio::ip::multicast::enable_loopback(false), ignored);
  vzlog::info(LOG, "legacy UDP multicast listener joined group",
              {{"group", config.group.to_string()},
               {"iface", config.iface.to_string()},
               {"ttl", config.ttl},
               {"server_port", config.server_port},
               {"client_port", config.client_port}});
  l->cp = wire::wire_encoding(config.encoding);
  l->handler = std::move(handler);
  l->config = config;

  LegacyUdpHandle h;
  h.encoding = config.encoding;
  h.key = config.key;
  h.target = SocketAddressV4{config.group, config.client_port};
  h.variant = config.variant;
  h.listener_ = l;
  asio::co_spawn(l->stop.strand, beacon_loop(l), asio::detached);
  asio::co_spawn(l->stop.strand, receive_loop(l), asio::detached);
  return h;
}

std::optional<address_v4> pick_local_ip_in_subnet(std::span<InterfaceAddress const> addresses, address_v4 target) {
  for (auto const& a : addresses) {
    auto const ip = a.address.to_uint();
    if ((ip >> 24) == 127) continue;
    if (((ip ^ target.to_uint()) & a.netmask.to_uint()) == 0) return a.address;
  }
  return std::nullopt;
}

std::optional<address_v4> find_local_ip_in_subnet(address_v4 target) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> found;
  for (auto* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_netmask == nullptr) continue;
    auto const* a = reinterpret_cast<sockaddr_in const*>(i->ifa_addr);
    auto const* m = reinterpret_cast<sockaddr_in const*>(i->ifa_netmask);
    found.push_back({address_v4(ntohl(a->sin_addr.s_addr)), address_v4(ntohl(m->sin_addr.s_addr))});
  }
  ::freeifaddrs(list);
  return pick_local_ip_in_subnet(found, target);
}

}  // namespace veradazud_legacy_protocol::udp
