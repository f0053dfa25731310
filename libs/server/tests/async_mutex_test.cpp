#include "veradazud_server/sync/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using veradazud_server::sync::AsyncMutex;
using veradazud_server::sync::AsyncRwLock;

TEST(AsyncMutex, ManyTasksOnManyThreadsNeverOverlap) {
  asio::thread_pool pool(4);
  AsyncMutex<int> m(0);
  std::atomic<int> inside{0}, max_inside{0};
  constexpr int TASKS = 64;
  std::promise<void> all_done;
  std::atomic<int> done{0};
  for (int i = 0; i < TASKS; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          for (int k = 0; k < 20; ++k) {
            auto g = co_await m.lock();
            int const now = ++inside;
            int prev = max_inside.load();
            while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
            }
            ++*g;
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(10));
            co_await t.async_wait(asio::use_awaitable);  // hold the lock across a suspension
            --inside;
          }
          if (++done == TASKS) all_done.set_value();
        },
        asio::detached);
  }
  all_done.get_future().wait();
  pool.join();
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_EQ(*m.lock_blocking(), TASKS * 20);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndAfterRelease) {
  AsyncMutex<std::string> m("x");
  {
    auto g = m.lock_blocking();
    EXPECT_FALSE(m.try_lock());
    *g = "y";
  }
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, "y");
}

TEST(AsyncRwLock, ReadersShareAndAWriterWaitsForThem) {
  asio::io_context io;
  AsyncRwLock<int> lock(1);
  std::vector<std::string> order;
  auto r1 = lock.read_blocking();
  auto r2 = lock.read_blocking();  // a second reader is not blocked by the first
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto w = co_await lock.write();
        order.push_back("writer");
        *w = 2;
      },
      asio::detached);
  io.run_for(std::chrono::milliseconds(20));
  io.restart();
  EXPECT_TRUE(order.empty());
  { auto gone = std::move(r1); }
  io.run_for(std::chrono::milliseconds(20));
  io.restart();
  EXPECT_TRUE(order.empty());
  { auto gone = std::move(r2); }
  io.run_for(std::chrono::milliseconds(20));
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(*lock.read_blocking(), 2);
}
