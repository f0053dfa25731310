#pragma once
// The server's long-running background work, started by the setup step in a
// fixed order: each task waits its first delay, does one pass, and, when it
// has a period, waits that long after the end of each pass before the next
// (a slow pass delays the following one; passes never overlap). Every task is
// detached; a pass that fails or throws is logged and ends neither its own
// loop nor any other task. In recovery mode only the first task starts.
//
// The clock that paces the tasks is injected, so tests can drive the whole
// timetable in virtual time.
//
// Include from .cpp files only (Asio).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"

namespace VeradAzud::background {

using Seconds = std::chrono::seconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual boost::asio::awaitable<void> sleep(Seconds d) = 0;
  // The clock's own time, for tasks that keep a fixed schedule.
  virtual Seconds now() const = 0;
};

// Real time, through a steady timer on the caller's executor.
std::shared_ptr<Clock> steady_clock();

// Virtual time for tests: sleepers wake only when the test advances the
// clock; their resumptions are posted to their own executors.
class ManualClock : public Clock {
 public:
  boost::asio::awaitable<void> sleep(Seconds d) override;
  // Moves to the earliest deadline at or before `t` and wakes its sleepers,
  // one deadline at a time, until no deadline at or before `t` is left or
  // `between` (run after each deadline, e.g. io.poll()) has been called.
  void advance_to(Seconds t, std::function<void()> const& between = {});
  Seconds now() const override;
  std::size_t sleepers() const;
  // Destroys every sleeper without waking it (the end of a test: a sleeping
  // task holds the clock, and the clock holds the task).
  void abandon();

 private:
  mutable std::mutex mu_;
  Seconds now_{0};
  std::multimap<Seconds, std::function<void()>> waiters_;
};

// Log line of a failed pass (fields `task` and `error`), unless the task names its own.
inline constexpr char PASS_FAILED[] = "background task pass failed";

struct Task {
  int step = 0;
  std::string name;
  Seconds first_delay{0};
  std::optional<Seconds> period;  // none: one pass only
  // A fixed schedule: passes start every `period` from the first one; when a
  // pass overran, the missed starts follow at once until the schedule is
  // caught up. Otherwise the period runs from the end of each pass.
  bool fixed_rate = false;
  // Run once when the task starts, before its first delay.
  std::function<boost::asio::awaitable<void>(Clock&)> prelude;
  // One pass; an error is logged as `failure_line`.
  std::function<boost::asio::awaitable<veradazud_types::Result<void>>()> pass;
  // Tested by the task when it starts: false ends it at once, with `refusal`
  // logged as a warning when there is one.
  std::function<bool()> condition;
  std::string refusal;
  std::string failure_line = PASS_FAILED;
};

// Starts every task with a pass, in the given order, each as a detached task
// on `ex`, without waiting for any. Tasks without a pass (a capability this
// build does not have) are skipped.
void start_tasks(std::vector<Task> tasks, std::shared_ptr<Clock> clock, boost::asio::any_io_executor ex);

// The first task (it runs in recovery mode too) and the rest, which start
// only outside recovery mode.
struct Catalogue {
  Task first;
  std::vector<Task> rest;
};
void start_catalogue(Catalogue catalogue, bool recovery_mode, std::shared_ptr<Clock> clock,
                     boost::asio::any_io_executor ex);

// The server's own timetable. Each pass left empty is a capability this build
// does not have yet; its task is not started. Conditions are tested by the
// task when it starts.
using Pass = std::function<boost::asio::awaitable<veradazud_types::Result<void>>()>;
struct ShellPasses {
  Pass gateway_bridge;          // 1, also in recovery mode
  Pass console_startup;         // 3 (it pushes the retired start orders' live-log entries itself)
  Pass live_log_seed;           // 4
  Pass cloud_link;              // 5
  Pass member_snapshot_sync;    // 6, every 60 s on a fixed schedule
  std::function<boost::asio::awaitable<void>(Clock&)> member_snapshot_sync_start;  // before its first pass
  Pass cloud_settings_sync;     // 7, after 45 s, then 60 s after each push
  Pass cloud_backup_on_start;   // 8, after 180 s, when its app setting is on
  Pass older_client_listeners;  // 9, it starts them when the `legacy` section of the file is enabled
  Pass cafeteria_relay;         // 10, when the `cafeteria` section is enabled
  Pass site_stats_flush;        // 12, after 5 s, 5 s after each flush
  Pass access_log_upkeep;       // 13, 1 s after the access log's start, every 6 h
  Task maintenance_scheduler;   // 14, its own timetable and condition
  Pass update_orchestration;    // 15, after 30 s, 120 s after each run
  Pass update_catalogue_check;  // 16, after 45 s, 300 s after each check
  std::function<bool()> cloud_backup_on_start_enabled;
  std::function<bool()> legacy_enabled;
  std::function<bool()> cafeteria_enabled;
};
Catalogue shell_catalogue(ShellPasses passes);

}  // namespace VeradAzud::background
