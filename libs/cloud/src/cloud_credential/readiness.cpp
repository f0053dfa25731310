// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The readiness of the cloud access token: one flag, set once, and the
// waiters it wakes.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud_credential/readiness.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/sync/signal.hpp"

namespace veradazud_server::models::cloud_credential {

namespace {

using veradazud_server::sync::Signal;
using veradazud_server::sync::WaitResult;
using Clock = std::chrono::steady_clock;

std::atomic<bool> READY{false};

// The waiters of the moment, each with a signal of its own (a signal wakes
// one waiter). Never destroyed: a waiter may still leave it at exit.
struct Waiters {
  std::mutex mu;
  std::vector<std::shared_ptr<Signal>> list;
};
Waiters& waiters() {
  static Waiters& w = *new Waiters;
  return w;
}

void enrol(std::shared_ptr<Signal> const& s) {
  auto& w = waiters();
  std::lock_guard lk(w.mu);
  w.list.push_back(s);
}

void leave(std::shared_ptr<Signal> const& s) {
  auto& w = waiters();
  std::lock_guard lk(w.mu);
  std::erase(w.list, s);
}

}  // namespace

void mark_ready() {
  if (READY.exchange(true)) return;
  std::vector<std::shared_ptr<Signal>> woken;
  {
    auto& w = waiters();
    std::lock_guard lk(w.mu);
    woken = w.list;
  }
  // A signal keeps its permit when its waiter has not started waiting yet,
  // so a mark between a waiter's check and its sleep still wakes it.
  for (auto& s : woken) s->notify();
}

bool is_ready() { return READY.load(); }

boost::asio::awaitable<bool> wait_ready(Clock::duration limit) {
  if (is_ready()) co_return true;
  if (limit <= Clock::duration::zero()) co_return false;
  std::optional<Clock::time_point> deadline;
  auto const now = Clock::now();
  // A limit too large to add means no deadline.
  if (limit < Clock::time_point::max() - now) deadline = now + limit;
  for (;;) {
    auto const signal = Signal::create();
    enrol(signal);
    if (is_ready()) {
      leave(signal);
      co_return true;
    }
    auto wait = signal->wait(deadline);
    auto const r = co_await std::move(wait);
    leave(signal);
    if (is_ready()) co_return true;
    if (r == WaitResult::TimedOut) co_return false;
  }
}

namespace detail {
void reset_ready() { READY.store(false); }
}  // namespace detail

}  // namespace veradazud_server::models::cloud_credential
