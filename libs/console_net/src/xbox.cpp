#include "veradazud_console_net/xbox.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "text.hpp"
#include "veradazud_console_net/udp_wait.hpp"

namespace veradazud_console_net::xbox {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto SWEEP_WINDOW = std::chrono::milliseconds(1500);
constexpr std::size_t RECEIVE_BUFFER = 4096;

std::uint16_t be16(std::span<std::uint8_t const> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The certificate's first common name that is a hexadecimal text of at
// least 12 characters.
std::optional<std::string> live_id_of(std::span<std::uint8_t const> cert) {
  static constexpr std::array<std::uint8_t, 5> CN_OID{0x06, 0x03, 0x55, 0x04, 0x03};
  std::size_t i = 0;
  while (i + CN_OID.size() <= cert.size()) {
    if (!std::equal(CN_OID.begin(), CN_OID.end(), cert.begin() + static_cast<std::ptrdiff_t>(i))) {
      ++i;
      continue;
    }
    auto const tag_at = i + CN_OID.size();
    if (tag_at + 1 >= cert.size()) return std::nullopt;
    auto const tag = cert[tag_at];
    auto const len = cert[tag_at + 1];
    if ((tag != 0x0C && tag != 0x13 && tag != 0x16) || len < 1 || len > 127) {
      ++i;
      continue;
    }
    auto const value_at = tag_at + 2;
    if (value_at + len > cert.size()) return std::nullopt;
    auto const value = text::lossy_utf8(cert.subspan(value_at, len));
    if (value.size() >= 12 &&
        std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return value;
    i = value_at + len;
  }
  return std::nullopt;
}

asio::awaitable<Result<std::vector<XboxDevice>>> sweep_here(asio::ip::address_v4 broadcast, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  std::string open_error;
  auto socket = udp_wait::bind_socket(ex, true, &open_error);
  if (!socket) co_return Result<std::vector<XboxDevice>>(boost::system::in_place_error, error::io(open_error));
  auto const request = discovery_request();
  boost::system::error_code ec;
  co_await socket->async_send_to(asio::buffer(request), udp::endpoint(broadcast, port),
                                 asio::redirect_error(asio::use_awaitable, ec));
  std::vector<XboxDevice> found;
  auto const deadline = udp_wait::Clock::now() + SWEEP_WINDOW;
  std::array<std::uint8_t, RECEIVE_BUFFER> buffer{};
  for (;;) {
    auto got = co_await udp_wait::receive_until(*socket, buffer, deadline);
    if (!got) break;  // the window closed or the receive failed
    if (!got->from.address().is_v4()) continue;
    auto msg = parse_simple(std::span<std::uint8_t const>(buffer.data(), got->size));
    if (!msg || msg->type != DISCOVERY_RESPONSE) continue;
    auto device = parse_response(msg->payload, got->from.address().to_string());
    if (!device) continue;
    if (std::any_of(found.begin(), found.end(), [&](auto const& d) { return d.uuid == device->uuid; })) continue;
    found.push_back(std::move(*device));
  }
  co_return found;
}

}  // namespace

Bytes build_simple(std::uint16_t type, std::uint16_t version, std::span<std::uint8_t const> payload) {
  Bytes out;
  put16(out, type);
  put16(out, static_cast<std::uint16_t>(payload.size()));
  put16(out, version);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<SimpleMessage> parse_simple(std::span<std::uint8_t const> d) {
  if (d.size() < 6) return error::malformed("datagram too short");
  SimpleMessage m;
  m.type = be16(d, 0);
  auto const length = be16(d, 2);
  m.version = be16(d, 4);
  auto const body = d.subspan(6);
  auto const take = std::min<std::size_t>(length, body.size());
  m.payload.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(take));
  return m;
}

Result<std::pair<std::string, std::size_t>> read_sgstring(std::span<std::uint8_t const> b) {
  if (b.size() < 2) return error::malformed("truncated string");
  std::size_t const len = be16(b, 0);
  if (b.size() < len + 3) return error::malformed("string runs past the packet");
  return std::pair{text::lossy_utf8(b.subspan(2, len)), len + 3};
}

Bytes discovery_request() {
  static constexpr std::array<std::uint8_t, 10> PAYLOAD{0, 0, 0, 0, 0, 3, 0, 0, 0, 2};
  return build_simple(DISCOVERY_REQUEST, 0, PAYLOAD);
}

Result<XboxDevice> parse_response(std::span<std::uint8_t const> p, std::string const& source) {
  if (p.size() <= 5) return error::malformed("discovery reply too short");
  XboxDevice d;
  d.flag_bit_2 = (p[3] & 0x04) != 0;
  auto name = read_sgstring(p.subspan(6));
  if (!name) return name.error();
  auto at = 6 + name->second;
  auto id = read_sgstring(p.subspan(at));
  if (!id) return id.error();
  at += id->second;
  d.name = std::move(name->first);
  d.uuid = std::move(id->first);
  at += 4;
  if (at + 2 <= p.size()) {
    std::size_t const cert_len = be16(p, at);
    at += 2;
    auto const cert = p.subspan(at, std::min(cert_len, p.size() - at));
    d.live_id = live_id_of(cert);
  }
  d.ip_address = source;
  return d;
}

asio::awaitable<Result<std::vector<XboxDevice>>> sweep(asio::ip::address_v4 broadcast, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  auto task = sweep_here(broadcast, port);
  co_return co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

}  // namespace veradazud_console_net::xbox
