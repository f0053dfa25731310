#pragma once
// The asynchronous mutex and reader-writer lock of the shared state: a task
// that has to wait for the lock suspends instead of blocking its worker
// thread. Each lock owns the value it guards; the value is reached only
// through a guard.
//
//   auto g = co_await server->lock();      // in a coroutine
//   g->do_something();
//   auto g2 = server->lock_blocking();     // from a thread outside the runtimes
//
// This header includes Asio: include it from .cpp files only. Headers that
// merely hold such a lock forward-declare it (see state.hpp).

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/sync/async_lock_core.hpp"

namespace veradazud_server::sync {

template <class T>
class AsyncMutex;
template <class T>
class AsyncRwLock;

namespace detail {

// A free lock (no holder in the way, nobody queued before us) is taken at
// once: the caller goes on without a hop through the scheduler, which on a
// many-thread runtime would wake another worker thread for every lock. A lock
// that is held or has waiters is queued for in turn as before. The waiter
// granted the lock by a release resumes as a continuation of the releasing
// task: on the same worker thread once that task yields, instead of waking
// another worker for it (a release from outside the runtime posts as usual).
template <bool Exclusive>
boost::asio::awaitable<void> acquire(AsyncLockCore& core) {
  namespace asio = boost::asio;
  if (core.try_acquire(Exclusive)) co_return;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&core](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        using H = decltype(handler);
        auto shared = std::make_shared<H>(std::move(handler));
        core.acquire(Exclusive, [shared, ex] { asio::defer(ex, std::move(*shared)); });
      },
      asio::use_awaitable);
}

}  // namespace detail

// Something a type has run at the end of every exclusive hold, while the
// lock is still held (so the next holder, and everyone reading what it left,
// sees it done). Specialise with `enabled = true` and a noexcept `run`.
template <class T>
struct ExclusiveHoldEnd {
  static constexpr bool enabled = false;
};

template <class T, bool Exclusive>
class LockGuard {
 public:
  LockGuard(LockGuard&& o) noexcept : core_(std::exchange(o.core_, nullptr)), value_(o.value_) {}
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard() {
    if (!core_) return;
    if constexpr (Exclusive && ExclusiveHoldEnd<std::remove_const_t<T>>::enabled)
      ExclusiveHoldEnd<std::remove_const_t<T>>::run(*value_);
    core_->release(Exclusive);
  }
  using Ref = std::conditional_t<Exclusive, T&, T const&>;
  Ref operator*() const { return *value_; }
  auto* operator->() const { return value_; }

 private:
  template <class>
  friend class AsyncMutex;
  template <class>
  friend class AsyncRwLock;
  LockGuard(AsyncLockCore* c, T* v) : core_(c), value_(v) {}
  AsyncLockCore* core_;
  std::conditional_t<Exclusive, T*, T const*> value_;
};

template <class T>
class AsyncMutex {
 public:
  using Guard = LockGuard<T, true>;

  template <class... A>
  explicit AsyncMutex(A&&... a) : value_(std::forward<A>(a)...) {}

  boost::asio::awaitable<Guard> lock() {
    co_await detail::acquire<true>(core_);
    co_return Guard(&core_, &value_);
  }
  Guard lock_blocking() {
    core_.acquire_blocking(true);
    return Guard(&core_, &value_);
  }
  std::optional<Guard> try_lock() {
    if (!core_.try_acquire(true)) return std::nullopt;
    return Guard(&core_, &value_);
  }

 private:
  AsyncLockCore core_;
  T value_;
};

template <class T>
class AsyncRwLock {
 public:
  using ReadGuard = LockGuard<T, false>;
  using WriteGuard = LockGuard<T, true>;

  template <class... A>
  explicit AsyncRwLock(A&&... a) : value_(std::forward<A>(a)...) {}

  boost::asio::awaitable<ReadGuard> read() {
    co_await detail::acquire<false>(core_);
    co_return ReadGuard(&core_, &value_);
  }
  boost::asio::awaitable<WriteGuard> write() {
    co_await detail::acquire<true>(core_);
    co_return WriteGuard(&core_, &value_);
  }
  // The shared side when it can be had without waiting; none otherwise.
  std::optional<ReadGuard> try_read() {
    if (!core_.try_acquire(false)) return std::nullopt;
    return ReadGuard(&core_, &value_);
  }
  ReadGuard read_blocking() {
    core_.acquire_blocking(false);
    return ReadGuard(&core_, &value_);
  }
  WriteGuard write_blocking() {
    core_.acquire_blocking(true);
    return WriteGuard(&core_, &value_);
  }

 private:
  AsyncLockCore core_;
  T value_;
};

}  // namespace veradazud_server::sync
