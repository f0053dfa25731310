// fake_station: runs simulated client PCs against a station server.
//
//   fake_station --port 5001 --key KEY [--host 127.0.0.1] [--count 1]
//                [--interval-ms 1000] [--duration-s 10]
//
// Each station connects, pings at the given interval for the given time and
// prints one summary line at the end.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_station/fake_station.hpp"

namespace asio = boost::asio;

namespace {

struct Counts {
  std::atomic<std::uint64_t> ok{0}, failed{0}, connected{0};
};

asio::awaitable<void> station_life(asio::io_context& io, asio::ip::tcp::endpoint ep, fake_station::StationOptions o,
                                   std::chrono::steady_clock::time_point end, unsigned interval_ms, Counts& counts) {
  auto st = co_await fake_station::FakeStation::connect(io.get_executor(), ep, o);
  if (!st) {
    ++counts.failed;
    co_return;
  }
  ++counts.connected;
  asio::steady_timer t(io);
  while (std::chrono::steady_clock::now() < end && !(*st)->disconnected()) {
    auto r = co_await (*st)->ping();
    if (r && veradazud_server::models::server::response_ok(*r)) ++counts.ok;
    else ++counts.failed;
    t.expires_after(std::chrono::milliseconds(interval_ms));
    co_await t.async_wait(asio::use_awaitable);
  }
  (*st)->close();
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", key;
  unsigned port = 5001, count = 1, interval_ms = 1000, duration_s = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const a = argv[i], v = argv[i + 1];
    if (a == "--host") host = v;
    else if (a == "--port") port = static_cast<unsigned>(std::stoul(v));
    else if (a == "--key") key = v;
    else if (a == "--count") count = static_cast<unsigned>(std::stoul(v));
    else if (a == "--interval-ms") interval_ms = static_cast<unsigned>(std::stoul(v));
    else if (a == "--duration-s") duration_s = static_cast<unsigned>(std::stoul(v));
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  asio::io_context io;
  asio::ip::tcp::endpoint const ep(asio::ip::make_address(host), static_cast<std::uint16_t>(port));
  Counts counts;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(duration_s);
  for (unsigned i = 0; i < count; ++i) {
    fake_station::StationOptions o;
    o.key = key;
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    o.mac = mac;
    o.hostname = "fake-" + std::to_string(i);
    asio::co_spawn(io, station_life(io, ep, o, end, interval_ms, counts), asio::detached);
  }
  io.run();
  std::printf("stations=%llu pings_ok=%llu failures=%llu\n", static_cast<unsigned long long>(counts.connected.load()),
              static_cast<unsigned long long>(counts.ok.load()), static_cast<unsigned long long>(counts.failed.load()));
  return counts.failed.load() == 0 ? 0 : 1;
}
