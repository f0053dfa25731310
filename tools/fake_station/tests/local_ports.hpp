#pragma once
// Loopback ports for the end-to-end tests that bind listeners of their own.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace e2e {

// A port that was free on 127.0.0.1 a moment ago (the probe releases it),
// and never one this process was given before: the kernel may hand the
// same free port to two probes in a row, and two listeners of one test set
// on one port would take each other's connections (the second fails to
// bind while the first answers in its place).
inline std::uint16_t free_port() {
  static std::mutex m;
  static std::set<std::uint16_t> given;
  std::lock_guard lk(m);
  for (int tries = 0; tries < 100'000; ++tries) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto const port = a.local_endpoint().port();
    if (given.insert(port).second) return port;
  }
  std::fputs("free_port: no loopback port left that this process was not given before\n", stderr);
  std::abort();
}

// Whether something accepts TCP connections on 127.0.0.1 at `port` now.
inline bool accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

}  // namespace e2e
