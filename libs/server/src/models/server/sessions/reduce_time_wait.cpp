// The bounded wait for a time-reduction claim.

#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veradazud_server::models::server {

namespace asio = boost::asio;

asio::awaitable<std::optional<ReduceTimeGuard>> reduce_time_acquire_within(std::string mac,
                                                                           std::chrono::milliseconds wait) {
  auto const deadline = std::chrono::steady_clock::now() + wait;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  while (true) {
    if (auto guard = ReduceTimeGuard::acquire(mac)) co_return std::move(guard);
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    timer.expires_after(REDUCE_TIME_RETRY_STEP);
    auto sleep = timer.async_wait(asio::use_awaitable);
    co_await std::move(sleep);
  }
}

asio::awaitable<std::optional<ReduceTimeGuard>> reduce_time_acquire_past_tick(std::string mac) {
  auto const deadline = std::chrono::steady_clock::now() + MOMENTARY_CLAIM_WAIT;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  while (true) {
    if (auto guard = ReduceTimeGuard::acquire(mac)) co_return std::move(guard);
    switch (ReduceTimeGuard::holder(mac)) {
      case ReduceTimeGuard::Holder::None:
        continue;  // released since the attempt
      case ReduceTimeGuard::Holder::Change:
        co_return std::nullopt;
      case ReduceTimeGuard::Holder::Momentary:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    timer.expires_after(MOMENTARY_CLAIM_STEP);
    auto sleep = timer.async_wait(asio::use_awaitable);
    co_await std::move(sleep);
  }
}

}  // namespace veradazud_server::models::server
