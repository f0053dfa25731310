// The workers' clocks.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/worker_clock.hpp"

#include <algorithm>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace veradazud_server::models {

namespace asio = boost::asio;

namespace {

class SteadyWorkerClock final : public WorkerClock {
 public:
  asio::awaitable<void> sleep(std::chrono::seconds d) override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(d);
    boost::system::error_code ec;
    // redirect_error puts a cancelled wait into ec instead of throwing, so the sleep then simply
    // returns early.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
};

}  // namespace

std::shared_ptr<WorkerClock> steady_worker_clock() {
  // The class has no state, so one instance can serve all workers.
  static auto const clock = std::make_shared<SteadyWorkerClock>();
  return clock;
}

// Time moves only through advance. A sleep of 5 begun at 10 is due at 15: after advance(3) it
// still waits, after advance(2) more it ends at its next look.
asio::awaitable<void> ManualWorkerClock::sleep(std::chrono::seconds d) {
  std::chrono::seconds until{};
  std::uint64_t id = 0;
  {
    // The lock ends with this block, before the co_await, since a coroutine may resume on another
    // thread.
    std::lock_guard lk(m_);
    until = now_ + d;
    id = ++begun_;
    sleepers_.push_back(Sleeper{until, id});
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lk(m_);
      if (now_ >= until) {
        // Removed by id, because two sleepers can share a deadline.
        std::erase_if(sleepers_, [&](Sleeper const& s) { return s.id == id; });
        co_return;
      }
    }
    // A real wait of 5 ms between looks; advance itself wakes nobody.
    timer.expires_after(std::chrono::milliseconds(5));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void ManualWorkerClock::advance(std::chrono::seconds d) {
  std::lock_guard lk(m_);
  now_ += d;
}

std::chrono::seconds ManualWorkerClock::now() const {
  std::lock_guard lk(m_);
  return now_;
}

// Listed in the order the sleeps began. A sleeper already due stays listed until its next look.
std::vector<std::chrono::seconds> ManualWorkerClock::deadlines() const {
  std::lock_guard lk(m_);
  std::vector<std::chrono::seconds> out;
  for (auto const& s : sleepers_) out.push_back(s.until);
  return out;
}

// Does not fall when a sleep ends.
std::uint64_t ManualWorkerClock::sleeps_begun() const {
  std::lock_guard lk(m_);
  return begun_;
}

}  // namespace veradazud_server::models
