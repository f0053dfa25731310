// The cheat-detection workers of one server object: started once however
// often the start is asked, and without the application state each pass
// fails with its line and the worker sleeps on.

#include "veradazud_server/models/cheat_detection/workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

namespace srv = veradazud_server::models::server;
namespace cheat = veradazud_server::models::cheat_detection;
using namespace std::chrono_literals;

bool eventually(std::function<bool()> const& pred) {
  auto const end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(CheatWorkers, AServerGetsOnePairOfWorkersAndWithoutStateEachPassFailsWithItsLine) {
  std::mutex m;
  std::vector<std::string> lines;
  srv::set_console_tap([&](bool err, std::string const& l) {
    std::lock_guard lk(m);
    if (err) lines.push_back(l);
  });
  auto count = [&](std::string const& needle) {
    std::lock_guard lk(m);
    return std::count_if(lines.begin(), lines.end(), [&](auto const& l) { return l == needle; });
  };
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto clock = std::make_shared<veradazud_server::models::ManualWorkerClock>();
  auto server = srv::Server::new_shared();

  cheat::start_cheat_workers(server, io.get_executor(), clock);
  cheat::start_cheat_workers(server, io.get_executor(), clock);
  auto asleep = [&](std::vector<std::chrono::seconds> want) {
    return eventually([&] {
      auto d = clock->deadlines();
      std::sort(d.begin(), d.end());
      return d == want;
    });
  };
  // The sweep ran at once and failed; the persister waits for its first minute.
  EXPECT_TRUE(asleep({60s, 86400s}));
  EXPECT_EQ(clock->sleeps_begun(), 2u);
  EXPECT_EQ(count("[vac] sweep failed: AppState not initialised"), 1);
  EXPECT_EQ(count("[tamper] persist error: AppState not initialised"), 0);

  clock->advance(60s);
  EXPECT_TRUE(asleep({120s, 86400s}));
  EXPECT_EQ(count("[tamper] persist error: AppState not initialised"), 1);

  // Another server object gets workers of its own.
  auto other = srv::Server::new_shared();
  cheat::start_cheat_workers(other, io.get_executor(), clock);
  EXPECT_TRUE(asleep({120s, 120s, 86400s, 86460s}));
  EXPECT_EQ(count("[vac] sweep failed: AppState not initialised"), 2);

  guard.reset();
  io.stop();
  runner.join();
  srv::set_console_tap({});
}

}  // namespace
