#pragma once
// A time limit on one asynchronous step of a device exchange: when it passes
// before the step ends, its expiry action runs (it closes or cancels the
// stream the step waits on, which ends the step).
//
// The exchanges run on a multi-threaded runtime without a strand, so the
// timer's handler and the coroutine that owns the stream can run at the same
// time on two threads, and a timer that expired just as the step finished has
// its handler queued already, where cancel() no longer reaches it. The
// expiry action therefore runs only while the deadline is armed and under the
// same lock that disarm() takes: once disarm() has returned, the action has
// either finished or will never run, and the stream may go.

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace veradazud_console_net {

class Deadline {
 public:
  template <class Time, class OnExpiry>
  Deadline(boost::asio::any_io_executor ex, Time when, OnExpiry on_expiry)
      : state_(std::make_shared<State>()), timer_(std::move(ex), when) {
    timer_.async_wait([s = state_, act = std::move(on_expiry)](boost::system::error_code ec) mutable {
      if (ec) return;
      std::lock_guard lock(s->mutex);
      if (!s->armed) return;
      s->fired = true;
      act();
    });
  }
  Deadline(Deadline const&) = delete;
  Deadline& operator=(Deadline const&) = delete;
  ~Deadline() { disarm(); }

  // Ends the limit; call it as soon as the step is over, before the stream
  // is used or destroyed. Says whether the limit had passed first.
  bool disarm() {
    bool fired = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->armed = false;
      fired = state_->fired;
    }
    timer_.cancel();
    return fired;
  }

 private:
  struct State {
    std::mutex mutex;
    bool armed = true;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  boost::asio::steady_timer timer_;
};

}  // namespace veradazud_console_net
