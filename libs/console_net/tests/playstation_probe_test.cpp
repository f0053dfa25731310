// Probing one PlayStation address, waking a console and re-probing stored
// links, against loopback doubles that answer as a PS4 or PS5 would.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "loopback_doubles.hpp"
#include "veradazud_console_net/discovery.hpp"

namespace {

namespace asio = boost::asio;
namespace ddp = veradazud_console_net::discovery;
using veradazud_console_net::error::Kind;
using vz_console_doubles::run;
using vz_console_doubles::seconds_since;
using vz_console_doubles::UdpDouble;

UdpDouble::Answer silent() {
  return [](std::string const&) { return std::vector<std::string>{}; };
}
UdpDouble::Answer answers(std::string reply) {
  return [reply](std::string const&) { return std::vector<std::string>{reply}; };
}

TEST(PlayStationProbe, InvalidAddressFailsAtOnceWithTheText) {
  auto const start = std::chrono::steady_clock::now();
  auto const r = run(ddp::probe("192.168.1.300", true, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidAddress);
  EXPECT_EQ(r.error().display(), "invalid address: 192.168.1.300");
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(PlayStationProbe, PreferringPs5FindsAPs4AfterThePs5Wait) {
  UdpDouble ps5(silent());
  UdpDouble ps4(answers("HTTP/1.1 620 Standby\r\nhost-id:P4\r\nhost-type:PS4\r\nhost-name:Den\r\n"));
  auto const start = std::chrono::steady_clock::now();
  auto const r = run(ddp::probe("127.0.0.1", true, 42, {ps4.port(), ps5.port()}));
  auto const took = seconds_since(start);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->host_id, "P4");
  EXPECT_EQ(r->host_type, ddp::PsHostType::Ps4);
  EXPECT_EQ(r->power_state, ddp::PowerState::Standby);
  EXPECT_EQ(r->discovered_at, 42);
  EXPECT_FALSE(r->console_id);
  EXPECT_GE(took, 1.15);
  ASSERT_EQ(ps5.received().size(), 1u);
  EXPECT_EQ(ps5.received()[0], "SRCH * HTTP/1.1\ndevice-discovery-protocol-version:00030010\n");
  ASSERT_EQ(ps4.received().size(), 1u);
  EXPECT_EQ(ps4.received()[0], "SRCH * HTTP/1.1\ndevice-discovery-protocol-version:00020020\n");
}

TEST(PlayStationProbe, StatusDecidesTheStateAndNoiseIsNoDevice) {
  struct Case {
    std::string reply;
    std::optional<ddp::PowerState> state;  // none: the probe ends NoReply
  };
  std::vector<Case> const cases = {
      {"HTTP/1.1 200 Ok\nhost-id:A\n", ddp::PowerState::Online},
      {"HTTP/1.1 620 Server Standby\nhost-id:A\n", ddp::PowerState::Standby},
      {"HTTP/1.1 200 Ok\nhost-id:A\nhost-name:\xff\xfe\n", ddp::PowerState::Online},
      {"HTTP/1.1 500 X\nhost-id:A\n", std::nullopt},
      {"", std::nullopt},
      {"HTTP/1.1 70000 X\nhost-id:A\n", std::nullopt},
      {"HTTP/1.1 200 Ok\nhost-name:no id\n", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.reply);
    // Both generations answer at once, so a reply that gives no device ends
    // the probe without a second wait.
    UdpDouble console(answers(c.reply));
    auto const r = run(ddp::probe("127.0.0.1", false, 0, {console.port(), console.port()}));
    if (c.state) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->power_state, *c.state);
      EXPECT_EQ(console.received().size(), 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, Kind::NoReply);
      EXPECT_EQ(console.received().size(), 2u);
    }
  }
}

TEST(PlayStationProbe, ASilentAddressFailsNoReplyAfterBothWaits) {
  UdpDouble nobody(silent());
  auto const start = std::chrono::steady_clock::now();
  auto const r = run(ddp::probe("127.0.0.1", true, 0, {nobody.port(), nobody.port()}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::NoReply);
  EXPECT_GE(seconds_since(start), 2.35);
  EXPECT_EQ(nobody.received().size(), 2u);
}

TEST(PlayStationSweep, AnEmptySubnetGivesNoDevicesAfterTheWindow) {
  UdpDouble nobody(silent());
  auto const start = std::chrono::steady_clock::now();
  auto const found = run(ddp::sweep(asio::ip::make_address_v4("127.0.0.1"), 0, nobody.port(), nobody.port()));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  EXPECT_GE(seconds_since(start), 1.45);
  EXPECT_EQ(nobody.received().size(), 2u);
}

TEST(PlayStationWake, SendsOneWakeupWithTheIdentityThenTheVersion) {
  struct Case {
    bool ps5;
    char const* version;
  };
  for (auto const& c : std::vector<Case>{{true, "00030010"}, {false, "00020020"}}) {
    SCOPED_TRACE(c.version);
    UdpDouble console(silent());
    UdpDouble other(silent());
    ddp::Ports ports = c.ps5 ? ddp::Ports{other.port(), console.port()} : ddp::Ports{console.port(), other.port()};
    auto const r = run(ddp::wake(asio::ip::make_address_v4("127.0.0.1"), "cred-123", c.ps5, ports));
    ASSERT_TRUE(r);
    for (int i = 0; i < 100 && console.received().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(console.received().size(), 1u);
    EXPECT_EQ(console.received()[0], std::string("WAKEUP * HTTP/1.1\nclient-type:vr\nauth-type:R\nmodel:m\napp-type:r\n"
                                                 "user-credential:cred-123\ndevice-discovery-protocol-version:") +
                                         c.version + "\n");
    EXPECT_TRUE(other.received().empty());
  }
}

TEST(PlayStationReprobe, YieldsOnlyFoundDevicesInFinishOrder) {
  struct Case {
    char const* what;
    std::vector<std::pair<std::string, int>> targets;  // address, delay in ms (negative: nothing found)
    std::vector<std::string> expected;
  };
  std::vector<Case> const cases = {
      {"nothing, A, nothing", {{"n1", -1}, {"A", 5}, {"n2", -1}}, {"A"}},
      {"no pairs", {}, {}},
      {"finish order, not pair order", {{"slow", 80}, {"fast", 5}}, {"fast", "slow"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ddp::ReprobeTarget> targets;
    std::map<std::string, int> delay;
    for (auto const& [a, d] : c.targets) {
      targets.push_back({a, std::nullopt});
      delay[a] = d;
    }
    std::vector<std::string> got;
    ddp::ReprobeFn fake = [&delay](ddp::ReprobeTarget const& t) -> asio::awaitable<std::optional<ddp::PsDiscoveredDevice>> {
      auto const d = delay.at(t.first);
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(d < 0 ? 1 : d));
      co_await timer.async_wait(asio::use_awaitable);
      if (d < 0) co_return std::nullopt;
      ddp::PsDiscoveredDevice dev;
      dev.host_id = t.first;
      co_return dev;
    };
    run(ddp::reprobe(targets, fake, [&got](ddp::PsDiscoveredDevice d) { got.push_back(d.host_id); }));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(PlayStationReprobe, NoMoreThanSixteenProbesInFlight) {
  std::vector<ddp::ReprobeTarget> targets;
  for (int i = 0; i < 40; ++i) targets.push_back({std::to_string(i), ddp::PsHostType::Ps4});
  int in_flight = 0, most = 0, found = 0;
  ddp::ReprobeFn fake = [&](ddp::ReprobeTarget const& t) -> asio::awaitable<std::optional<ddp::PsDiscoveredDevice>> {
    most = std::max(most, ++in_flight);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
    --in_flight;
    ddp::PsDiscoveredDevice dev;
    dev.host_id = t.first;
    co_return dev;
  };
  run(ddp::reprobe(targets, fake, [&found](ddp::PsDiscoveredDevice) { ++found; }));
  EXPECT_EQ(found, 40);
  EXPECT_EQ(most, 16);
}

}  // namespace
