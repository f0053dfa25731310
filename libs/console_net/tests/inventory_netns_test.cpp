// The LAN inventory over a private network namespace holding a
// PlayStation, an Xbox and an SSDP responder as doubles on addresses of
// their own, and a neighbour-table row: each device is listed once, with
// its sources in first-seen order and its class.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "loopback_doubles.hpp"
#include "netns_support.hpp"
#include "veradazud_console_net/inventory.hpp"
#include "veradazud_console_net/xbox.hpp"

namespace {

namespace asio = boost::asio;
namespace inv = veradazud_console_net::inventory;
namespace xbox = veradazud_console_net::xbox;
using asio::ip::udp;
using vz_console_doubles::LanDouble;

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

enum : int { OK = vz_netns::OK, SETUP = vz_netns::SETUP, COUNT = vz_netns::FIRST_TEST_CODE, DEVICE };

int inventory_child() {
  if (int const rc = vz_netns::enter(); rc != OK) return rc;
  if (std::system("ip link set lo up && ip link add d0 type veth peer name d1 && ip link set d1 up && "
                  "ip addr add 10.77.0.1/29 brd 10.77.0.7 dev d0 && ip addr add 10.77.0.2/29 dev d0 && "
                  "ip addr add 10.77.0.3/29 dev d0 && ip addr add 10.77.0.4/29 dev d0 && "
                  "ip addr add 10.77.0.6/29 dev d0 && ip link set d0 up && "
                  "ip neigh add 10.77.0.5 lladdr 02:00:00:aa:bb:cc dev d0 nud permanent") != 0)
    return SETUP;
  // The PlayStation answers both searches (and twice each).
  LanDouble ps("0.0.0.0", "10.77.0.2", 40987,
               LanDouble::always({"HTTP/1.1 200 Ok\r\nhost-id:PS-1\r\nhost-name:Corner\r\n",
                                  "HTTP/1.1 200 Ok\r\nhost-id:PS-1\r\nhost-name:Corner\r\n"}));
  LanDouble xb("0.0.0.0", "10.77.0.3", 45050, LanDouble::always({xbox_reply("Den", "U-1")}));
  LanDouble router("0.0.0.0", "10.77.0.4", 41900,
                   LanDouble::always({"HTTP/1.1 200 OK\r\nSERVER: Linux miniupnpd/2.0\r\n\r\n"}));
  inv::Endpoints ep;
  ep.ps4_port = 40987;
  ep.ps5_port = 40987;
  ep.xbox_port = 45050;
  ep.ssdp_group = asio::ip::make_address_v4("10.77.0.4");
  ep.ssdp_port = 41900;
  ep.ssdp_listen = std::chrono::milliseconds(400);
  ep.arp_settle = std::chrono::milliseconds(50);
  ep.probe_port = 49;
  asio::thread_pool blocking(1);
  // A small subnet whose every other address is the host's own, so the
  // sweep's probes leave no half-resolved neighbour rows behind.
  veradazud_console_net::net::BroadcastTarget const t{asio::ip::make_address_v4("10.77.0.1"),
                                                      asio::ip::make_address_v4("10.77.0.7"), 29};
  auto devices = vz_console_doubles::run(inv::discover_targets({t}, blocking.get_executor(), 5, ep));
  vz_console_doubles::run(inv::fingerprint_all(devices));
  blocking.join();
  struct Expected {
    char const* ip;
    std::vector<std::string> via;
    inv::DeviceClass device_class;
  };
  std::vector<Expected> const expected = {
      {"10.77.0.2", {"playstation"}, inv::DeviceClass::PlayStation},
      {"10.77.0.3", {"xbox"}, inv::DeviceClass::Xbox},
      {"10.77.0.4", {"upnp", "dial"}, inv::DeviceClass::NetworkGear},
      {"10.77.0.5", {"arp"}, inv::DeviceClass::GuestDevice},
  };
  if (devices.size() != expected.size()) {
    for (auto const& d : devices) std::fprintf(stderr, "device %s\n", d.ip_address.c_str());
    return COUNT;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto const& d = devices[i];
    if (d.ip_address != expected[i].ip || d.found_via != expected[i].via || d.device_class != expected[i].device_class) {
      std::fprintf(stderr, "device %s via %zu class %d\n", d.ip_address.c_str(), d.found_via.size(),
                   static_cast<int>(d.device_class));
      return DEVICE;
    }
  }
  return OK;
}

TEST(InventoryInANamespace, EachDeviceOnceWithItsSourcesAndClass) { vz_netns::expect_child_ok(inventory_child); }

}  // namespace
