#include "veradazud_server/money_scale_lock.hpp"

#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::money {

MoneyScaleLock& money_scale_transition_lock() {
  // Leaked on purpose: tasks may still hold or wait for it while static
  // objects are destroyed at exit.
  static auto* lock = new MoneyScaleLock();
  return *lock;
}

}  // namespace veradazud_server::money
