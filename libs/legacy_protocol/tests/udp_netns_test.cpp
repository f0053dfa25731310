// The UDP side of the older protocol, inside a private network namespace
// that holds only the loopback interface, so the multicast beacon reaches
// nothing real: the beacon at start, plain and zlib datagrams, the drops,
// and the unicast send of a command.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "legacy_test_support.hpp"
#include "netns_support.hpp"
#include "veradazud_legacy_protocol/compression.hpp"
#include "veradazud_legacy_protocol/udp.hpp"

namespace {

using namespace legacy_test;
namespace udp = lp::udp;
namespace cs = veradazud_types::types::client_server;
using asio::ip::make_address_v4;

constexpr auto CP = lp::wire::CodePage::Windows1254;

std::vector<std::uint8_t> zlib_of(std::vector<std::uint8_t> const& in, int level) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), level);
  out.resize(n);
  return out;
}

// A login record whose data field is filled with noise until its zlib
// stream is exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> zlib_record_of_size(std::size_t size, lp::wire::ClientData r) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> noise(lp::wire::DATA_SIZE);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  for (int level = 9; level >= 1; --level) {
    for (std::size_t n = 0; n <= noise.size(); ++n) {
      r.info.data.assign(noise.begin(), noise.begin() + static_cast<long>(n));
      auto z = zlib_of(encoded(r), level);
      if (z.size() == size) return z;
      if (z.size() > size) break;
    }
  }
  return std::nullopt;
}

// A valid zlib stream of exactly 6000 bytes holding one 1267-byte record:
// 3778 empty fixed-code blocks, then the record in a stored block.
std::vector<std::uint8_t> padded_zlib_6000(std::vector<std::uint8_t> const& rec) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::uint32_t acc = 0;
  int bits = 0;
  auto put = [&](std::uint32_t v, int n) {
    acc |= v << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (int i = 0; i < 3778; ++i) put(0b010, 3), put(0, 7);  // not final, fixed codes, end of block
  put(0b001, 3);                                              // final, stored
  if (bits > 0) put(0, 8 - bits);
  auto const len = static_cast<std::uint16_t>(rec.size());
  out.insert(out.end(), {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                         static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)});
  out.insert(out.end(), rec.begin(), rec.end());
  auto const adler = adler32(adler32(0, nullptr, 0), rec.data(), static_cast<uInt>(rec.size()));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(adler >> s));
  return out;
}

int station_socket(std::uint16_t port) {
  int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  ip_mreq m{};
  m.imr_multiaddr.s_addr = inet_addr("230.4.4.46");
  m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return -1;
  return fd;
}

std::vector<std::uint8_t> receive(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
  std::vector<std::uint8_t> buf(8192);
  auto const n = ::recv(fd, buf.data(), buf.size(), 0);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

void send_to_server(std::vector<std::uint8_t> const& d) {
  int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(710);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

#define CHECK_OR(cond, code)                                       \
  do {                                                             \
    if (!(cond)) {                                                 \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      return code;                                                 \
    }                                                              \
  } while (0)

enum : int { START = vz_netns::FIRST_TEST_CODE, BEACON, DATAGRAMS, UNICAST, FIXTURE };

int child() {
  if (int const rc = vz_netns::enter(); rc != vz_netns::OK) return rc;
  if (std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo src 127.0.0.1") != 0)
    return vz_netns::SETUP;
  int const station = station_socket(711);
  CHECK_OR(station >= 0, vz_netns::SETUP);

  IoThread io;
  auto handler = std::make_shared<RecordingHandler>();
  udp::LegacyUdpConfig config;
  config.key = "K3Y";
  config.variant = lp::wire::Variant::Extended;
  auto started = udp::start(io.ex(), config, handler);
  CHECK_OR(started, START);
  auto handle = std::move(*started);

  // The first beacon goes out at once; the next only after the interval.
  auto const beacon_bytes = receive(station, 2s);
  auto const beacon = lp::wire::ClientData::decode(beacon_bytes, CP);
  CHECK_OR(beacon, BEACON);
  CHECK_OR(beacon->command.byte == 24 && beacon->key == "K3Y" && beacon->info.version == "3.4.01" &&
               beacon->info.aux_flag == 4 && beacon->variant == lp::wire::Variant::Extended &&
               beacon->info.ext_number_a == 1946,
           BEACON);
  CHECK_OR(receive(station, 1s).empty(), BEACON);

  // Datagrams, in order: each good one gives its calls, every bad one nothing.
  auto status = record(6, "aa:bb:cc:dd:ee:01");
  status.info.host = "PC-01";
  status.info.used_time = 120;
  send_to_server(encoded(status));
  auto events = handler->wait_for(1);
  CHECK_OR(events.size() == 1 && events[0].kind == "ping" && events[0].ping.mac == "aa:bb:cc:dd:ee:01" &&
               events[0].ping.host == "PC-01" && events[0].ping.ip == "127.0.0.1" && events[0].ping.used_time == 120,
           DATAGRAMS);

  auto login = record(0, "aa:bb:cc:dd:ee:02");
  login.info.user = "ayse";
  login.info.password = "pw";
  auto const z600 = zlib_record_of_size(600, login);
  CHECK_OR(z600 && z600->size() == 600, FIXTURE);
  send_to_server(*z600);
  events = handler->wait_for(3);
  CHECK_OR(events.size() == 3 && events[1].kind == "ping" && events[1].ping.mac == "aa:bb:cc:dd:ee:02" &&
               events[2].kind == "command" && events[2].mac == "aa:bb:cc:dd:ee:02" &&
               *events[2].command == lp::bridge::Command(cs::command::LoginRequest{{"ayse", "pw"}}),
           DATAGRAMS);

  auto const plain = encoded(record(6, "aa:bb:cc:dd:ee:03"));
  auto const big = padded_zlib_6000(plain);
  CHECK_OR(big.size() == 6000 && *lp::compression::decompress(big) == plain, FIXTURE);
  auto longer = plain;
  longer.resize(1300, 0);
  auto wrong_key = record(6, "aa:bb:cc:dd:ee:04", "nope", lp::wire::Variant::Extended);
  auto unknown = plain;
  unknown[11] = 60;
  send_to_server(big);                                      // over the datagram bound
  send_to_server(zlib_of(longer, 9));                       // inflates to no record size
  send_to_server(encoded(wrong_key));                       // another key
  send_to_server(encoded(record(6, "")));                   // no MAC
  send_to_server(unknown);                                  // command byte outside the set
  send_to_server(std::vector<std::uint8_t>(700, 0x42));     // not a zlib stream
  send_to_server(encoded(record(5, "aa:bb:cc:dd:ee:05", "K3Y", lp::wire::Variant::Extended)));
  events = handler->wait_for(5);
  std::this_thread::sleep_for(100ms);
  events = handler->events();
  CHECK_OR(events.size() == 5 && events[3].kind == "ping" && events[3].ping.mac == "aa:bb:cc:dd:ee:05" &&
               events[4].kind == "unsupported" && events[4].byte == 5,
           DATAGRAMS);

  // A command to one station leaves stamped with the key and the variant.
  auto frame = lp::wire::ClientData::new_with_variant("", lp::CafeCommand{7}, lp::wire::Variant::Standard);
  frame.info.message = "Merhaba";
  auto sent = asio::co_spawn(io.io, handle.send_frame_unicast(make_address_v4("127.0.0.1"), frame), asio::use_future);
  CHECK_OR(sent.get(), UNICAST);
  auto const got = lp::wire::ClientData::decode(receive(station, 2s), CP);
  CHECK_OR(got && got->command.byte == 7 && got->key == "K3Y" && got->variant == lp::wire::Variant::Extended &&
               got->info.ext_number_a == 1946 && got->info.message == "Merhaba",
           UNICAST);

  asio::co_spawn(io.io, handle.shutdown(), asio::use_future).get();
  ::close(station);
  return vz_netns::OK;
}

TEST(LegacyUdp, BeaconDatagramsAndUnicastInsideANetworkNamespace) { vz_netns::expect_child_ok(child); }

TEST(LegacyUdp, UnicastBindsToTheAddressInTheTargetsSubnet) {
  std::vector<udp::InterfaceAddress> const host = {
      {make_address_v4("127.0.0.1"), make_address_v4("255.0.0.0")},
      {make_address_v4("10.0.0.5"), make_address_v4("255.0.0.0")},
      {make_address_v4("192.168.1.2"), make_address_v4("255.255.255.0")}};
  struct Case {
    char const* target;
    char const* local;  // empty: none
  };
  for (auto const& c : {Case{"192.168.1.20", "192.168.1.2"}, Case{"10.9.9.9", "10.0.0.5"}, Case{"172.16.0.9", ""},
                        Case{"127.0.0.1", ""}}) {
    auto const picked = udp::pick_local_ip_in_subnet(host, make_address_v4(c.target));
    EXPECT_EQ(picked ? picked->to_string() : "", c.local) << c.target;
  }
}

}  // namespace
