// The tests' loopback ports: a fixture that takes several of them gets
// distinct ones, each still free to bind.

#include <gtest/gtest.h>

#include <set>

#include "local_ports.hpp"

TEST(LocalPorts, NoPortIsHandedOutTwiceInOneProcess) {
  // Far more probes than one test takes, so that the kernel's own repeats
  // (about one pair in ten thousand) would surely show among them.
  constexpr int N = 3000;
  std::set<std::uint16_t> seen;
  for (int i = 0; i < N; ++i) {
    auto const p = e2e::free_port();
    EXPECT_NE(p, 0);
    EXPECT_TRUE(seen.insert(p).second) << "port " << p << " handed out again after " << i << " others";
  }
  EXPECT_EQ(seen.size(), std::size_t{N});
  // What it hands out can be listened on.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  boost::asio::ip::tcp::endpoint const ep(boost::asio::ip::make_address("127.0.0.1"), e2e::free_port());
  a.open(ep.protocol());
  a.set_option(boost::asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  a.bind(ep, ec);
  EXPECT_FALSE(ec) << ec.message();
  a.listen();
  EXPECT_TRUE(e2e::accepts(ep.port()));
}
