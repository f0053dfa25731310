// The discovery sweeps against peers on loopback that answer as a
// PlayStation, an Xbox and an SSDP device would: each console is listed once
// however often it answers, and the inventory merges what the sources saw of
// one address, tags in first-seen order.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/inventory.hpp"
#include "veradazud_console_net/xbox.hpp"
#include "loopback_doubles.hpp"

namespace asio = boost::asio;
using asio::ip::udp;
namespace ddp = veradazud_console_net::discovery;
namespace xbox = veradazud_console_net::xbox;
namespace inv = veradazud_console_net::inventory;

namespace {

using vz_console_doubles::run;
struct Peer : vz_console_doubles::UdpDouble {
  explicit Peer(std::vector<std::string> answers) : UdpDouble(twice(std::move(answers))) {}
};

std::string xbox_reply(std::string const& name, std::string const& id) {
  xbox::Bytes p{0, 0, 0, 0, 0, 1};
  for (auto const* t : {&name, &id}) {
    p.push_back(0);
    p.push_back(static_cast<std::uint8_t>(t->size()));
    p.insert(p.end(), t->begin(), t->end());
    p.push_back(0);
  }
  p.insert(p.end(), {0, 0, 0, 0});
  auto const frame = xbox::build_simple(xbox::DISCOVERY_RESPONSE, 2, p);
  return std::string(frame.begin(), frame.end());
}

TEST(LoopbackSweep, PlayStationListedOnceFromBothSearches) {
  Peer ps({"HTTP/1.1 200 Ok\r\nhost-id:PS-1\r\nhost-name:Corner\r\nrunning-app-name:Game\r\n", "garbage"});
  auto const lo = asio::ip::make_address_v4("127.0.0.1");
  auto found = run(ddp::sweep(lo, 99, ps.port(), ps.port()));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].host_id, "PS-1");
  EXPECT_EQ((*found)[0].host_name, "Corner");
  EXPECT_EQ((*found)[0].running_app_name, "Game");
  EXPECT_EQ((*found)[0].discovered_at, 99);
  EXPECT_EQ(ps.received().size(), 2u);
}

TEST(LoopbackSweep, XboxOnceAndRequestsIgnored) {
  auto const echoed = xbox::discovery_request();
  Peer xb({std::string(echoed.begin(), echoed.end()), xbox_reply("Den", "U-1")});
  auto found = run(xbox::sweep(asio::ip::make_address_v4("127.0.0.1"), xb.port()));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "Den");
  EXPECT_EQ((*found)[0].ip_address, "127.0.0.1");
  ASSERT_EQ(xb.received().size(), 1u);
  EXPECT_EQ(xb.received()[0], std::string(echoed.begin(), echoed.end()));
}

TEST(LoopbackSweep, InventoryMergesSourcesByAddress) {
  Peer ps({"HTTP/1.1 620 Standby\nhost-id:PS-9\nhost-name:Lounge\nsystem-version:9.0\n"});
  Peer xb({});
  Peer ssdp({"HTTP/1.1 200 OK\r\nSERVER: TV/1.0\r\n\r\n"});
  inv::Endpoints ep;
  ep.ps4_port = ps.port();
  ep.ps5_port = ps.port();
  ep.xbox_port = xb.port();
  ep.ssdp_group = asio::ip::make_address_v4("127.0.0.1");
  ep.ssdp_port = ssdp.port();
  ep.ssdp_listen = std::chrono::milliseconds(400);
  ep.arp_settle = std::chrono::milliseconds(10);
  ep.probe_port = xb.port();
  asio::thread_pool blocking(1);
  veradazud_console_net::net::BroadcastTarget t{asio::ip::make_address_v4("127.0.0.2"),
                                                asio::ip::make_address_v4("127.0.0.1"), 30};
  auto devices = run(inv::discover_targets({t}, blocking.get_executor(), 5, ep));
  ASSERT_EQ(devices.size(), 1u);
  auto const& d = devices[0];
  EXPECT_EQ(d.ip_address, "127.0.0.1");
  EXPECT_EQ(d.found_via, (std::vector<std::string>{"playstation", "upnp", "dial"}));
  EXPECT_EQ(d.host_id, "PS-9");
  EXPECT_EQ(d.display_name, "Lounge");
  EXPECT_EQ(d.power_state, "Standby");
  EXPECT_EQ(d.server, "TV/1.0");
  ASSERT_EQ(ssdp.received().size(), 2u);
  EXPECT_NE(ssdp.received()[1].find("ST: urn:dial-multiscreen-org:service:dial:1\r\n"), std::string::npos);
  // Consoles keep their own discovery: no survey, classed by tag.
  run(inv::fingerprint_all(devices));
  EXPECT_FALSE(devices[0].fingerprint);
  EXPECT_EQ(devices[0].device_class, inv::DeviceClass::PlayStation);
  blocking.join();
}

}  // namespace
