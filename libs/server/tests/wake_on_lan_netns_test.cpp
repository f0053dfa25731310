// The magic packet to the real limited broadcast address, sent inside a
// private network namespace that holds only the loopback interface, so
// nothing reaches a real network.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "veradazud_server/models/server/station_server.hpp"

namespace srv = veradazud_server::models::server;
namespace asio = boost::asio;

namespace {

// Exit codes of the child.
enum : int { OK = 0, NO_NAMESPACE = 10, FOREIGN_INTERFACE = 11, SETUP = 12, SEND = 13, RECEIVE = 14, CONTENT = 15 };

bool only_loopback() {
  auto* list = ::if_nameindex();
  if (list == nullptr) return false;
  bool ok = true;
  for (auto* i = list; i->if_index != 0; ++i)
    if (std::strcmp(i->if_name, "lo") != 0) ok = false;
  ::if_freenameindex(list);
  return ok;
}

int child() {
  if (::unshare(CLONE_NEWNET) != 0) return NO_NAMESPACE;
  if (!only_loopback()) return FOREIGN_INTERFACE;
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

TEST(WakeOnLanBroadcast, ReachesPorts9And7OfTheLimitedBroadcastAddress) {
  pid_t const pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(child());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  int const code = WEXITSTATUS(status);
  if (code == NO_NAMESPACE) GTEST_SKIP() << "no permission to create a network namespace";
  EXPECT_EQ(code, OK);
}
