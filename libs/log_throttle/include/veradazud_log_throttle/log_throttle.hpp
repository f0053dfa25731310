#pragma once
// Rate limiters for log lines that repeat for as long as their cause lasts
// (a port that cannot be bound, an unreachable relay, a station that keeps
// reconnecting). A caller asks before writing its line; an allowed call also
// says how many calls were held back since the previous allowed one, which the
// caller prints as `held_back`. The limiters decide only whether to log; they
// never delay or drop the work itself.
//
//   constinit veradazud_log_throttle::LogThrottle RELAY_DOWN_LOG{600'000};
//   if (auto held = RELAY_DOWN_LOG.allow()) spdlog::warn("relay down held_back={}", *held);

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace veradazud_log_throttle {

// Whole milliseconds since a process-wide monotonic start instant, taken at
// the first call.
std::uint64_t now_ms();

class LogThrottle {
 public:
  explicit constexpr LogThrottle(std::uint64_t interval_ms) : interval_ms_(interval_ms) {}
  LogThrottle(LogThrottle const&) = delete;
  LogThrottle& operator=(LogThrottle const&) = delete;

  // Present (the count of calls refused since the previous allowed one) when
  // the caller should write its line now; absent otherwise. Lock-free: of
  // several threads arriving in one open window exactly one is allowed.
  std::optional<std::uint64_t> allow() { return allow_at(now_ms()); }
  // Reopens the limiter at once, e.g. when the failing condition has cleared.
  void reset();

  // The same decision at a given clock value (tests drive the clock).
  std::optional<std::uint64_t> allow_at(std::uint64_t now);

 private:
  std::uint64_t interval_ms_;
  std::atomic<std::uint64_t> next_allowed_{0};
  std::atomic<std::uint64_t> suppressed_{0};
};

// One limiter per key (a station, a command) in one object, bounded to
// KEYED_CAPACITY keys so that a flood of distinct keys cannot grow it.
class KeyedLogThrottle {
 public:
  static constexpr std::size_t KEYED_CAPACITY = 1024;

  explicit constexpr KeyedLogThrottle(std::uint64_t interval_ms) : interval_ms_(interval_ms) {}
  KeyedLogThrottle(KeyedLogThrottle const&) = delete;
  KeyedLogThrottle& operator=(KeyedLogThrottle const&) = delete;
  ~KeyedLogThrottle();

  std::optional<std::uint64_t> allow(std::string_view key) { return allow_at(key, now_ms()); }
  std::optional<std::uint64_t> allow_at(std::string_view key, std::uint64_t now);

  // Keys currently tracked (for tests and diagnostics).
  std::size_t tracked() const;

 private:
  struct Entry {
    std::uint64_t next_allowed = 0;
    std::uint64_t suppressed = 0;
  };
  struct Table;

  std::uint64_t interval_ms_;
  mutable std::mutex mu_;
  // Created at the first call so that the object can be a constant
  // initialised at compile time.
  Table* table_ = nullptr;
};

}  // namespace veradazud_log_throttle
