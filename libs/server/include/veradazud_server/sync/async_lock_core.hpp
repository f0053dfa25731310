#pragma once
// The waiting logic shared by AsyncMutex and AsyncRwLock, without Asio: a
// first-come first-served queue of shared and exclusive waiters. A waiter is
// a callback that runs once the lock has been granted to it (on the thread
// that released the lock, or at once on the asking thread when the lock is
// free); callbacks that resume coroutines post them to their executor.

#include <deque>
#include <functional>
#include <mutex>

namespace veradazud_server::sync {

class AsyncLockCore {
 public:
  AsyncLockCore() = default;
  AsyncLockCore(AsyncLockCore const&) = delete;
  AsyncLockCore& operator=(AsyncLockCore const&) = delete;

  // Grants the lock to `granted` now or when it is this waiter's turn.
  void acquire(bool exclusive, std::function<void()> granted);
  // Takes the lock only if it can be taken at once without overtaking a waiter.
  bool try_acquire(bool exclusive);
  void release(bool exclusive);

  // Blocks the calling thread until the lock is granted. Never call it on a
  // thread that the holder needs to make progress.
  void acquire_blocking(bool exclusive);

 private:
  struct Waiter {
    bool exclusive;
    std::function<void()> granted;
  };
  bool can_take(bool exclusive) const { return !writer_ && (exclusive ? readers_ == 0 : true); }

  std::mutex mu_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace veradazud_server::sync
