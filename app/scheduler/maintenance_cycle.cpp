// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "scheduler/maintenance_cycle.hpp"

#include <ctime>

#include "commands/maintenance/maintenance_jobs.hpp"
#include "runtime.hpp"
#include "services/folder_move_guard.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_db/recycle_bin/queries.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::maintenance {

namespace {

namespace vzlog = veradazud_types::log;
constexpr char LOG_TARGET[] = "VeradAzud::maintenance";

// One warning line per failed step; the cycle goes on.
void warn_failed(char const* what, std::string const& error) { vzlog::warn(LOG_TARGET, what, {{"error", error}}); }

void stamp(veradazud_db::DbConn& db, char const* key) {
  auto conn = db.get_conn();
  (void)veradazud_db::app_settings::set_i64(*conn, key, static_cast<std::int64_t>(std::time(nullptr)));
}

void upkeep_sequence(veradazud_db::DbConn& db, fs::path const& db_path) {
  auto const auto_trigger = mt::BackupJobTrigger::Auto;
  if (auto r = run_vacuum(db, db_path, auto_trigger, std::nullopt); !r)
    warn_failed("scheduler vacuum failed", r.error());
  if (auto r = run_integrity(db, auto_trigger, std::nullopt, true); !r)
    warn_failed("scheduler integrity check failed", r.error());
  if (auto r = run_logs_cleanup(db, auto_trigger, std::nullopt); !r)
    warn_failed("scheduler logs cleanup failed", r.error());
  {
    auto conn = db.get_conn();
    (void)veradazud_db::maintenance::run_analyze(*conn);
  }
  {
    auto conn = db.get_conn();
    (void)veradazud_db::maintenance::run_optimize(*conn);
  }
  {
    auto conn = db.get_conn();
    if (auto r = veradazud_db::recycle_bin::queries::purge_expired(*conn, veradazud_db::recycle_bin::queries::RETENTION_DAYS);
        !r)
      warn_failed("scheduler recycle-bin purge failed", r.error());
  }
  stamp(db, KEY_MAINTENANCE_LAST_RUN);
}

}  // namespace

boost::asio::awaitable<void> run_scheduled_cycle(App& app, std::shared_ptr<veradazud_db::DbConn> db, bool backup_due,
                                                 bool maintenance_due) {
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  auto const db_path = db_path_from_app();
  auto const dir = default_backup_dir();
  if (backup_due) {
    auto job = [db, dir] {
      auto r = run_backup(*db, dir, mt::BackupJobTrigger::Auto, std::nullopt);
      stamp(*db, KEY_BACKUP_LAST_RUN);
      if (!r) warn_failed("scheduler backup failed", r.error());
    };
    (void)co_await spawn_blocking(runtime_a(), std::move(job));
  }
  if (maintenance_due) {
    auto job = [db, db_path] { upkeep_sequence(*db, db_path); };
    (void)co_await spawn_blocking(runtime_a(), std::move(job));
  }
  (void)app.emit_event(EVENT_CYCLE_FINISHED, "null");
}

}  // namespace VeradAzud::maintenance
