#include "services/settings_context.hpp"

#include "audit.hpp"
#include "services/client_admin_crypto.hpp"
#include "commands/cashier_access.hpp"
#include "startup/autostart.hpp"
#include "runtime.hpp"
#include "services/station_server.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/virtual_print/availability.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud {

namespace {

// The communication settings, then the virtual printer's availability, to
// every capable station: a save tells them again whether or not it changed.
boost::asio::awaitable<void> push_communication_and_print_availability(
    veradazud_server::models::server::ServerHandle server) {
  auto communication = veradazud_server::models::server::push_communication_config(server);
  co_await std::move(communication);
  auto availability = veradazud_server::models::server::virtual_print::push_availability(server, std::nullopt);
  co_await std::move(availability);
}

// A named coroutine, so that its frame owns its state copy and does not
// depend on the lifetime of the closure that starts it.
boost::asio::awaitable<veradazud_types::Result<void>> admin_write_access(veradazud_server::state::AppState state) {
  auto check = commands::require_admin_write_access(state);
  auto r = co_await std::move(check);
  veradazud_types::Result<void> out;
  if (!r) out = veradazud_types::Result<void>(veradazud_types::in_error, std::move(r).error());
  co_return out;
}

// The audit append of a settings save, with its own copy of the state.
boost::asio::awaitable<void> settings_audit_entry(veradazud_server::state::AppState state, std::string action,
                                                  std::string target_type, std::optional<std::string> before,
                                                  std::optional<std::string> after) {
  auto record = audit::record_audit(state, std::move(action), std::move(target_type), std::nullopt, std::move(before),
                                    std::move(after));
  co_await std::move(record);
}

// The cloud pushes own their database handle for as long as they run.
boost::asio::awaitable<void> cafe_profile_push(std::shared_ptr<veradazud_db::DbConn> db,
                                               boost::asio::any_io_executor blocking) {
  auto push = veradazud_server::models::cafe_profile_sync::push_now(*db, std::move(blocking));
  co_await std::move(push);
}
boost::asio::awaitable<void> cloud_settings_push(std::shared_ptr<veradazud_db::DbConn> db,
                                                 boost::asio::any_io_executor blocking) {
  auto push = veradazud_server::models::cloud_settings::push_inner(*db, std::move(blocking));
  co_await std::move(push);
}

}  // namespace

// A failed station is reported by the push itself; only a menu that cannot be
// read is the save's to print.
boost::asio::awaitable<veradazud_types::Result<void>> push_client_menu_after_save(
    veradazud_server::state::AppState state) {
  auto pushed = veradazud_server::models::server::push_client_menu_to_connected_clients(state.server);
  auto failed = co_await std::move(pushed);
  if (!failed) co_return veradazud_types::Result<void>{veradazud_types::in_error, failed.error()};
  co_return veradazud_types::Result<void>{};
}

settings::ServiceContext settings_context(veradazud_server::state::AppState const& state) {
  auto const paths = veradazud_server::models::app_paths::paths();
  settings::ServiceContext ctx;
  ctx.db = state.db;
  ctx.app = state;
  ctx.settings_file = paths->settings_file;
  ctx.consoles_dir = paths->consoles_dir;
  ctx.live = veradazud_types::types::settings::global_settings();
  ctx.blocking = runtime_b().blocking().get_executor();
  ctx.require_admin_write_access = [state]() { return admin_write_access(state); };
  ctx.ui = state.ui;
  ctx.crypto = &client_crypto::settings_crypto();
  ctx.audit = settings::AuditLog{audit::audit_signing_key(),
                                 [state](std::string action, std::string target_type, std::optional<std::string> before,
                                         std::optional<std::string> after) {
                                   return settings_audit_entry(state, std::move(action), std::move(target_type),
                                                               std::move(before), std::move(after));
                                 }};
  ctx.station_server = [state](veradazud_types::types::settings::Settings const& doc) {
    return apply_settings_to_station_server(state, doc);
  };
  ctx.push_communication = [state] {
    boost::asio::co_spawn(runtime_a().executor(), push_communication_and_print_availability(state.server),
                          boost::asio::detached);
  };
  ctx.push_client_menu = [state] { return push_client_menu_after_save(state); };
  ctx.push_cafe_profile = [db = state.db] {
    if (!db) return;
    boost::asio::co_spawn(runtime_a().executor(), cafe_profile_push(db, runtime_b().blocking().get_executor()),
                          boost::asio::detached);
  };
  ctx.push_cloud_settings = [db = state.db] {
    if (!db) return;
    boost::asio::co_spawn(runtime_a().executor(), cloud_settings_push(db, runtime_b().blocking().get_executor()),
                          boost::asio::detached);
  };
  ctx.autostart = settings::Autostart{
      [] { return veradazud_types::Result<bool>(boost::system::in_place_value, autostart::is_enabled()); },
      [] { return autostart::enable(); }, [] { return autostart::disable(); }};
  return ctx;
}

}  // namespace VeradAzud
