// The benchmarks' simulated café: N stations bound to the server under test
// (connected with the link key, each answered one ping), run on threads named
// "sim-station" so that a benchmark can take their CPU time out of the
// server's, and kept connected until the object goes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fake_station/fake_station.hpp"
#include "support.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"

namespace bench_sim {

struct SimStations {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<fake_station::FakeStation>> list;

  // Every station reports client version 5.3.0 and keeps none of what it
  // receives (it still decodes every message: thousands of menus kept would
  // grow the process by gigabytes). Enough threads that the simulated
  // stations never hold a push back, as real ones each on its own PC.
  SimStations(int n, std::uint16_t port, std::string const& key, std::function<std::string(int)> const& mac_of) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([this] {
        pthread_setname_np(pthread_self(), "sim-station");
        io.run();
      });
    boost::asio::ip::tcp::endpoint const ep(boost::asio::ip::make_address("127.0.0.1"), port);
    list.resize(static_cast<std::size_t>(n));
    std::atomic<int> pending{n}, failures{0};
    for (int i = 0; i < n; ++i) {
      boost::asio::co_spawn(
          io,
          [&, i]() -> boost::asio::awaitable<void> {
            fake_station::StationOptions o;
            o.key = key;
            o.mac = mac_of(i);
            o.hostname = "bench-" + std::to_string(i);
            o.version = "5.3.0";
            o.keep_received = false;
            // Named locals first: g++ 12 mishandles temporaries inside a
            // co_await expression.
            auto connecting = fake_station::FakeStation::connect(io.get_executor(), ep, o);
            auto st = co_await std::move(connecting);
            if (st) {
              auto pinging = (*st)->ping(30s);
              auto first = co_await std::move(pinging);
              if (first && veradazud_server::models::server::response_ok(*first))
                list[static_cast<std::size_t>(i)] = *st;
              else
                ++failures;
            } else {
              ++failures;
            }
            --pending;
          },
          boost::asio::detached);
    }
    while (pending.load() > 0) std::this_thread::sleep_for(10ms);
    bench_support::check(failures.load() == 0, "connect the stations", std::to_string(failures.load()) + " failed");
  }
  SimStations(SimStations const&) = delete;
  SimStations& operator=(SimStations const&) = delete;
  ~SimStations() {
    using namespace std::chrono_literals;
    for (auto& s : list)
      if (s) s->close();
    std::this_thread::sleep_for(300ms);
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

}  // namespace bench_sim
