// UI commands of the settings service: loading and saving the settings,
// changing the money scale, and the detected region.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "commands/cashier_access.hpp"
#include "commands/settings/tables.hpp"
#include "dispatch/row.hpp"
#include "services/folders.hpp"
#include "services/legacy.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "settings/change_scale.hpp"
#include "settings/load.hpp"
#include "settings/redact.hpp"
#include "settings/regional.hpp"
#include "settings/save.hpp"
#include "services/settings_context.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::Result;
using veradazud_types::in_error;
using veradazud_types::types::settings::Settings;
using veradazud_types::types::settings::write_settings_value;

// The settings file's place is taken only once no folder move runs, and no
// move starts until the command is done: a save never lands in a data folder
// that a move has already copied.
asio::awaitable<folders::PathMigrationGuard> no_folder_move() {
  auto locking = folders::path_migration_lock().lock();
  co_return co_await std::move(locking);
}

asio::awaitable<Result<Json>> load_settings(Ctx&, std::shared_ptr<AppState> state) {
  auto settled = no_folder_move();
  auto no_move = co_await std::move(settled);
  auto const ctx = settings_context(*state);
  auto loaded = co_await settings::load_settings(ctx);
  if (!loaded) co_return Result<Json>{in_error, loaded.error()};
  // The command answers before anyone signs in: the secrets are an
  // administrator's to see, apart from the disk-protection passwords, which
  // only the stations get.
  settings::withhold_disk_protection_passwords(*loaded);
  auto admin = co_await require_admin(*state);
  if (!admin) settings::withhold_secrets(*loaded);
  co_return ok(Json(write_settings_value(*loaded)));  // the settings value keeps its keys sorted
}

asio::awaitable<Result<Json>> save_settings(Ctx& call, std::shared_ptr<AppState> state, Settings next) {
  auto settled = no_folder_move();
  auto no_move = co_await std::move(settled);
  auto ctx = settings_context(*state);
  if (auto runtime = call.app.managed().try_get<legacy::LegacyRuntime>()) {
    ctx.older_clients = [runtime](Settings const& saved) { return legacy::follow_saved_section(runtime, saved.legacy.enabled); };
  }
  auto saved = co_await settings::save_settings(ctx, std::move(next));
  if (!saved) co_return Result<Json>{in_error, saved.error()};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> change_pricing_fraction_digits(Ctx&, std::shared_ptr<AppState> state,
                                                              std::uint8_t new_digits, bool dry_run) {
  auto settled = no_folder_move();
  auto no_move = co_await std::move(settled);
  auto const ctx = settings_context(*state);
  auto changed = co_await settings::change_pricing_fraction_digits(ctx, new_digits, dry_run);
  if (!changed) co_return Result<Json>{in_error, changed.error()};
  settings::withhold_disk_protection_passwords(*changed);
  co_return ok(Json(write_settings_value(*changed)));
}

Result<Json> get_system_regional(Ctx&) {
  return ok(Json::parse(regional::to_json_text(regional::platform::read())));
}

}  // namespace

std::span<dispatch::CommandRow const> settings_commands() {
  static CommandRow const ROWS[] = {
      async_row<load_settings>("load_settings", STATE),
      async_row<save_settings>("save_settings", STATE, arg<Settings>("settings")),
      async_row<change_pricing_fraction_digits>("change_pricing_fraction_digits", STATE,
                                                arg<std::uint8_t>("newDigits"), arg<bool>("dryRun")),
      sync_row<get_system_regional>("get_system_regional"),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
