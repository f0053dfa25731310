// The network self-check against real listeners on loopback: a listener up
// passes, one down fails with the system's text on loopback and warns on the
// LAN address, and the report's shape and overall verdict.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "veradazud_server/models/network_check.hpp"

namespace nc = veradazud_server::models::network_check;
namespace asio = boost::asio;

namespace {

struct Io {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~Io() {
    io.stop();
    t.join();
  }
};

// A port that nothing listens on: bound and closed again.
std::uint16_t closed_port(asio::io_context& io) {
  asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

TEST(NetworkCheck, ListenersUpAndDownOnLoopbackAndLan) {
  Io io;
  asio::ip::tcp::acceptor up(io.io, {asio::ip::address_v4::loopback(), 0});
  auto const up_port = up.local_endpoint().port();
  auto const down_port = closed_port(io.io);
  std::vector<nc::ProbedPort> ports{{"tcpCommand", up_port}, {"fileTransfer", down_port}, {"remoteManagement", up_port}};

  // "127.0.0.1" stands for the LAN address: the probes behave alike.
  auto const r = asio::co_spawn(io.io, nc::run_check_for({"127.0.0.1", "10.0.0.9"}, ports), asio::use_future).get();
  auto const j = nc::report_json(r);
  std::vector<std::string> ids, statuses;
  for (auto const& i : j["items"]) {
    ids.push_back(i["id"]);
    statuses.push_back(i["status"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"lanAddress", "loopback.tcpCommand", "loopback.fileTransfer",
                                           "loopback.remoteManagement", "lan.tcpCommand", "lan.fileTransfer",
                                           "lan.remoteManagement", "firewallRule"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"pass", "pass", "fail", "pass", "pass", "warn", "pass", "skipped"}));
  EXPECT_EQ(j["items"][0]["detail"], "127.0.0.1, 10.0.0.9");
  EXPECT_FALSE(j["items"][2]["detail"].get<std::string>().empty());
  EXPECT_EQ(j["items"][1]["protocol"], "tcp");
  EXPECT_EQ(j["items"][1]["port"], up_port);
  EXPECT_EQ(j["overall"], "fail");
  EXPECT_EQ(j["canAutoFix"], false);
  EXPECT_EQ(j["platform"], "linux");

  // No LAN address: one failing address item, no "lan." probes.
  std::vector<nc::ProbedPort> all_up{{"tcpCommand", up_port}, {"fileTransfer", up_port}, {"remoteManagement", up_port}};
  auto const none = asio::co_spawn(io.io, nc::run_check_for({}, all_up), asio::use_future).get();
  ASSERT_EQ(none.items.size(), 5u);
  EXPECT_EQ(none.items[0].status, nc::CheckStatus::Fail);
  EXPECT_EQ(none.overall, nc::CheckStatus::Fail);
}

TEST(NetworkCheck, WorstStatusIgnoresSkippedItems) {
  using S = nc::CheckStatus;
  auto items = [](std::initializer_list<S> s) {
    std::vector<nc::CheckItem> v;
    for (auto x : s) v.push_back({"x", x, std::nullopt, std::nullopt, std::nullopt});
    return v;
  };
  EXPECT_EQ(nc::worst_status(items({S::Pass, S::Skipped})), S::Pass);
  EXPECT_EQ(nc::worst_status(items({S::Pass, S::Warn, S::Skipped})), S::Warn);
  EXPECT_EQ(nc::worst_status(items({S::Warn, S::Fail})), S::Fail);
  EXPECT_EQ(nc::firewall_fix_result()["detail"], "unsupported_platform");
}

}  // namespace
