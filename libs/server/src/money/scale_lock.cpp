/*
 * Hands out one process-wide reader-writer lock, built at the first call.
 */
#include "veradazud_server/money/scale_lock.hpp"

#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::money {

sync::AsyncRwLock<std::monostate>& money_scale_transition_lock() {
  static sync::AsyncRwLock<std::monostate> lock;
  return lock;
}

}  // namespace veradazud_server::money
