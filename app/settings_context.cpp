#include "settings_context.hpp"

#include "access.hpp"
#include "autostart.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud {

settings::ServiceContext settings_context(veradazud_server::state::AppState const& state) {
  auto const paths = veradazud_server::models::app_paths::paths();
  settings::ServiceContext ctx;
  ctx.db = state.db;
  ctx.settings_file = paths->settings_file;
  ctx.consoles_dir = paths->consoles_dir;
  ctx.live = veradazud_types::types::settings::global_settings();
  ctx.blocking = runtime_b().blocking().get_executor();
  ctx.require_admin_write_access = [state]() -> boost::asio::awaitable<veradazud_types::Result<void>> {
    co_return commands::require_admin_write_access(state);
  };
  ctx.ui = state.ui;
  ctx.autostart = settings::Autostart{
      [] { return veradazud_types::Result<bool>(boost::system::in_place_value, autostart::is_enabled()); },
      [] { return autostart::enable(); }, [] { return autostart::disable(); }};
  return ctx;
}

}  // namespace VeradAzud
