#pragma once
// The cloud link's liveness record, as far as the shared application state
// holds it: whether the cloud has confirmed the current connection, when it
// last gave a sign of life, and the generation counter with which another
// part of the system asks for an immediate reconnection. Copies share the
// parts; the default is the state before any connection.
//
// The clock of the link (LinkClock) is the steady clock, or, for tests, a
// virtual one that moves only when the test advances it; every wait and every
// sign-of-life time of the link is measured on it.
//
// This header is included by the shared application state and so by much of
// the program: it declares only; the definitions are in
// src/models/cloud_link/liveness.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace veradazud_server::models::cloud_link {

// The steady clock, or the tests' virtual time.
struct LinkClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<LinkClock, duration>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;

  // Tests only: from now on the clock stands still until advanced.
  static void use_virtual_time();
  static void advance(duration d);
  static bool is_virtual() noexcept;
};

// Who waits for a change of the generation (defined with the methods).
struct GenerationWaiters;
std::shared_ptr<GenerationWaiters> make_generation_waiters();

struct CloudLiveness {
  struct LastInstant {
    mutable std::shared_mutex mu;
    std::optional<LinkClock::time_point> at;
  };

  // The authenticated flag: the cloud confirmed the current connection.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  // The generation; raised by reconnect_now.
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The confirmation or the last accepted frame.
  std::shared_ptr<LastInstant> last = std::make_shared<LastInstant>();
  std::shared_ptr<GenerationWaiters> waiters = make_generation_waiters();

  bool is_authenticated() const;
  // The link task, before and after every session; the last frame time stays.
  void clear_authenticated() const;
  // The cloud's ConfigPush: the last frame time is now, then the flag is set.
  void confirm_authenticated() const;
  // A frame accepted: the last frame time is now, only while authenticated.
  void confirm_frame() const;
  // True when a last frame time exists and at most `window` has passed since
  // (exactly `window` still counts).
  bool is_recent(LinkClock::duration window) const;

  std::uint64_t generation() const;
  // Raises the generation, clears the flag and wakes every waiter.
  void reconnect_now() const;
  // Returns at once when the generation differs from `generation`, else when
  // `d` has passed or the generation changes, whichever comes first.
  boost::asio::awaitable<void, boost::asio::any_io_executor> sleep_unless_generation_changes(
      LinkClock::duration d, std::uint64_t generation) const;
};

}  // namespace veradazud_server::models::cloud_link
