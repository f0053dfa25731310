// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "scheduler/scheduler.hpp"

#include <ctime>

#include "commands/maintenance/maintenance_config.hpp"
#include "commands/maintenance/maintenance_jobs.hpp"
#include "startup/db_recovery.hpp"
#include "scheduler/maintenance_cycle.hpp"
#include "runtime.hpp"
#include "scheduler/scheduler_due.hpp"

#include <spdlog/spdlog.h>

#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_server/models/qr_link_sync.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace VeradAzud::scheduler {

namespace asio = boost::asio;
using veradazud_types::in_error;
using veradazud_types::Result;

asio::awaitable<Result<TickOutcome>> tick(App& app, std::shared_ptr<veradazud_db::DbConn> db, std::int64_t now_unix) {
  // 1. The configuration, with the resolved backup folder as its default.
  auto const default_dir = maintenance::default_backup_dir();
  auto load = [db, default_dir] {
    return maintenance::load_maintenance_config(*db, default_dir);
  };
  auto loaded = co_await spawn_blocking(runtime_a(), std::move(load));
  if (!loaded) co_return Result<TickOutcome>{in_error, loaded.error()};
  auto const& cfg = *loaded;

  // 2. Now, taken once; a disabled schedule is not asked.
  TickOutcome out;
  auto const now = local_stamp(now_unix);
  if (now) {
    auto conn = db->get_conn();
    out.backup_due = cfg.backup_enabled &&
                     due(*conn, maintenance::KEY_BACKUP_LAST_RUN, *now, cfg.backup_hour, cfg.backup_frequency);
    out.maintenance_due = cfg.maintenance_enabled && due(*conn, maintenance::KEY_MAINTENANCE_LAST_RUN, *now,
                                                         cfg.maintenance_hour, cfg.maintenance_frequency);
  }

  // 3. The scheduled cycle, only when something is due.
  if (out.backup_due || out.maintenance_due) {
    auto cycle = maintenance::run_scheduled_cycle(app, db, out.backup_due, out.maintenance_due);
    co_await std::move(cycle);
  }

  // 4. Subscriptions: periods that began are handed over and ended ones move
  // through grace into expiry, at the instant of the tick. They hand out
  // money, so no change of the money scale may run beside them.
  {
    auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
    auto const scale = co_await std::move(scale_wait);
    auto run = [db, now_unix] {
      return veradazud_db::subscriptions::member::run_subscription_maintenance(*db, now_unix);
    };
    auto ran = co_await spawn_blocking(runtime_a(), std::move(run));
    if (!ran) spdlog::error("subscription maintenance failed; the next tick tries again error={}", ran.error());
  }
  co_return out;
}

namespace {

asio::awaitable<Result<void>> tick_now(App& app, std::shared_ptr<veradazud_db::DbConn> db) {
  auto one = tick(app, db, static_cast<std::int64_t>(std::time(nullptr)));
  auto r = co_await std::move(one);
  // The QR link code is kept current at the cloud on every tick.
  auto qr = veradazud_server::models::qr_link_sync::run_cycle(*db, runtime_a().blocking().get_executor());
  co_await std::move(qr);
  if (!r) co_return Result<void>{in_error, r.error()};
  co_return Result<void>{};
}

}  // namespace

background::Task task(App& app, std::shared_ptr<veradazud_db::DbConn> db) {
  background::Task t;
  t.step = 14;
  t.name = "maintenance scheduler";
  t.first_delay = FIRST_TICK_DELAY;
  t.period = TICK_PERIOD;
  t.condition = [] { return !db_recovery::is_active(); };
  t.refusal = RECOVERY_WARNING;
  t.failure_line = TICK_FAILED;
  t.pass = [&app, db] { return tick_now(app, db); };
  return t;
}

}  // namespace VeradAzud::scheduler
