// The liveness record of the cloud link and the link's clock.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/cloud_link.hpp"

#include <map>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/cloud_link_timer.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;

namespace {

std::atomic<bool> g_virtual{false};
std::atomic<LinkClock::rep> g_virtual_ticks{0};

}  // namespace

LinkClock::time_point LinkClock::now() noexcept {
  if (g_virtual.load(std::memory_order_acquire)) return time_point(duration(g_virtual_ticks.load()));
  return time_point(std::chrono::steady_clock::now().time_since_epoch());
}

void LinkClock::use_virtual_time() {
  if (g_virtual.load()) return;
  g_virtual_ticks.store(std::chrono::steady_clock::now().time_since_epoch().count());
  g_virtual.store(true, std::memory_order_release);
}

void LinkClock::advance(duration d) { g_virtual_ticks.fetch_add(d.count()); }

bool LinkClock::is_virtual() noexcept { return g_virtual.load(std::memory_order_acquire); }

// Every sleeper's timer, with the strand it runs on: a change of the
// generation cancels them there, so no timer is touched from two threads.
// The sleeper owns its timer; this list only points at it, so that a record
// that outlives the runtime holds no Asio object of it.
struct GenerationWaiters {
  std::mutex mu;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::weak_ptr<LinkTimer>> timers;
};

std::shared_ptr<GenerationWaiters> make_generation_waiters() { return std::make_shared<GenerationWaiters>(); }

bool CloudLiveness::is_authenticated() const { return flag->load(); }

void CloudLiveness::clear_authenticated() const { flag->store(false); }

void CloudLiveness::confirm_authenticated() const {
  {
    std::unique_lock lk(last->mu);
    last->at = LinkClock::now();
  }
  flag->store(true);
}

void CloudLiveness::confirm_frame() const {
  if (!flag->load()) return;
  std::unique_lock lk(last->mu);
  last->at = LinkClock::now();
}

bool CloudLiveness::is_recent(LinkClock::duration window) const {
  std::optional<LinkClock::time_point> at;
  {
    std::shared_lock lk(last->mu);
    at = last->at;
  }
  if (!at) return false;
  return LinkClock::now() - *at <= window;
}

std::uint64_t CloudLiveness::generation() const { return counter->load(); }

void CloudLiveness::reconnect_now() const {
  counter->fetch_add(1);
  flag->store(false);
  std::lock_guard lk(waiters->mu);
  for (auto const& [id, weak] : waiters->timers) {
    (void)id;
    if (auto timer = weak.lock()) asio::post(timer->get_executor(), [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
  }
}

namespace {

// Runs on the sleeper's own strand: registered before the generation is
// checked, so a change in between still cancels the wait.
asio::awaitable<void> sleep_on_strand(std::shared_ptr<GenerationWaiters> waiters,
                                      std::shared_ptr<std::atomic<std::uint64_t>> counter, LinkClock::duration d,
                                      std::uint64_t generation) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<LinkTimer>(ex, d);
  std::uint64_t id = 0;
  {
    std::lock_guard lk(waiters->mu);
    id = waiters->next_id++;
    waiters->timers.emplace(id, timer);
  }
  if (counter->load() == generation) {
    boost::system::error_code ec;
    auto wait = timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
  }
  std::lock_guard lk(waiters->mu);
  waiters->timers.erase(id);
}

}  // namespace

asio::awaitable<void> CloudLiveness::sleep_unless_generation_changes(LinkClock::duration d,
                                                                     std::uint64_t generation) const {
  if (counter->load() != generation) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  auto task = asio::co_spawn(strand, sleep_on_strand(waiters, counter, d, generation), asio::use_awaitable);
  co_await std::move(task);
}

}  // namespace veradazud_server::models::cloud_link
