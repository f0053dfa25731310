// The three listeners from the `legacy` settings section: the
// configurations they get, and, inside a private network namespace, all
// three on their default ports (712, 710 with the beacon to 711, 717).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "legacy_test_support.hpp"
#include "netns_support.hpp"
#include "veradazud_legacy_protocol/listeners.hpp"
#include "veradazud_legacy_protocol/shortstr.hpp"
#include "inherited_sockets.hpp"

namespace {

using namespace legacy_test;
namespace li = lp::listeners;
using veradazud_types::types::settings::LegacySupportSettings;

TEST(LegacyListeners, ConfigurationsFollowTheSettings) {
  LegacySupportSettings s;
  s.key = "  K3Y\t";
  auto const c = li::configs_from_settings(s, 3);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tcp.key, "K3Y");
  EXPECT_EQ(c->udp.key, "K3Y");
  EXPECT_EQ(c->tcp.bind.port, 712);
  EXPECT_EQ(c->files.bind.port, 717);
  EXPECT_EQ(c->udp.server_port, 710);
  EXPECT_EQ(c->udp.client_port, 711);
  EXPECT_EQ(c->udp.group.to_string(), "230.4.4.46");
  EXPECT_EQ(c->udp.server_version, "3.4.01");
  EXPECT_EQ(c->tcp.variant, lp::wire::Variant::Extended);  // the section's default variant
  EXPECT_EQ(c->udp.variant, lp::wire::Variant::Extended);
  EXPECT_EQ(c->tcp.fraction_digits, 3);
  EXPECT_EQ(c->udp.fraction_digits, 3);
  EXPECT_EQ(c->tcp.max_connections, 512u);
  EXPECT_EQ(c->files.max_connections, 512u);
  EXPECT_EQ(c->files.max_file_size, 8'388'608u);

  s.udp_server_port = 65530;
  auto const high = li::configs_from_settings(s, 2);
  ASSERT_TRUE(high);
  EXPECT_EQ(high->tcp.bind.port, 65532);
  EXPECT_EQ(high->files.bind.port, 65535);

  struct Bad {
    std::string key;
    std::string group;
    std::string error;
  };
  for (auto const& b : {Bad{" \t", "230.4.4.46", "legacy.emptyKey"}, Bad{"K", "230.4.4", "bad multicast ip: 230.4.4"},
                        Bad{"K", "", "bad multicast ip: "}}) {
    LegacySupportSettings bad;
    bad.key = b.key;
    bad.udp_multicast_ip = b.group;
    auto const r = li::configs_from_settings(bad, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.error);
  }
}

#define CHECK_OR(cond, code)                                                  \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      return code;                                                            \
    }                                                                         \
  } while (0)

enum : int { START = vz_netns::FIRST_TEST_CODE, TCP, BEACON, FILES, BUSY_PORT, INHERITED };

std::vector<std::uint8_t> file(std::string const& name, std::vector<std::uint8_t> const& content) {
  std::vector<std::uint8_t> h(lp::file_transfer::HEADER_SIZE, 0);
  (void)lp::shortstr::encode(name, 30, lp::wire::CodePage::Windows1254, std::span(h).first(31));
  for (int i = 0; i < 4; ++i) h[31 + i] = static_cast<std::uint8_t>(content.size() >> (8 * i));
  h.insert(h.end(), content.begin(), content.end());
  return h;
}

int child() {
  if (int const rc = vz_netns::enter(); rc != vz_netns::OK) return rc;
  if (std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo src 127.0.0.1") != 0)
    return vz_netns::SETUP;
  int const station = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(711);
  ip_mreq m{};
  m.imr_multiaddr.s_addr = inet_addr("230.4.4.46");
  m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(station, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::setsockopt(station, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
    return vz_netns::SETUP;

  IoThread io;
  auto handler = std::make_shared<RecordingHandler>();
  auto files = std::make_shared<RecordingFileHandler>();
  LegacySupportSettings s;
  s.key = "K3Y";
  s.protocol_variant = "standard";
  auto configs = li::configs_from_settings(s, 2);
  CHECK_OR(configs, START);
  auto started = li::start_listeners(io.ex(), *configs, handler, files);
  CHECK_OR(started, START);
  // A program started now (as the window starts its web-view helpers)
  // holds none of the three listeners.
  {
    inherited::Child helper;
    CHECK_OR(helper.pid() > 0 && inherited::listening_sockets_held_by(helper.pid(), {710, 712, 717}).empty(), INHERITED);
  }

  // UDP: the beacon went to the group at the station port as the listener started.
  pollfd p{station, POLLIN, 0};
  CHECK_OR(::poll(&p, 1, 2000) == 1, BEACON);
  std::vector<std::uint8_t> buf(2048);
  auto const n = ::recv(station, buf.data(), buf.size(), 0);
  CHECK_OR(n == 1267, BEACON);
  buf.resize(1267);
  auto const beacon = lp::wire::ClientData::decode(buf, lp::wire::CodePage::Windows1254);
  CHECK_OR(beacon && beacon->command.byte == 24 && beacon->key == "K3Y", BEACON);

  // TCP 712: an end-of-session record first is closed unheard; a login
  // request reaches on_connect, then on_command.
  int const early = tcp_connect(712);
  CHECK_OR(early >= 0 && send_all(early, encoded(record(2, "aa:01"))) && closed_by_server(early), TCP);
  ::close(early);
  CHECK_OR(handler->events().empty(), TCP);
  int const station_tcp = tcp_connect(712);
  auto login = record(0, "aa:01");
  login.info.user = "ayse";
  CHECK_OR(send_all(station_tcp, encoded(login)), TCP);
  auto const events = handler->wait_for(2);
  CHECK_OR(events.size() == 2 && events[0].kind == "connect" && events[0].info.mac == "aa:01" &&
               events[1].kind == "command" && events[1].mac == "aa:01",
           TCP);
  ::close(station_tcp);

  // Files on 717: two files, two calls, names kept in their folder.
  int const f = tcp_connect(717);
  auto both = file("../../etc/passwd", {'x'});
  auto const second = file("log.txt", {'y', 'z'});
  both.insert(both.end(), second.begin(), second.end());
  CHECK_OR(f >= 0 && send_all(f, both), FILES);
  auto const got = files->wait_for(2);
  CHECK_OR(got.size() == 2 && got[0].name == "etcpasswd" && got[1].name == "log.txt" && got[1].bytes.size() == 2,
           FILES);
  ::close(f);

  // A second start while the ports are held fails with the library's text
  // and leaves nothing running.
  auto again = li::start_listeners(io.ex(), *configs, handler, files);
  CHECK_OR(!again && again.error().rfind("io error: ", 0) == 0, BUSY_PORT);

  asio::co_spawn(io.io, started->shutdown(), asio::use_future).get();
  ::close(station);
  return vz_netns::OK;
}

TEST(LegacyListeners, AllThreeOnTheirDefaultPortsInsideANetworkNamespace) { vz_netns::expect_child_ok(child); }

}  // namespace
