// The magic packet to the real limited broadcast address, sent inside a
// private network namespace that holds only the loopback interface, so
// nothing reaches a real network.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "netns_support.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"

namespace srv = veradazud_server::models::server;
namespace asio = boost::asio;

namespace {

// Exit codes of the child.
enum : int { OK = vz_netns::OK, SETUP = vz_netns::SETUP, SEND = vz_netns::FIRST_TEST_CODE, RECEIVE, CONTENT };

int child() {
  if (int const rc = vz_netns::enter(); rc != OK) return rc;
  if (std::system("ip link set lo up && ip route add broadcast 255.255.255.255 dev lo table local src 127.0.0.1") != 0)
    return SETUP;
  asio::io_context io;
  asio::ip::udp::socket p9(io, {asio::ip::address_v4::any(), 9});
  asio::ip::udp::socket p7(io, {asio::ip::address_v4::any(), 7});
  if (!srv::send_wol_packet_to("00:1A:2B:3C:4D:5E")) return SEND;
  for (auto* s : {&p9, &p7}) {
    s->non_blocking(true);
    std::array<std::uint8_t, 200> buf{};
    std::size_t n = 0;
    boost::system::error_code ec;
    for (int tries = 0; tries < 200; ++tries) {
      n = s->receive(asio::buffer(buf), 0, ec);
      if (ec != asio::error::would_block) break;
      ::usleep(5000);
    }
    if (ec) return RECEIVE;
    if (n != 102 || buf[0] != 0xFF || buf[6] != 0x00 || buf[7] != 0x1A || buf[101] != 0x5E) return CONTENT;
  }
  return OK;
}

}  // namespace

TEST(WakeOnLanBroadcast, ReachesPorts9And7OfTheLimitedBroadcastAddress) { vz_netns::expect_child_ok(child); }
