#include "veradazud_server/sync/async_lock_core.hpp"

#include <condition_variable>
#include <vector>

namespace veradazud_server::sync {

void AsyncLockCore::acquire(bool exclusive, std::function<void()> granted) {
  {
    std::lock_guard lk(mu_);
    // Nobody overtakes a waiter already queued, so writers are not starved.
    if (!waiters_.empty() || !can_take(exclusive)) {
      waiters_.push_back(Waiter{exclusive, std::move(granted)});
      return;
    }
    if (exclusive) writer_ = true;
    else ++readers_;
  }
  granted();
}

bool AsyncLockCore::try_acquire(bool exclusive) {
  std::lock_guard lk(mu_);
  if (!waiters_.empty() || !can_take(exclusive)) return false;
  if (exclusive) writer_ = true;
  else ++readers_;
  return true;
}

void AsyncLockCore::release(bool exclusive) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lk(mu_);
    if (exclusive) writer_ = false;
    else --readers_;
    while (!waiters_.empty() && can_take(waiters_.front().exclusive)) {
      auto w = std::move(waiters_.front());
      waiters_.pop_front();
      if (w.exclusive) writer_ = true;
      else ++readers_;
      wake.push_back(std::move(w.granted));
      if (w.exclusive) break;
    }
  }
  for (auto& f : wake) f();
}

void AsyncLockCore::acquire_blocking(bool exclusive) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  acquire(exclusive, [&] {
    std::lock_guard lk(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done; });
}

}  // namespace veradazud_server::sync
