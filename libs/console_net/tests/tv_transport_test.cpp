// The transports of the TV clients: MAC texts and the magic packet, the
// wake-on-LAN sends (inside a private network namespace), the TLS client
// configurations against loopback TLS servers, and the reachability test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "loopback_doubles.hpp"
#include "netns_support.hpp"
#include "tls_doubles.hpp"
#include "veradazud_console_net/tv/tls.hpp"
#include "veradazud_console_net/tv/wol.hpp"
#include "veradazud_console_net/tv_survey.hpp"

namespace {

namespace asio = boost::asio;
namespace tv = veradazud_console_net::tv;
using asio::ip::tcp;
using veradazud_console_net::error::Kind;
using vz_console_doubles::run;
using vz_console_doubles::seconds_since;

TEST(WakeOnLanMac, ReadsTheUsualSpellingsAndRefusesTheRest) {
  struct Case {
    char const* text;
    std::optional<tv::Mac> mac;
  };
  tv::Mac const abc{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::vector<Case> const cases = {
      {"AA:BB:CC:DD:EE:FF", abc},
      {"aa-bb-cc-dd-ee-ff", abc},
      {"aabbccddeeff", abc},
      {"aabb.ccdd.eeff", abc},
      {"a:b:c:d:e:f", tv::Mac{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
      {"+a: 0b:c:d:e:00f", tv::Mac{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
      {"zz:bb:cc:dd:ee:ff", std::nullopt},
      {"aa:bb:cc:dd:ee", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"a:b:c:d:e:100", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto const r = tv::parse_mac(c.text);
    if (c.mac) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.mac);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, Kind::InvalidAddress);
      EXPECT_EQ(r.error().display(), std::string("invalid address: ") + c.text);
    }
  }
}

TEST(WakeOnLanMac, MagicPacketIsSixFfThenTheMacSixteenTimes) {
  auto const p = tv::magic_packet({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(p.size(), 102u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
  for (std::size_t i = 6; i < 102; ++i) EXPECT_EQ(p[i], (i - 6) % 6 + 1) << i;
}

TEST(WakeOnLanMac, BadMacIsRefusedBeforeAnySocket) {
  auto const r = run(tv::wake("zz:bb:cc:dd:ee:ff", asio::ip::make_address_v4("127.0.0.1")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidAddress);
  EXPECT_EQ(r.error().display(), "invalid address: zz:bb:cc:dd:ee:ff");
}

// Exit codes of the namespace child.
enum : int { OK = vz_netns::OK, SETUP = vz_netns::SETUP, SEND = vz_netns::FIRST_TEST_CODE, COUNT, CONTENT, SPACING };

int wake_child() {
  if (int const rc = vz_netns::enter(); rc != OK) return rc;
  if (std::system("ip link set lo up && ip route add broadcast 255.255.255.255 dev lo table local src 127.0.0.1") != 0)
    return SETUP;
  asio::io_context io;
  asio::ip::udp::socket p9(io, {asio::ip::address_v4::any(), 9});
  p9.non_blocking(true);
  // The sends are done when wake returns, so the packets wait in the queue;
  // their spacing is read from the kernel's receive time stamps instead.
  int const on = 1;
  ::setsockopt(p9.native_handle(), SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
  // The kernel turns time stamping on a moment later; a packet that
  // arrives before is stamped when it is read.
  ::usleep(200000);
  auto const r = run(tv::wake("AA-BB-CC-DD-EE-FF", asio::ip::address_v4::broadcast()));
  if (!r) return SEND;
  std::vector<std::size_t> sizes;
  std::vector<double> stamps;
  for (int tries = 0; tries < 200 && sizes.size() < 4; ++tries) {
    std::array<std::uint8_t, 200> buf{};
    char control[256];
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    auto const n = ::recvmsg(p9.native_handle(), &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (sizes.size() == 3) break;
      ::usleep(5000);
      continue;
    }
    sizes.push_back(static_cast<std::size_t>(n));
    if (n != 102 || buf[0] != 0xFF || buf[6] != 0xAA || buf[101] != 0xFF) return CONTENT;
    for (auto* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMP) {
        timeval tv_stamp{};
        std::memcpy(&tv_stamp, CMSG_DATA(c), sizeof tv_stamp);
        stamps.push_back(double(tv_stamp.tv_sec) + double(tv_stamp.tv_usec) / 1e6);
      }
  }
  if (sizes.size() != 3 || stamps.size() != 3) return COUNT;
  for (std::size_t i = 1; i < 3; ++i)
    if (stamps[i] - stamps[i - 1] < 0.09) {
      return SPACING;
    }
  return OK;
}

TEST(WakeOnLanBroadcast, ThreePacketsToPort9AHundredMillisecondsApart) { vz_netns::expect_child_ok(wake_child); }

// One TLS round trip: the client writes "ping", the server answers "pong".
asio::awaitable<std::string> ping(tv::TlsConfig config, std::uint16_t port) {
  tcp::endpoint const to{asio::ip::make_address_v4("127.0.0.1"), port};
  auto s = co_await tv::tls_connect(std::move(config), to, std::chrono::seconds(5));
  if (!s) co_return "error: " + s.error().display();
  std::string const out = "ping";
  co_await asio::async_write(**s, asio::buffer(out), asio::use_awaitable);
  std::string got(4, '\0');
  co_await asio::async_read(**s, asio::buffer(got), asio::use_awaitable);
  co_return got;
}

void pong(asio::ssl::stream<tcp::socket>& s) {
  char buf[4];
  boost::system::error_code ec;
  asio::read(s, asio::buffer(buf), ec);
  if (!ec) asio::write(s, asio::buffer(std::string("pong")), ec);
}

TEST(TelevisionTls, AcceptsAnExpiredSelfSignedCertificateForAnotherName) {
  auto const pem = vz_console_doubles::self_signed("someone-else.example", -2 * 86400, -86400);
  vz_console_doubles::TlsServer server(pem, pong);
  EXPECT_EQ(run(ping(tv::local_television_config(), server.port())), "pong");
}

// Sits between client and server and spoils the signature of the server's
// key exchange (TLS 1.2 sends it in the clear).
struct SignatureSpoiler {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::atomic<bool> spoiled{false};
  std::thread thread;
  explicit SignatureSpoiler(std::uint16_t server_port) {
    thread = std::thread([this, server_port] {
      tcp::socket client(io), server(io);
      boost::system::error_code ec;
      acceptor.accept(client, ec);
      if (ec) return;
      server.connect({asio::ip::make_address_v4("127.0.0.1"), server_port}, ec);
      if (ec) return;
      std::thread up([&] {
        char buf[4096];
        boost::system::error_code e;
        while (true) {
          auto const n = client.read_some(asio::buffer(buf), e);
          if (e) break;
          asio::write(server, asio::buffer(buf, n), e);
          if (e) break;
        }
        server.shutdown(tcp::socket::shutdown_send, e);
      });
      boost::system::error_code e;
      while (true) {
        std::array<std::uint8_t, 5> head{};
        asio::read(server, asio::buffer(head), e);
        if (e) break;
        std::vector<std::uint8_t> body((head[3] << 8) | head[4]);
        asio::read(server, asio::buffer(body), e);
        if (e) break;
        if (head[0] == 22 && !spoiled)
          for (std::size_t at = 0; at + 4 <= body.size();) {
            std::size_t const len = (body[at + 1] << 16) | (body[at + 2] << 8) | body[at + 3];
            if (body[at] == 12 && at + 4 + len <= body.size()) {
              body[at + 4 + len - 1] ^= 0x01;
              spoiled = true;
            }
            at += 4 + len;
          }
        asio::write(client, asio::buffer(head), e);
        asio::write(client, asio::buffer(body), e);
        if (e) break;
      }
      client.shutdown(tcp::socket::shutdown_send, e);
      up.join();
    });
  }
  ~SignatureSpoiler() { thread.join(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(TelevisionTls, RefusesAHandshakeWhoseSignatureDoesNotMatchTheCertificate) {
  auto const pem = vz_console_doubles::self_signed("tv.local", -60, 86400);
  vz_console_doubles::TlsServer server(pem, pong, /*tls12_only=*/true);
  auto const result = [&] {
    SignatureSpoiler spoiler(server.port());
    return run(ping(tv::local_television_config(), spoiler.port()));
  }();
  EXPECT_NE(result.find("error: io: "), std::string::npos) << result;
  EXPECT_FALSE(server.handshake_ok);
}

TEST(TelevisionTls, TheClientConfigurationPresentsItsCertificate) {
  auto const server_pem = vz_console_doubles::self_signed("tv.local", -60, 86400);
  auto const client_pem = vz_console_doubles::self_signed("veradazud", -60, 86400);
  vz_console_doubles::TlsServer server(server_pem, pong, false, /*want_client_cert=*/true);
  auto config = tv::local_television_config_with_client_auth(client_pem.certificate, client_pem.key);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(run(ping(*config, server.port())), "pong");
  EXPECT_EQ(server.peer_certificate_subject, "/CN=veradazud");
}

TEST(TelevisionTls, ClientIdentityTextsWithoutBlocksAreRefused) {
  auto const pem = vz_console_doubles::self_signed("veradazud", -60, 86400);
  auto const other = vz_console_doubles::self_signed("other", -60, 86400);
  struct Case {
    char const* what;
    std::string certificate;
    std::string key;
    Kind kind;
    std::string text;  // the display text's start
  };
  std::vector<Case> const cases = {
      {"no certificate block", "just text", pem.key, Kind::MalformedReply, "malformed reply: client certificate is empty"},
      {"empty certificate", "", pem.key, Kind::MalformedReply, "malformed reply: client certificate is empty"},
      {"no key block", pem.certificate, "just text", Kind::MalformedReply, "malformed reply: client key is empty"},
      {"broken certificate block", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", pem.key,
       Kind::MalformedReply, "malformed reply: client certificate: "},
      {"broken key block", pem.certificate, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       Kind::MalformedReply, "malformed reply: client key: "},
      {"key of another certificate", pem.certificate, other.key, Kind::Refused, "device refused command: client auth: "},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const r = tv::local_television_config_with_client_auth(c.certificate, c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().display().substr(0, c.text.size()), c.text) << r.error().display();
  }
}

TEST(TelevisionReachability, AnyOpenPortWithinTheTimeOut) {
  asio::io_context io;
  tcp::acceptor open(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  tcp::acceptor closing(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto const open_port = open.local_endpoint().port();
  auto const closed_port = closing.local_endpoint().port();
  closing.close();
  struct Case {
    char const* what;
    std::string address;
    std::vector<std::uint16_t> ports;
    bool expected;
  };
  std::vector<Case> const cases = {
      {"only the second port listens", "127.0.0.1", {closed_port, open_port}, true},
      {"the open port alone", "127.0.0.1", {open_port}, true},
      {"closed port", "127.0.0.1", {closed_port}, false},
      {"no ports", "127.0.0.1", {}, false},
      {"host name", "localhost", {open_port}, false},
      {"empty address", "", {open_port}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(tv::reachable(c.address, c.ports, std::chrono::milliseconds(1500))), c.expected);
    EXPECT_LT(seconds_since(start), 1.5);
  }
}

}  // namespace
