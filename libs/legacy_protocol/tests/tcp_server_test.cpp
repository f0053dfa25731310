// The TCP listener of older stations on loopback: admission by the first
// record, the handler calls of a registered connection (all under its
// registered MAC), replacement by a newer connection, the login deadline,
// the connection cap and the outgoing queue.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "legacy_test_support.hpp"
#include "veradazud_legacy_protocol/server.hpp"

namespace {

using namespace legacy_test;
namespace srv = lp::server;
namespace cs = veradazud_types::types::client_server;

struct Fixture {
  IoThread io;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::optional<srv::LegacyServerHandle> server;

  explicit Fixture(srv::LegacyServerConfig config = base_config()) {
    auto started = srv::LegacyServer::start(io.ex(), std::move(config), handler);
    EXPECT_TRUE(started) << (started ? "" : started.error().display());
    if (started) server.emplace(std::move(*started));
  }
  ~Fixture() {
    if (server) asio::co_spawn(io.io, server->shutdown(), asio::use_future).get();
  }
  static srv::LegacyServerConfig base_config() {
    srv::LegacyServerConfig c;
    c.key = "K3Y";
    c.bind = {asio::ip::make_address_v4("127.0.0.1"), 0};
    return c;
  }
  std::uint16_t port() const { return server->local_address().port; }
  int connect() const { return tcp_connect(port()); }

  // Connects and sends a login request for `mac`; waits for its two calls.
  int login(std::string const& mac, std::size_t events_before = 0) {
    int const fd = connect();
    auto r = record(0, mac);
    r.info.host = "PC-07";
    r.info.user = "ayse";
    r.info.password = "pw";
    r.info.version = "3.1";
    EXPECT_TRUE(send_all(fd, encoded(r)));
    handler->wait_for(events_before + 2);
    return fd;
  }
};

TEST(LegacyTcpServer, FirstRecordThatIsNoLoginRequestWithMacIsClosedUnheard) {
  Fixture f;
  struct Case {
    char const* what;
    lp::wire::ClientData first;
  };
  auto wrong_key = record(0, "aa:bb");
  wrong_key.key = "other";
  for (auto const& c : {Case{"end of session first", record(2, "aa:bb")}, Case{"login without MAC", record(0, "")},
                        Case{"login with another key", wrong_key}}) {
    int const fd = f.connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, encoded(c.first)));
    EXPECT_TRUE(closed_by_server(fd)) << c.what;
    ::close(fd);
  }
  EXPECT_TRUE(f.handler->events().empty());
}

TEST(LegacyTcpServer, RegisteredConnectionSpeaksOnlyForItsOwnMac) {
  Fixture f;
  int const fd = f.login("aa:bb:cc:00:00:01");
  auto events = f.handler->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "connect");
  EXPECT_EQ(events[0].info.mac, "aa:bb:cc:00:00:01");
  EXPECT_EQ(events[0].info.host, "PC-07");
  EXPECT_EQ(events[0].info.user, "ayse");
  EXPECT_EQ(events[0].info.version, "3.1");
  EXPECT_EQ(events[0].info.addr.ip.to_string(), "127.0.0.1");
  EXPECT_EQ(events[1].kind, "command");
  EXPECT_EQ(*events[1].command, lp::bridge::Command(cs::command::LoginRequest{cs::LoginRequestData{"ayse", "pw"}}));

  // A status record naming another station still reports for this one.
  auto status = record(6, "ff:ff:ff:ff:ff:ff");
  status.info.host = "PC-07";
  status.info.used_time = 300;
  status.info.remain_time = 900;
  status.info.status = 1;
  ASSERT_TRUE(send_all(fd, encoded(status)));
  // An undecodable frame is skipped and the stream stays in step.
  auto unknown = encoded(record(6, "aa:bb:cc:00:00:01"));
  unknown[11] = 59;
  ASSERT_TRUE(send_all(fd, unknown));
  ASSERT_TRUE(send_all(fd, encoded(record(5, "ff:ff:ff:ff:ff:ff"))));
  auto add = record(16, "ff:ff:ff:ff:ff:ff");
  add.info.remain_time = 600;
  ASSERT_TRUE(send_all(fd, encoded(add)));
  events = f.handler->wait_for(5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].kind, "ping");
  EXPECT_EQ(events[2].ping.mac, "aa:bb:cc:00:00:01");
  EXPECT_EQ(events[2].ping.host, "PC-07");
  EXPECT_EQ(events[2].ping.ip, "127.0.0.1");
  EXPECT_EQ(events[2].ping.used_time, 300);
  EXPECT_EQ(events[2].ping.remain_time, 900);
  EXPECT_EQ(events[2].ping.status, 1);
  EXPECT_EQ(events[3].kind, "unsupported");
  EXPECT_EQ(events[3].mac, "aa:bb:cc:00:00:01");
  EXPECT_EQ(events[3].byte, 5);
  EXPECT_EQ(events[4].kind, "command");
  EXPECT_EQ(events[4].mac, "aa:bb:cc:00:00:01");
  EXPECT_EQ(*events[4].command, lp::bridge::Command(cs::command::AddTime{10}));

  // A wrong key after registration closes the connection and ends the station.
  auto bad = record(6, "aa:bb:cc:00:00:01");
  bad.key = "nope";
  ASSERT_TRUE(send_all(fd, encoded(bad)));
  EXPECT_TRUE(closed_by_server(fd));
  events = f.handler->wait_for(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[5].kind, "disconnect");
  EXPECT_EQ(events[5].mac, "aa:bb:cc:00:00:01");
  ::close(fd);
}

TEST(LegacyTcpServer, RefusedStationIsClosedWithoutDisconnect) {
  Fixture f;
  f.handler->accept = false;
  int const fd = f.connect();
  ASSERT_TRUE(send_all(fd, encoded(record(0, "aa:01"))));
  EXPECT_TRUE(closed_by_server(fd));
  ::close(fd);
  EXPECT_EQ(f.handler->kinds(), std::vector<std::string>{"connect"});
  EXPECT_FALSE(f.server->connections->contains("aa:01"));
}

TEST(LegacyTcpServer, NewerConnectionOfTheSameMacTakesOver) {
  Fixture f;
  int const first = f.login("aa:02");
  int const second = f.login("aa:02", 2);
  EXPECT_TRUE(closed_by_server(first));  // kicked
  ::close(first);
  // The first connection's teardown leaves the station to the second.
  ASSERT_TRUE(send_all(second, encoded(record(6, "aa:02"))));
  auto events = f.handler->wait_for(5);
  EXPECT_EQ(f.handler->kinds(), (std::vector<std::string>{"connect", "command", "connect", "command", "ping"}));
  EXPECT_TRUE(f.server->connections->contains("aa:02"));
  ::close(second);
  events = f.handler->wait_for(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[5].kind, "disconnect");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.handler->events().size(), 6u);
  EXPECT_FALSE(f.server->connections->contains("aa:02"));
}

TEST(LegacyTcpServer, SilentConnectionIsClosedAtTheLoginDeadline) {
  auto config = Fixture::base_config();
  config.login_timeout = 300ms;
  Fixture f(config);
  int const silent = f.connect();
  int const registered = f.login("aa:03");
  auto const t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_by_server(silent, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  ::close(silent);
  // A registered connection is not bound by the deadline.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(send_all(registered, encoded(record(6, "aa:03"))));
  EXPECT_EQ(f.handler->wait_for(3).size(), 3u);
  EXPECT_FALSE(closed_by_server(registered, 100ms));
  EXPECT_EQ(f.handler->kinds(), (std::vector<std::string>{"connect", "command", "ping"}));
  ::close(registered);
}

TEST(LegacyTcpServer, ConnectionsBeyondTheCapAreClosedUntilOneEnds) {
  auto config = Fixture::base_config();
  config.max_connections = 2;
  Fixture f(config);
  int const a = f.login("aa:10");
  int const b = f.login("aa:11", 2);
  int const over = f.connect();
  EXPECT_TRUE(closed_by_server(over));
  ::close(over);
  ::close(a);
  f.handler->wait_for(5);  // a's disconnect
  for (int i = 0; i < 100 && f.server->active->load() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.server->active->load(), 1u);
  int const again = f.login("aa:12", 5);
  EXPECT_EQ(f.handler->events().size(), 7u);
  EXPECT_FALSE(closed_by_server(again, 100ms));
  ::close(again);
  ::close(b);
}

TEST(LegacyTcpServer, QueuedRecordsAreWrittenToTheStationInOrder) {
  Fixture f;
  int const fd = f.login("aa:20");
  using Q = srv::ConnectionTable::Queued;
  auto first = record(7, "aa:20");
  first.info.message = "birinci";
  auto second = record(17, "aa:20");
  second.info.data = {1};
  EXPECT_EQ(f.server->connections->queue("aa:20", first), Q::Yes);
  EXPECT_EQ(f.server->connections->queue("aa:20", second), Q::Yes);
  EXPECT_EQ(f.server->connections->queue("aa:99", first), Q::NotConnected);
  auto const bytes = read_n(fd, 2 * 1267);
  ASSERT_EQ(bytes.size(), 2u * 1267);
  auto const one = lp::wire::ClientData::decode(std::span(bytes).first(1267), lp::wire::CodePage::Windows1254);
  auto const two = lp::wire::ClientData::decode(std::span(bytes).subspan(1267), lp::wire::CodePage::Windows1254);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->info.message, "birinci");
  EXPECT_EQ(two->command.byte, 17);
  EXPECT_EQ(two->info.data[0], 1);
  ::close(fd);
  f.handler->wait_for(3);
  EXPECT_EQ(f.server->connections->queue("aa:20", first), Q::NotConnected);
}

}  // namespace

namespace {

TEST(LegacyTcpServer, ShutdownStopsAcceptingButOpenConnectionsRunOn) {
  Fixture f;
  int const fd = f.login("aa:30");
  auto const port = f.port();
  asio::co_spawn(f.io.io, f.server->shutdown(), asio::use_future).get();
  EXPECT_LT(tcp_connect(port), 0);
  ASSERT_TRUE(send_all(fd, encoded(record(6, "aa:30"))));
  EXPECT_EQ(f.handler->wait_for(3).size(), 3u);
  EXPECT_EQ(f.handler->kinds().back(), "ping");
  ::close(fd);
  EXPECT_EQ(f.handler->wait_for(4).back().kind, "disconnect");
}

}  // namespace
