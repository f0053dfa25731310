// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "scheduler/background.hpp"

#include <exception>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::background {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace access_log = veradazud_server::models::access_log;

namespace {

constexpr char LOG[] = "veradazud_server::background";

class SteadyClock : public Clock {
 public:
  asio::awaitable<void> sleep(Seconds d) override {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, d);
    boost::system::error_code ec;
    auto wait = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
  }
  Seconds now() const override {
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

// One pass, with its failure (returned or thrown) turned into a log line.
asio::awaitable<void> guarded_pass(Task const& task) {
  std::string error;
  try {
    auto pass = task.pass();
    auto r = co_await std::move(pass);
    if (!r) error = r.error();
  } catch (std::exception const& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  if (!error.empty()) vzlog::warn(LOG, task.failure_line, {{"task", task.name}, {"error", error}});
}

asio::awaitable<void> run_task(Task task, std::shared_ptr<Clock> clock) {
  if (task.condition && !task.condition()) {
    if (!task.refusal.empty()) vzlog::warn(LOG, task.refusal);
    co_return;
  }
  if (task.prelude) {
    auto prelude = task.prelude(*clock);
    co_await std::move(prelude);
  }
  if (task.first_delay.count() > 0) {
    auto first = clock->sleep(task.first_delay);
    co_await std::move(first);
  }
  auto next = clock->now();
  for (;;) {
    auto pass = guarded_pass(task);
    co_await std::move(pass);
    if (!task.period) co_return;
    auto wait = *task.period;
    if (task.fixed_rate) {
      next += *task.period;
      auto const now = clock->now();
      wait = next > now ? next - now : Seconds(0);
    }
    if (wait.count() > 0) {
      auto pause = clock->sleep(wait);
      co_await std::move(pause);
    }
  }
}

}  // namespace

std::shared_ptr<Clock> steady_clock() { return std::make_shared<SteadyClock>(); }

asio::awaitable<void> ManualClock::sleep(Seconds d) {
  auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, d](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        using H = decltype(handler);
        auto shared = std::make_shared<H>(std::move(handler));
        std::lock_guard lk(mu_);
        waiters_.emplace(now_ + d, [shared, ex] { asio::post(ex, std::move(*shared)); });
      },
      asio::use_awaitable);
  co_await std::move(wait);
}

void ManualClock::advance_to(Seconds t, std::function<void()> const& between) {
  for (;;) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lk(mu_);
      if (waiters_.empty() || waiters_.begin()->first > t) {
        now_ = std::max(now_, t);
        return;
      }
      auto const at = waiters_.begin()->first;
      now_ = at;
      auto const end = waiters_.upper_bound(at);
      for (auto it = waiters_.begin(); it != end; ++it) due.push_back(std::move(it->second));
      waiters_.erase(waiters_.begin(), end);
    }
    for (auto& wake : due) wake();
    if (between) between();
  }
}

Seconds ManualClock::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

void ManualClock::abandon() {
  std::multimap<Seconds, std::function<void()>> gone;
  {
    std::lock_guard lk(mu_);
    gone.swap(waiters_);
  }
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

void start_tasks(std::vector<Task> tasks, std::shared_ptr<Clock> clock, asio::any_io_executor ex) {
  for (auto& task : tasks) {
    if (!task.pass) {
      vzlog::debug(LOG, "background task not available in this build", {{"task", task.name}});
      continue;
    }
    asio::co_spawn(ex, run_task(std::move(task), clock), [](std::exception_ptr e) {
      if (e) vzlog::error(LOG, "background task ended by an exception");
    });
  }
}

void start_catalogue(Catalogue catalogue, bool recovery_mode, std::shared_ptr<Clock> clock, asio::any_io_executor ex) {
  start_tasks({std::move(catalogue.first)}, clock, ex);
  if (recovery_mode) return;
  start_tasks(std::move(catalogue.rest), std::move(clock), ex);
}

namespace {

Task make(int step, std::string name, Pass pass, Seconds first, std::optional<Seconds> period = std::nullopt,
          std::function<bool()> condition = {}) {
  Task t;
  t.step = step;
  t.name = std::move(name);
  t.pass = std::move(pass);
  t.first_delay = first;
  t.period = period;
  t.condition = std::move(condition);
  return t;
}

}  // namespace

Catalogue shell_catalogue(ShellPasses p) {
  Catalogue c;
  c.first = make(1, "gateway bridge start", std::move(p.gateway_bridge), Seconds(0));
  auto& r = c.rest;
  r.push_back(make(3, "console start-up", std::move(p.console_startup), Seconds(0)));
  r.push_back(make(4, "live-log seed", std::move(p.live_log_seed), Seconds(0)));
  r.push_back(make(5, "cloud live link", std::move(p.cloud_link), Seconds(0)));
  // The member sync keeps a fixed 60 s schedule from its first pass, which
  // follows the wait for the cloud credential.
  auto member_sync = make(6, "member snapshot sync", std::move(p.member_snapshot_sync), Seconds(0), Seconds(60));
  member_sync.fixed_rate = true;
  member_sync.prelude = std::move(p.member_snapshot_sync_start);
  r.push_back(std::move(member_sync));
  r.push_back(make(7, "cloud settings sync", std::move(p.cloud_settings_sync), Seconds(45), Seconds(60)));
  r.push_back(make(8, "cloud backup on start", std::move(p.cloud_backup_on_start), Seconds(180), std::nullopt,
                   std::move(p.cloud_backup_on_start_enabled)));
  r.push_back(make(9, "older-client listeners", std::move(p.older_client_listeners), Seconds(0), std::nullopt,
                   std::move(p.legacy_enabled)));
  r.push_back(make(10, "cafeteria relay", std::move(p.cafeteria_relay), Seconds(0), std::nullopt,
                   std::move(p.cafeteria_enabled)));
  r.push_back(make(12, "site-statistics flush", std::move(p.site_stats_flush), Seconds(5), Seconds(5)));
  r.push_back(make(13, "access-log and site-statistics upkeep", std::move(p.access_log_upkeep),
                   Seconds(access_log::FIRST_PASS_DELAY_SECS), Seconds(access_log::PASS_INTERVAL_SECS)));
  r.push_back(std::move(p.maintenance_scheduler));
  r.push_back(make(15, "update orchestration", std::move(p.update_orchestration), Seconds(30), Seconds(120)));
  r.push_back(make(16, "update catalogue check", std::move(p.update_catalogue_check), Seconds(45), Seconds(300)));
  return c;
}

}  // namespace VeradAzud::background
