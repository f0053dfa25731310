#pragma once
// Small waiting primitives for the station server's tasks, built so that no
// message is ever lost between a producer and a waiting consumer:
//
//   Signal       a wake-up with one stored permit: notify() before wait()
//                makes the next wait() return at once. One waiter at a time.
//   AsyncQueue   a bounded multi-producer, single-consumer queue. A sender
//                waits while it is full; the receiver sees the end only after
//                every queued item was taken and every sender handle is gone
//                (the end travels in-band, nothing buffered is dropped).
//   OneShot      a reply slot: one value, or "dropped" when the producer goes.
//   Watch        a single-value broadcast of an unsigned 64-bit generation
//                (the restart signal): every receiver sees the latest value.
//
// Every wait completes on the waiting coroutine's own executor. Locks inside
// are plain std::mutex held only for a few instructions, never across a wait.
// This header includes Asio: include it from .cpp files only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veradazud_server::sync {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// How a wait ended.
enum class WaitResult : std::uint8_t { Notified, TimedOut };

class Signal : public std::enable_shared_from_this<Signal> {
 public:
  static std::shared_ptr<Signal> create() { return std::make_shared<Signal>(); }

  // Wakes the waiter, or stores one permit when nobody waits.
  void notify() {
    std::function<void(WaitResult)> h;
    {
      std::lock_guard lk(m_);
      if (waiter_) {
        h = std::move(waiter_);
        waiter_ = nullptr;
      } else {
        permit_ = true;
      }
    }
    if (h) h(WaitResult::Notified);
  }

  // Waits for a notify (or takes the stored permit), at most until `deadline`.
  asio::awaitable<WaitResult> wait(std::optional<Clock::time_point> deadline = std::nullopt) {
    {
      std::lock_guard lk(m_);
      if (permit_) {
        permit_ = false;
        co_return WaitResult::Notified;
      }
    }
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<asio::steady_timer> timer;
    if (deadline) timer = std::make_shared<asio::steady_timer>(ex, *deadline);
    // A named initiation object rather than a capturing lambda inside the
    // co_await expression: g++ 12 mishandles such temporaries.
    Initiation init{shared_from_this(), timer};
    WaitResult const r =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(WaitResult)>(std::move(init), asio::use_awaitable);
    if (timer && r == WaitResult::Notified) {
      // The timer lives on this coroutine's executor: cancelling it here is
      // safe and lets its wait end now instead of at the deadline.
      timer->cancel();
    }
    co_return r;
  }

 private:
  struct Initiation {
    std::shared_ptr<Signal> self;
    std::shared_ptr<asio::steady_timer> timer;

    template <class Handler>
    void operator()(Handler handler) {
      // Everything this object holds is copied to locals first: once the
      // waiter is published another thread may resume the coroutine, which
      // ends this object's life.
      auto const s = self;
      auto const t = timer;
      auto hx = asio::get_associated_executor(handler);
      auto held = std::make_shared<Handler>(std::move(handler));
      // The waiter resumes as a continuation of the notifying task: on the
      // same worker thread once that task yields, instead of waking another
      // worker for each message (from outside the runtime it is posted).
      std::function<void(WaitResult)> done = [held, hx](WaitResult r) {
        asio::defer(hx, [held, r]() mutable { std::move (*held)(r); });
      };
      std::uint64_t id = 0;
      {
        std::unique_lock lk(s->m_);
        if (s->permit_) {
          s->permit_ = false;
          lk.unlock();
          done(WaitResult::Notified);
          return;
        }
        id = ++s->wait_id_;
      }
      // The timer is armed before the waiter is published, so nobody else
      // touches it while async_wait runs.
      if (t) {
        t->async_wait([s, id](boost::system::error_code ec) {
          if (ec) return;
          std::function<void(WaitResult)> h;
          {
            std::lock_guard lk(s->m_);
            if (s->wait_id_ != id) return;
            if (s->waiter_) {
              h = std::move(s->waiter_);
              s->waiter_ = nullptr;
            } else {
              s->expired_id_ = id;  // fired before the waiter was published
            }
          }
          if (h) h(WaitResult::TimedOut);
        });
      }
      std::optional<WaitResult> now;
      {
        std::lock_guard lk(s->m_);
        if (s->permit_) {
          s->permit_ = false;
          now = WaitResult::Notified;
        } else if (s->expired_id_ == id) {
          now = WaitResult::TimedOut;
        } else {
          s->waiter_ = std::move(done);
        }
      }
      if (now) done(*now);
    }
  };

  std::mutex m_;
  bool permit_ = false;
  std::uint64_t wait_id_ = 0;
  std::uint64_t expired_id_ = 0;
  std::function<void(WaitResult)> waiter_;
};

// ---- bounded queue -------------------------------------------------------------

template <class T>
class AsyncQueue : public std::enable_shared_from_this<AsyncQueue<T>> {
 public:
  explicit AsyncQueue(std::size_t capacity) : capacity_(capacity) {}
  static std::shared_ptr<AsyncQueue> create(std::size_t capacity) {
    return std::make_shared<AsyncQueue>(capacity);
  }

  // A counted sending handle: when the last one goes, the receiver sees the
  // end once it has taken every queued item.
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<AsyncQueue> q) : q_(std::move(q)) {
      if (q_) q_->add_sender();
    }
    Sender(Sender const& o) : Sender(o.q_) {}
    Sender(Sender&& o) noexcept : q_(std::move(o.q_)) {}
    Sender& operator=(Sender o) {
      std::swap(q_, o.q_);
      return *this;
    }
    ~Sender() {
      if (q_) q_->drop_sender();
    }
    // Waits while the queue is full; false when the receiver is gone.
    asio::awaitable<bool> send(T v) const { co_return co_await q_->send(std::move(v)); }
    // Never waits: false when full or when the receiver is gone.
    bool try_send(T& v) const { return q_->try_send(v); }
    bool receiver_gone() const { return q_->receiver_gone(); }
    explicit operator bool() const { return static_cast<bool>(q_); }

   private:
    std::shared_ptr<AsyncQueue> q_;
  };

  Sender sender() { return Sender(this->shared_from_this()); }

  enum class Recv : std::uint8_t { Item, Ended, Interrupted };

  // The consumer side. The receiver is woken by an item, by the end, or by
  // interrupt(); an extra signal (the event loop's doorbell) may be attached
  // so that one task can wait on several queues at once.
  std::optional<T> try_receive() {
    std::shared_ptr<Signal> space;
    std::optional<T> out;
    {
      std::lock_guard lk(m_);
      if (items_.empty()) return std::nullopt;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
      if (!space_waiters_.empty()) {
        space = std::move(space_waiters_.front());
        space_waiters_.pop_front();
      }
    }
    if (space) space->notify();
    return out;
  }

  // True once every sender handle is gone and nothing is queued.
  bool ended() {
    std::lock_guard lk(m_);
    return items_.empty() && senders_ == 0;
  }

  asio::awaitable<std::pair<Recv, std::optional<T>>> receive() {
    for (;;) {
      if (auto v = try_receive()) co_return std::pair{Recv::Item, std::move(v)};
      {
        std::lock_guard lk(m_);
        if (items_.empty() && senders_ == 0) co_return std::pair{Recv::Ended, std::optional<T>{}};
        if (interrupted_) {
          interrupted_ = false;
          co_return std::pair{Recv::Interrupted, std::optional<T>{}};
        }
      }
      co_await ready_->wait();
    }
  }

  // Makes a waiting (or the next) receive() return Interrupted.
  void interrupt() {
    {
      std::lock_guard lk(m_);
      interrupted_ = true;
    }
    ready_->notify();
  }

  // The receiver goes: queued items are dropped, senders fail from now on.
  void close_receiver() {
    std::deque<std::shared_ptr<Signal>> waiters;
    std::deque<T> dropped;
    {
      std::lock_guard lk(m_);
      receiver_gone_ = true;
      waiters.swap(space_waiters_);
      dropped.swap(items_);
    }
    for (auto& w : waiters) w->notify();
  }

  // Also rung on every push and on the end (the event loop's doorbell).
  void attach_doorbell(std::shared_ptr<Signal> bell) {
    std::lock_guard lk(m_);
    doorbell_ = std::move(bell);
  }

  std::size_t size() {
    std::lock_guard lk(m_);
    return items_.size();
  }

 private:
  void add_sender() {
    std::lock_guard lk(m_);
    ++senders_;
  }
  void drop_sender() {
    std::shared_ptr<Signal> bell;
    bool last = false;
    {
      std::lock_guard lk(m_);
      last = --senders_ == 0;
      bell = doorbell_;
    }
    if (last) {
      ready_->notify();
      if (bell) bell->notify();
    }
  }
  bool receiver_gone() {
    std::lock_guard lk(m_);
    return receiver_gone_;
  }
  bool try_send(T& v) {
    std::shared_ptr<Signal> bell;
    {
      std::lock_guard lk(m_);
      if (receiver_gone_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
      bell = doorbell_;
    }
    ready_->notify();
    if (bell) bell->notify();
    return true;
  }
  asio::awaitable<bool> send(T v) {
    for (;;) {
      std::shared_ptr<Signal> space;
      std::shared_ptr<Signal> bell;
      bool pushed = false;
      {
        std::lock_guard lk(m_);
        if (receiver_gone_) co_return false;
        if (items_.size() < capacity_) {
          items_.push_back(std::move(v));
          bell = doorbell_;
          pushed = true;
        } else {
          space = Signal::create();
          space_waiters_.push_back(space);
        }
      }
      if (pushed) {
        ready_->notify();
        if (bell) bell->notify();
        co_return true;
      }
      co_await space->wait();
    }
  }

  std::mutex m_;
  std::size_t const capacity_;
  std::deque<T> items_;
  std::deque<std::shared_ptr<Signal>> space_waiters_;
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
  bool interrupted_ = false;
  std::shared_ptr<Signal> ready_ = Signal::create();
  std::shared_ptr<Signal> doorbell_;
};

// ---- one-shot reply slot -------------------------------------------------------

template <class T>
class OneShot {
 public:
  static std::shared_ptr<OneShot> create() { return std::make_shared<OneShot>(); }

  // Hands the value over; false when the slot was already settled.
  bool fulfil(T v) {
    {
      std::lock_guard lk(m_);
      if (settled_) return false;
      value_.emplace(std::move(v));
      settled_ = true;
    }
    signal_->notify();
    return true;
  }
  // The producer goes without a value.
  void drop() {
    {
      std::lock_guard lk(m_);
      if (settled_) return;
      settled_ = true;
    }
    signal_->notify();
  }
  // The time for a value is up, as decided by whoever keeps the deadline;
  // false when the slot was already settled.
  bool expire() {
    {
      std::lock_guard lk(m_);
      if (settled_) return false;
      settled_ = true;
      expired_ = true;
    }
    signal_->notify();
    return true;
  }

  enum class Outcome : std::uint8_t { Value, Dropped, TimedOut };

  // Waits without a timer of its own: the slot is settled by fulfil, drop
  // or expire.
  asio::awaitable<std::pair<Outcome, std::optional<T>>> wait() {
    for (;;) {
      if (auto done = take_settled()) co_return std::move(*done);
      (void)co_await signal_->wait();
    }
  }

  asio::awaitable<std::pair<Outcome, std::optional<T>>> wait(Clock::time_point deadline) {
    for (;;) {
      if (auto done = take_settled()) co_return std::move(*done);
      if (co_await signal_->wait(deadline) == WaitResult::TimedOut) {
        std::lock_guard lk(m_);
        if (!settled_) co_return std::pair{Outcome::TimedOut, std::optional<T>{}};
      }
    }
  }

 private:
  // The outcome once the slot is settled (its value moved out), else nothing.
  std::optional<std::pair<Outcome, std::optional<T>>> take_settled() {
    std::lock_guard lk(m_);
    if (!settled_) return std::nullopt;
    if (value_) return std::pair{Outcome::Value, std::move(value_)};
    if (expired_) return std::pair{Outcome::TimedOut, std::optional<T>{}};
    return std::pair{Outcome::Dropped, std::optional<T>{}};
  }

  std::mutex m_;
  bool settled_ = false;
  bool expired_ = false;
  std::optional<T> value_;
  std::shared_ptr<Signal> signal_ = Signal::create();
};

// ---- single-value broadcast ----------------------------------------------------

class Watch : public std::enable_shared_from_this<Watch> {
 public:
  static std::shared_ptr<Watch> create(std::uint64_t initial) {
    auto w = std::make_shared<Watch>();
    w->value_ = initial;
    return w;
  }

  class Receiver {
   public:
    Receiver() = default;
    Receiver(std::shared_ptr<Watch> w, std::shared_ptr<Signal> bell) : w_(std::move(w)), bell_(std::move(bell)) {
      seen_version_ = w_->version();
    }
    // True when a value was sent since this receiver last marked one seen,
    // or when the sending side is gone.
    bool has_changed() const { return w_->closed() || w_->version() != seen_version_; }
    bool sender_gone() const { return w_->closed(); }
    std::uint64_t borrow_and_mark_seen() {
      seen_version_ = w_->version();
      return w_->value();
    }
    std::uint64_t value() const { return w_->value(); }
    // Waits until has_changed().
    asio::awaitable<void> changed() {
      while (!has_changed()) co_await bell_->wait();
    }
    std::shared_ptr<Signal> const& bell() const { return bell_; }

   private:
    std::shared_ptr<Watch> w_;
    std::shared_ptr<Signal> bell_;
    std::uint64_t seen_version_ = 0;
  };

  // A receiver woken through `bell` (a fresh signal when none is given); the
  // current value counts as seen.
  Receiver subscribe(std::shared_ptr<Signal> bell = nullptr) {
    if (!bell) bell = Signal::create();
    {
      std::lock_guard lk(m_);
      prune();
      bells_.push_back(bell);
    }
    return Receiver(shared_from_this(), bell);
  }

  // Stores the value and wakes every receiver; answers whether any receiver
  // was alive to see it.
  bool send(std::uint64_t v) {
    std::vector<std::shared_ptr<Signal>> live;
    {
      std::lock_guard lk(m_);
      value_ = v;
      ++version_;
      prune();
      for (auto& b : bells_)
        if (auto s = b.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->notify();
    return !live.empty();
  }

  std::size_t receiver_count() {
    std::lock_guard lk(m_);
    prune();
    return bells_.size();
  }

  // The sending side goes: every receiver sees has_changed() for good.
  void close() {
    std::vector<std::shared_ptr<Signal>> live;
    {
      std::lock_guard lk(m_);
      closed_ = true;
      for (auto& b : bells_)
        if (auto s = b.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->notify();
  }

  std::uint64_t value() {
    std::lock_guard lk(m_);
    return value_;
  }
  std::uint64_t version() {
    std::lock_guard lk(m_);
    return version_;
  }
  bool closed() {
    std::lock_guard lk(m_);
    return closed_;
  }

 private:
  void prune() {
    std::erase_if(bells_, [](auto const& b) { return b.expired(); });
  }
  std::mutex m_;
  std::uint64_t value_ = 0;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::vector<std::weak_ptr<Signal>> bells_;
};

}  // namespace veradazud_server::sync
