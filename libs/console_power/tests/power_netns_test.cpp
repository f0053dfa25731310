// The power service's broadcasts on the machine's own interfaces, with the
// real broadcast look-ups and the protocols' own ports: the PlayStation
// search of a sweep and the magic packet of a TV wake. Each runs in a child
// process inside a private network namespace holding only the loopback
// interface and a veth pair the test makes, so nothing reaches a real
// network.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <boost/asio/ip/udp.hpp>

#include "netns_support.hpp"
#include "power_fixture.hpp"
#include "veradazud_console_net/discovery.hpp"

namespace {

using namespace power_test;
using vz_console_doubles::LanDouble;

enum : int {
  OK = vz_netns::OK,
  SETUP = vz_netns::SETUP,
  COMMAND = vz_netns::FIRST_TEST_CODE,
  FOUND,
  STORED,
  HEARD,
  PACKET,
};

// The cafe's LAN: the server at 10.77.0.1/29 with the devices' addresses on
// the same interface. The doubles listen on the broadcast address, so they
// hear only what is broadcast.
constexpr char BROADCAST[] = "10.77.0.7";

bool make_lan() {
  return std::system("ip link set lo up && ip link add d0 type veth peer name d1 && ip link set d1 up && "
                     "ip addr add 10.77.0.1/29 brd 10.77.0.7 dev d0 && ip addr add 10.77.0.2/29 dev d0 && "
                     "ip link set d0 up") == 0;
}

// The power test cafe, with the runtime's interface look-ups and device
// ports put back to the machine's own.
struct Cafe : PowerFixture {
  using PowerFixture::add_link;
  using PowerFixture::app_;
  using PowerFixture::events_;
  using PowerFixture::events_rows;
  using PowerFixture::id_;
  using PowerFixture::link;
  using PowerFixture::run;
  Cafe() {
    auto rt = cp::runtime();
    auto const real = cp::default_runtime(rt.executor);
    rt.ports.playstation = real.ports.playstation;
    rt.ports.wake_on_lan = real.ports.wake_on_lan;
    rt.ports.broadcast_for = real.ports.broadcast_for;
    rt.ports.broadcast_targets = real.ports.broadcast_targets;
    cp::install_runtime(rt);
  }
  void TestBody() override {}
};

int discovery_child() {
  if (int const rc = vz_netns::enter(); rc != OK) return rc;
  if (!make_lan()) return SETUP;
  // A PS5 in rest mode at 10.77.0.2 that nobody paired yet: only the
  // search sent to the broadcast address can find it.
  LanDouble ps(BROADCAST, "10.77.0.2", veradazud_console_net::discovery::PS5_PORT,
               [](std::string const& req) -> std::vector<std::string> {
                 if (req.rfind("SRCH", 0) != 0) return {};
                 return {"HTTP/1.1 620 Server Standby\r\nhost-id:PS5NEW\r\nhost-type:PS5\r\nhost-name:Den\r\n"
                         "system-version:07020001\r\n"};
               });
  int rc = OK;
  {
    Cafe cafe;
    auto found = cafe.run(cp::sweep(cafe.app_));
    if (!found) return COMMAND;
    if (found->size() != 1 || (*found)[0].host_id != "PS5NEW" || (*found)[0].ip_address != "10.77.0.2" ||
        (*found)[0].power_state != gen::ConsolePowerState::Standby || (*found)[0].console_id) {
      for (auto const& d : *found) std::fprintf(stderr, "found %s at %s\n", d.host_id.c_str(), d.ip_address.c_str());
      rc = FOUND;
    } else {
      // The window is offered it for pairing.
      auto const offered = cafe.events_->of(cp::EVENT_DISCOVERY);
      if (offered.size() != 1 || offered[0].dump().find("PS5NEW") == std::string::npos) rc = STORED;
    }
  }
  if (rc != OK) return rc;
  auto const heard = ps.heard();
  if (heard.size() != 1 || heard[0].rfind("SRCH", 0) != 0) return HEARD;
  return OK;
}

int wake_child() {
  if (int const rc = vz_netns::enter(); rc != OK) return rc;
  if (!make_lan()) return SETUP;
  // The TV at 10.77.0.5 is off: only the subnet's broadcast reaches it.
  LanDouble tv(BROADCAST, "10.77.0.2", 9, LanDouble::always({}));
  int rc = OK;
  {
    Cafe cafe;
    pq::PowerLinkInput in;
    in.protocol = gen::ConsolePowerProtocol::SamsungTv;
    in.host_id = "samsung";
    in.ip_address = "10.77.0.5";
    in.mac_address = "00:1A:2B:3C:4D:5E";
    cafe.add_link(gen::ConsolePowerRole::Display, in);
    auto woke = cafe.run(cp::wake_console_inner(cafe.app_, cafe.id_, "manual", false, false));
    if (!woke) {
      std::fprintf(stderr, "wake: %s\n", woke.error().c_str());
      rc = COMMAND;
    } else {
      auto const rows = cafe.events_rows();
      if (rows.size() != 1 || rows[0].kind != gen::ConsolePowerEventKind::Wake || !rows[0].success) rc = STORED;
    }
  }
  if (rc != OK) return rc;
  for (int tries = 0; tries < 1000 && tv.heard().size() < 3; ++tries) ::usleep(5000);
  ::usleep(100000);  // a fourth packet would have come by now
  auto const heard = tv.heard();
  if (heard.size() != 3) return HEARD;
  unsigned char const mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  for (auto const& p : heard) {
    if (p.size() != 102) return PACKET;
    for (int i = 0; i < 6; ++i)
      if (static_cast<unsigned char>(p[i]) != 0xFF) return PACKET;
    for (int r = 0; r < 16; ++r)
      for (int i = 0; i < 6; ++i)
        if (static_cast<unsigned char>(p[6 + 6 * r + i]) != mac[i]) return PACKET;
  }
  return OK;
}

TEST(PowerBroadcastsInANamespace, TheSweepOffersAPlayStationOnlyItsBroadcastSearchReached) {
  vz_netns::expect_child_ok(discovery_child);
}

TEST(PowerBroadcastsInANamespace, ATvWakeSendsItsMagicPacketThriceToItsSubnetsBroadcast) {
  vz_netns::expect_child_ok(wake_child);
}

}  // namespace
