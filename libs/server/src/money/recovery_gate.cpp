/*
 * Holds back money writes until startup recovery has ended. Closing takes the gate's exclusive
 * side and parks the guard in a holder, so waiters on the shared side stay queued until opening
 * drops that guard.
 */
#include "veradazud_server/money/recovery_gate.hpp"

#include <mutex>
#include <optional>

#include "veradazud_server/money_scale_lock.hpp"

namespace veradazud_server::money {

namespace {

using Gate = sync::AsyncRwLock<std::monostate>;

// The gate is a lock held exclusively while closed; passing it is taking and
// dropping its shared side.
Gate& gate() {
  // Allocated once and never deleted, so coroutines may still refer to it while static objects are
  // destroyed at exit.
  static Gate* const g = new Gate();
  return *g;
}

struct Holder {
  std::mutex m;
  std::optional<Gate::WriteGuard> guard;
};
Holder& holder() {
  static Holder* const h = new Holder();
  return *h;
}

}  // namespace

void close_money_recovery_gate() {
  // Taken before the holder's mutex: waiting here with the mutex held would block
  // open_money_recovery_gate and money_recovery_pending.
  auto guard = gate().write_blocking();
  std::lock_guard lk(holder().m);
  holder().guard.emplace(std::move(guard));
}

void open_money_recovery_gate() {
  // Declared outside the block so that the guard is released after the mutex, and waking waiters
  // never happens under it.
  std::optional<Gate::WriteGuard> released;
  {
    std::lock_guard lk(holder().m);
    if (holder().guard) released.emplace(std::move(*holder().guard));
    // A moved-from optional still has a value, so without this reset money_recovery_pending would
    // go on returning true.
    holder().guard.reset();
  }
}

bool money_recovery_pending() {
  std::lock_guard lk(holder().m);
  return holder().guard.has_value();
}

boost::asio::awaitable<void> money_recovery_finished() {
  auto wait = gate().read();
  auto passed = co_await std::move(wait);
  (void)passed;
}

boost::asio::awaitable<sync::AsyncRwLock<std::monostate>::ReadGuard> acquire_money_write_lock() {
  // The gate's shared guard is already dropped when this wait ends; only the scale lock's read
  // guard goes to the caller.
  auto gate_passed = money_recovery_finished();
  co_await std::move(gate_passed);
  auto lock = money_scale_transition_lock().read();
  co_return co_await std::move(lock);
}

}  // namespace veradazud_server::money
