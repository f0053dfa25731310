#include "setup.hpp"

#include <boost/asio/co_spawn.hpp>

#include <filesystem>
#include <system_error>

#include "app.hpp"
#include "console_startup.hpp"
#include "create_dbs.hpp"
#include "db_recovery.hpp"
#include "exit.hpp"
#include "housekeeping.hpp"
#include "local_api.hpp"
#include "panic_hook.hpp"
#include "runtime.hpp"
#include "settings_context.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "station_server.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/money/startup_recovery.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "window_geometry.hpp"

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

// Pushes the lines to the live log in their order.
asio::awaitable<void> push_live_lines(std::vector<veradazud_server::models::live_log::LiveLogEntry> lines) {
  for (auto& line : lines) {
    auto push = veradazud_server::models::live_log::push_live(std::move(line));
    co_await std::move(push);
  }
}

asio::awaitable<void> run_console_startup(settings::ServiceContext ctx) { (void)co_await console_startup_task(std::move(ctx)); }

void spawn_detached(asio::awaitable<void> task) {
  asio::co_spawn(runtime_b().executor(), std::move(task), [](std::exception_ptr e) {
    if (e) panic_hook::report(e);
  });
}

}  // namespace

veradazud_types::Result<void> setup(App& app) { return setup(app, CreateDbsOptions{}); }

veradazud_types::Result<void> setup(App& app, CreateDbsOptions const& db_options) {
  // 1-3: pid file, interrupt watcher, the process-wide UI handle.
  (void)write_pid_file();
  start_interrupt_task(app);
  veradazud_server::models::types::GLOBAL_APP_HANDLE.set(UiHandle::desktop(app_handle(app)));

  // 5: data folders.
  (void)app_paths::init_guarded(app_paths::default_config_dir_for_install());

  // 7: main window size and place.
  size_main_window(app);

  // 8: the database (recovery mode is decided inside).
  auto db = create_dbs(db_options);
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
  app.managed().manage(state);

  // 15: recovery mode stops here; the window and the commands stay available.
  if (db_recovery::is_active()) {
    vzlog::warn("veradazud_server", RECOVERY_MODE_WARNING);
    return {};
  }

  // 18: the live log's seed, read under the database lock.
  {
    auto conn = state->db->get_conn();
    auto seed = veradazud_server::models::live_log::build_seed_entries(*conn);
    spawn_detached(veradazud_server::models::live_log::seed(std::move(seed)));
  }

  // The money writes an earlier run left unfinished: booked when their effect
  // is known to have happened, else set aside for an operator, before any
  // command can write money. (Its place is the console start-up task once
  // that runs the business start-up steps.)
  {
    auto recovered = veradazud_server::money::recover_money_writes_at_startup(
        state->db, veradazud_db::transactions::pending_writes::process_boot_id());
    if (recovered && !recovered->live_lines.empty()) spawn_detached(push_live_lines(std::move(recovered->live_lines)));
  }

  // The console start-up task: settings first, then what depends on them.
  spawn_detached(run_console_startup(settings_context(*state)));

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
