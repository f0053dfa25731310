// What the station server's busy paths read of the server object without its
// lock: the wiring as the last hold of the lock left it, and the registry.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "models/server/link/station_view.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using namespace std::chrono_literals;

// Runs the read on a loop of its own and gives up after two seconds, so a
// read that queues for the held lock shows as no answer instead of a hang.
template <class T>
std::optional<T> read_now(asio::awaitable<T> (*fn)(srv::ServerHandle const&, std::string const&),
                          srv::ServerHandle const& h, std::string const& arg) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await fn(h, arg); }, asio::detached);
  io.run_for(2s);
  return out;
}

asio::awaitable<srv::detail::ServerView> view_of(srv::ServerHandle const& h, std::string const&) {
  co_return co_await srv::detail::server_view(h);
}

asio::awaitable<std::optional<srv::ClientHandle>> station(srv::ServerHandle const& h, std::string const& mac) {
  co_return co_await srv::detail::find_station(h, mac);
}

TEST(StationView, TheWiringIsReadAsTheLastHoldLeftItWhileTheLockIsBusy) {
  auto h = srv::Server::new_shared();
  h->lock_blocking()->timings.reply_timeout = 300ms;
  {
    auto g = h->lock_blocking();
    // The lock is held: the reader does not wait for it and sees the change
    // of the hold that ended.
    auto seen = read_now(view_of, h, "");
    ASSERT_TRUE(seen) << "the read waited for the held lock";
    EXPECT_EQ(seen->timings.reply_timeout, 300ms);
    // A change inside a hold is seen once that hold ends, not before.
    g->timings.reply_timeout = 700ms;
    auto during = read_now(view_of, h, "");
    ASSERT_TRUE(during);
    EXPECT_EQ(during->timings.reply_timeout, 300ms);
  }
  auto after = read_now(view_of, h, "");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->timings.reply_timeout, 700ms);
}

TEST(StationView, ARegisteredStationIsFoundWhileTheLockIsHeld) {
  auto h = srv::Server::new_shared();
  auto rec = std::make_shared<veradazud_server::sync::AsyncMutex<veradazud_server::models::client::Client>>();
  auto g = h->lock_blocking();
  g->add_client("02:AA:00:00:00:31", rec);
  auto found = read_now(station, h, "02:AA:00:00:00:31");
  ASSERT_TRUE(found) << "the look-up waited for the held lock";
  ASSERT_TRUE(*found);
  EXPECT_EQ(found->value(), rec);
  g->remove_client("02:AA:00:00:00:31");
  auto gone = read_now(station, h, "02:AA:00:00:00:31");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

}  // namespace
