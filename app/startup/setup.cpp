#include "startup/setup.hpp"

#include <boost/asio/co_spawn.hpp>

#include <filesystem>
#include <system_error>

#include "app.hpp"
#include "commands/cafeteria/tables.hpp"
#include "audit.hpp"
#include "scheduler/background.hpp"
#include "scheduler/cloud_link_wiring.hpp"
#include "scheduler/cloud_tasks.hpp"
#include "services/legacy.hpp"
#include "services/online_pay.hpp"
#include "scheduler/backup_wiring.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "startup/console_startup.hpp"
#include "startup/create_dbs.hpp"
#include "startup/db_recovery.hpp"
#include "startup/exit.hpp"
#include "services/folders.hpp"
#include "startup/housekeeping.hpp"
#include "veradazud_types/install_key.hpp"
#include "services/remote_clipboard.hpp"
#include "services/local_api.hpp"
#include "startup/panic_hook.hpp"
#include "runtime.hpp"
#include "scheduler/scheduler.hpp"
#include "services/settings_context.hpp"
#include "settings/load.hpp"
#include "veradazud_db/db_conn.hpp"
#include "services/station_server.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cafeteria/relay_control.hpp"
#include "veradazud_server/models/cloud_link/mobile.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "startup/window_geometry.hpp"

namespace VeradAzud {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace app_paths = veradazud_server::models::app_paths;
namespace vzlog = veradazud_types::log;
using veradazud_server::models::ui_handle::UiHandle;
using veradazud_types::in_error;

namespace {

// A handle of the application that the UI handle can share: the App lives for
// the whole process, so the handle does not own it.
std::shared_ptr<App> app_handle(App& app) { return std::shared_ptr<App>(&app, [](App*) {}); }

void size_main_window(App& app) {
  auto const monitor = app.main_window_monitor();
  if (!monitor) return;
  auto const g = main_window_geometry(*monitor);
  app.set_main_window_geometry(g.x, g.y, g.width, g.height);
}

asio::awaitable<veradazud_types::Result<void>> run_console_startup(settings::ServiceContext ctx) {
  auto task = console_startup_task(std::move(ctx));
  bool const loaded = co_await std::move(task);
  vzlog::info("veradazud_server", CONSOLE_STARTUP_FINISHED, {{"settings_loaded", loaded}});
  co_return veradazud_types::Result<void>{};
}

// Starts the cafeteria relay once when the settings file enables it.
asio::awaitable<veradazud_types::Result<void>> cafeteria_relay_pass(settings::ServiceContext ctx) {
  auto loaded = co_await settings::load_settings(ctx);
  co_await veradazud_server::models::cafeteria::relay_control::autostart_if_enabled(std::move(loaded));
  co_return veradazud_types::Result<void>{};
}

asio::awaitable<veradazud_types::Result<void>> seed_live_log(
    std::vector<veradazud_server::models::live_log::LiveLogEntry> seed) {
  auto run = veradazud_server::models::live_log::seed(std::move(seed));
  co_await std::move(run);
  co_return veradazud_types::Result<void>{};
}

// One pass of the access log's upkeep with the access-log section as it
// stands now, copied out under the live lock.
// The site statistics take their options at the same time and prune their
// old days on the blocking pool.
asio::awaitable<veradazud_types::Result<void>> access_log_pass(std::shared_ptr<veradazud_db::DbConn> db) {
  veradazud_types::types::settings::AccessLogSettings settings;
  veradazud_types::types::settings::SiteStatsSettings sites;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    settings = live->access_log;
    sites = live->site_stats;
  }
  auto pass = veradazud_server::models::access_log::scheduled_pass(std::move(settings),
                                                                   runtime_b().blocking().get_executor());
  co_await std::move(pass);
  namespace ss = veradazud_server::models::site_stats;
  ss::set_config(sites.enabled, sites.count_addresses, sites.share_with_cloud);
  if (sites.enabled && db) {
    auto job = [db, days = sites.retention_days] {
      ss::prune(*db, days);
      return true;
    };
    (void)co_await veradazud_server::sync::run_blocking(runtime_b().blocking().get_executor(), std::move(job));
  }
  co_return veradazud_types::Result<void>{};
}

// One flush of the site statistics' pending counts, on the blocking pool.
asio::awaitable<veradazud_types::Result<void>> site_stats_flush_pass(std::shared_ptr<veradazud_db::DbConn> db) {
  auto job = [db] { return veradazud_server::models::site_stats::flush(*db); };
  (void)co_await veradazud_server::sync::run_blocking(runtime_b().blocking().get_executor(), std::move(job));
  co_return veradazud_types::Result<void>{};
}

}  // namespace

veradazud_types::Result<void> setup(App& app) { return setup(app, backup_db_options()); }

veradazud_types::Result<void> setup(App& app, CreateDbsOptions const& db_options) {
  // 1-3: pid file, interrupt watcher, the process-wide UI handle. The
  // watcher knows the application before the pid file exists, so that an
  // interrupt from here on goes through the exit routine, which removes it.
  start_interrupt_task(app);
  (void)write_pid_file();
  veradazud_server::models::types::GLOBAL_APP_HANDLE.set(UiHandle::desktop(app_handle(app)));
  // The remote clipboard's arrivals and the sweep of its old folders; the
  // clipboard itself is opened only when an item comes.
  remote_clipboard::install(app, UiHandle::desktop(app_handle(app)));

  // 5: data folders.
  (void)app_paths::init_guarded(app_paths::default_config_dir_for_install());
  // The window may read the data folders' assets, and nothing outside them.
  folders::refresh_asset_protocol_scope();

  // The installation key, before anything reads a sealed secret, and the
  // audit signing key made from it (present in recovery mode too).
  if (auto key = veradazud_types::install_key::load_or_create(app_paths::default_config_dir_for_install())) {
    veradazud_types::install_key::set_installation_key(*key);
    // Tickets whose password is kept sealed are checked at station logins.
    veradazud_server::models::server::set_ticket_credential_key(*key);
    // The cloud access token is kept sealed under it.
    veradazud_server::models::cloud_credential::set_installation_key(*key);
    audit::init_audit_key(std::string_view(reinterpret_cast<char const*>(key->data()), key->size()));
    // The owner app's audited actions are signed with the same key.
    veradazud_server::models::cloud_link::set_mobile_audit_key(audit::audit_signing_key());
  } else {
    vzlog::error("veradazud_server", "installation key unavailable", {{"error", key.error()}});
  }

  // 7: main window size and place.
  size_main_window(app);

  // 8: the database (recovery mode is decided inside).
  auto db = create_dbs(db_options);
  if (!db && startup_interrupted()) return {};
  if (!db) return {in_error, db.error()};

  // 9-11: the shared application state.
  auto state = std::make_shared<veradazud_server::state::AppState>();
  state->server = veradazud_server::models::server::Server::new_shared();
  state->console_container = veradazud_server::models::console_container::ConsoleContainer::new_shared();
  state->db = *db;
  state->ui = UiHandle::desktop(app_handle(app));
  state->ui_locale = std::make_shared<veradazud_server::sync::AsyncRwLock<std::optional<std::string>>>();
  state->cloud_link_switch = std::make_shared<std::atomic<bool>>(true);
  state->created_at = std::chrono::steady_clock::now();
  wire_station_server(state);
  // The console power hooks and the runtime of their background tasks,
  // before any console session can start.
  {
    namespace cp = veradazud_server::models::console_power;
    auto power = cp::default_runtime(runtime_a().executor());
    cp::load_deployment_values(power, app_paths::default_config_dir_for_install());
    cp::install_power_control(std::move(power));
  }
  // An interrupt while the database opened ends the start-up here; the exit
  // routine, which saw no state, leaves the file to be closed by us.
  if (!manage_state_unless_interrupted(app, state)) {
    (*db)->close_file();
    return {};
  }

  // 15: recovery mode starts the first background task only; the window and
  // the commands stay available.
  bool const recovery = db_recovery::is_active();
  background::ShellPasses passes;
  if (recovery) {
    vzlog::warn("veradazud_server", RECOVERY_MODE_WARNING);
    background::start_catalogue(background::shell_catalogue(std::move(passes)), true, background::steady_clock(),
                                runtime_b().executor());
    return {};
  }

  // 18: the live log's seed, read under the database lock, from the store
  // that every later live-log and action-log line is written to.
  veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
  std::vector<veradazud_server::models::live_log::LiveLogEntry> seed;
  {
    auto conn = state->db->get_conn();
    seed = veradazud_server::models::live_log::build_seed_entries(*conn);
  }

  // Not when an interrupt is already ending the run.
  if (startup_interrupted()) return {};

  // No money write is taken before the console start-up task has settled
  // what an earlier run left in the money-write journal.
  veradazud_server::money::close_money_recovery_gate();

  // 27: the access log's writer. The folder is looked up afresh on every
  // write, so a moved access-log folder takes effect at once.
  veradazud_server::models::access_log::set_log_dir_source([] {
    auto const p = app_paths::paths();
    return p ? p->access_logs_dir : fs::path{};
  });
  veradazud_server::models::access_log::init(runtime_b().executor(), runtime_b().blocking().get_executor());

  passes.console_startup = [ctx = settings_context(*state)] { return run_console_startup(ctx); };
  passes.live_log_seed = [seed = std::move(seed)] { return seed_live_log(seed); };
  passes.site_stats_flush = [db = state->db] { return site_stats_flush_pass(db); };
  passes.access_log_upkeep = [db = state->db] { return access_log_pass(db); };
  // The older-client runtime: registered on a normal start, its listeners
  // started by their autostart when the settings file enables them.
  auto legacy_runtime = std::make_shared<legacy::LegacyRuntime>();
  app.managed().manage(legacy_runtime);
  passes.older_client_listeners = [ctx = settings_context(*state), state, legacy_runtime] {
    return legacy::autostart_if_enabled(ctx, state, legacy_runtime);
  };
  passes.cloud_backup_on_start_enabled = [db = state->db] { return cloud_tasks::cloud_backup_on_start_enabled(*db); };
  passes.cloud_backup_on_start = [db = state->db] {
    return cloud_tasks::cloud_backup_on_start(db, runtime_b().blocking().get_executor());
  };
  passes.member_snapshot_sync_start = [db = state->db](background::Clock& clock) {
    return cloud_tasks::member_sync_start(clock, db, runtime_b().executor());
  };
  passes.member_snapshot_sync = [db = state->db] {
    return cloud_tasks::member_sync_pass(db, runtime_b().blocking().get_executor());
  };
  passes.maintenance_scheduler = scheduler::task(app, state->db);
  // 10: the cafeteria relay, started when the settings file enables it.
  veradazud_server::models::cafeteria::relay_control::set_relay_home(commands::cafeteria_relay_home(state));
  passes.cafeteria_enabled = [] {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    return g->cafeteria.enabled;
  };
  passes.cafeteria_relay = [ctx = settings_context(*state)] { return cafeteria_relay_pass(ctx); };
  // 5 and 16: the cloud live link and the update catalogue.
  passes.cloud_link = cloud_link_wiring::link_pass(state, runtime_b().executor(), runtime_b().blocking().get_executor());
  passes.update_catalogue_check = cloud_link_wiring::catalogue_pass(state);
  background::start_catalogue(background::shell_catalogue(std::move(passes)), false, background::steady_clock(),
                              runtime_b().executor());

  // 11: the QR card method's switch-on, on the cloud's news of its providers.
  online_pay::register_approval_listener(app, settings_context(*state), runtime_b().executor());

  // 22: the local API's runtime record (nothing starts the API itself).
  app.managed().manage(std::make_shared<local_api::LocalApiRuntime>());

  // 28: the screens folder, emptied of the previous run's screenshots.
  auto const screens = app_paths::paths()->screens_dir;
  std::error_code ec;
  fs::create_directories(screens, ec);
  (void)clear_screens_dir(screens);
  return {};
}

}  // namespace VeradAzud
