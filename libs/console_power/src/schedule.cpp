// The session hooks: a session start raises the standby generation and
// wakes the console; time-up, a settled bill and a session end schedule the
// standby the settings ask for, which a newer trigger or a new session
// cancels.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace st = veradazud_types::types::settings;

namespace {

constexpr std::string_view LOG = "veradazud_server::console_power";

void log_standby_cancelled(std::uint32_t console_id, std::string_view source) {
  vzlog::info(LOG, "console power: scheduled standby cancelled", {{"console_id", console_id}, {"source", source}});
}

// The settings are copied inside a short scope so that their lock is released before the coroutine
// suspends on the wake. The wake's result is dropped, because nobody waits for this detached
// coroutine.
asio::awaitable<void> session_started(state::AppState app, std::uint32_t console_id) {
  bool enabled = false, wake = false;
  {
    auto live = st::global_settings()->lock();
    enabled = live->console_power.enabled;
    wake = live->console_power.wake_on_session_start;
  }
  if (!enabled || !wake) {
    vzlog::info(LOG, "console power: session started, wake skipped",
                {{"console_id", console_id}, {"reason", !enabled ? "power management off" : "wake setting off"}});
    co_return;
  }
  auto waking = wake_console_inner(app, console_id, "session", true, true);
  (void)co_await std::move(waking);
}

}  // namespace

// Turns a trigger into a delay. Only the source "timeUp" reads the time-up setting; "bill" and
// "session" both follow the checkout setting.
asio::awaitable<void> trigger_standby(state::AppState app, std::uint32_t console_id, std::string source) {
  bool enabled = false;
  st::ConsoleStandbyMode mode = st::ConsoleStandbyMode::Never;
  std::uint32_t grace = 0;
  {
    auto live = st::global_settings()->lock();
    enabled = live->console_power.enabled;
    mode = source == "timeUp" ? live->console_power.standby_on_time_up : live->console_power.standby_on_checkout;
    grace = live->console_power.standby_grace_minutes;
  }
  if (!enabled || mode == st::ConsoleStandbyMode::Never) {
    vzlog::info(LOG, "console power: standby skipped",
                {{"console_id", console_id},
                 {"source", source},
                 {"reason", !enabled ? "power management off" : "standby setting off"}});
    co_return;
  }
  auto scheduling =
      schedule_standby(app, console_id, source, mode == st::ConsoleStandbyMode::AfterGrace ? grace : 0u);
  co_await std::move(scheduling);
}

// Takes a new generation, sleeps, then acts only if that generation is still current. For example,
// time-up takes generation 7 and the settled bill takes 8: when the first sleep ends, 8 differs
// from 7 and that standby is cancelled, leaving only the bill's to act.
asio::awaitable<void> schedule_standby(state::AppState app, std::uint32_t console_id, std::string source,
                                       std::uint32_t grace_minutes) {
  auto const g = next_standby_generation(console_id);
  vzlog::info(LOG, "console power: standby scheduled",
              {{"console_id", console_id}, {"source", source}, {"grace_minutes", grace_minutes}});
  // The minutes are widened to 64 bits before the multiplication, so a large setting cannot
  // overflow: 5 minutes become 300 seconds.
  auto sleeping = runtime().clock->sleep(std::chrono::seconds(std::int64_t{grace_minutes} * 60));
  co_await std::move(sleeping);
  if (standby_generation(console_id) != g) {
    log_standby_cancelled(console_id, source);
    co_return;
  }
  {
    // The generation check catches newer triggers and session starts; this one also asks whether a
    // session is open right now, whatever the generation says.
    auto asking = console_has_open_session(app, console_id);
    bool const open = co_await std::move(asking);
    if (open) {
      log_standby_cancelled(console_id, source);
      co_return;
    }
  }
  bool resting = false;
  {
    auto s = power_state();
    auto it = s->snapshots.find(console_id);
    // A station without a snapshot counts as not resting, so the standby is still attempted when
    // nothing is known about it.
    resting = it != s->snapshots.end() && it->second.power_state == gen::ConsolePowerState::Standby;
  }
  if (resting) {
    vzlog::info(LOG, "console power: standby skipped, console already resting",
                {{"console_id", console_id}, {"source", source}});
    co_return;
  }
  // Passing `g` on keeps the standby cancellable while it runs: the same generation is compared
  // again before each device.
  auto standing_by = standby_console_inner(app, console_id, source, g);
  (void)co_await std::move(standing_by);
}

void hook_session_start(state::AppState const& app, std::uint32_t console_id) {
  // Raised at once, before the hook returns, so that a standby scheduled
  // before this session can no longer act.
  (void)next_standby_generation(console_id);
  // The coroutine takes `app` by value, so it does not depend on the caller's reference, which may
  // be gone by the time it runs.
  asio::co_spawn(runtime().executor, session_started(app, console_id), asio::detached);
}
void hook_session_end(state::AppState const& app, std::uint32_t console_id) {
  // The end of a session follows the checkout setting, since trigger_standby singles out only
  // "timeUp". If a settled bill comes as well, the later trigger replaces the earlier one through
  // the generation.
  asio::co_spawn(runtime().executor, trigger_standby(app, console_id, "session"), asio::detached);
}
void hook_time_up(state::AppState const& app, std::uint32_t console_id) {
  asio::co_spawn(runtime().executor, trigger_standby(app, console_id, "timeUp"), asio::detached);
}
void hook_bill_settled(state::AppState const& app, std::uint32_t console_id) {
  asio::co_spawn(runtime().executor, trigger_standby(app, console_id, "bill"), asio::detached);
}

void install_power_control(PowerRuntime rt) {
  // The runtime goes in before the hooks because each hook calls runtime(), which throws while
  // nothing is installed.
  install_runtime(std::move(rt));
  PowerHooks h;
  h.on_session_start = hook_session_start;
  h.on_session_end = hook_session_end;
  h.on_time_up = hook_time_up;
  h.on_bill_settled = hook_bill_settled;
  install_power_hooks(std::move(h));
}

}  // namespace veradazud_server::models::console_power
