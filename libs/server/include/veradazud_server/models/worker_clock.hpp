#pragma once
// What the background workers started with the station listeners wait on
// between their passes: the steady clock, or, for tests, a manual clock that
// stands still until the test advances it. Sleeps only; the workers take the
// wall-clock time of their records elsewhere.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace veradazud_server::models {

class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  // Returns once `d` has passed on this clock; completes on the caller's executor.
  virtual boost::asio::awaitable<void> sleep(std::chrono::seconds d) = 0;
};

// The steady clock; one shared instance.
std::shared_ptr<WorkerClock> steady_worker_clock();

// A clock that moves only by `advance`. Each sleep wakes once the total
// advanced since it began reaches its length (it looks every few
// milliseconds, on a timer of its executor, so that a runtime that ends
// takes the sleeping worker with it).
class ManualWorkerClock final : public WorkerClock {
 public:
  boost::asio::awaitable<void> sleep(std::chrono::seconds d) override;
  void advance(std::chrono::seconds d);
  // Seconds advanced since the clock was made.
  std::chrono::seconds now() const;
  // When each sleep waiting now wakes (seconds on this clock), in the order
  // they began; and the sleeps begun since the clock was made.
  std::vector<std::chrono::seconds> deadlines() const;
  std::uint64_t sleeps_begun() const;

 private:
  struct Sleeper {
    std::chrono::seconds until;
    std::uint64_t id;
  };
  mutable std::mutex m_;
  std::chrono::seconds now_{0};
  std::vector<Sleeper> sleepers_;
  std::uint64_t begun_ = 0;
};

}  // namespace veradazud_server::models
