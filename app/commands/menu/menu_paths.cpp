// UI commands that answer naming questions of the client menu's screens:
// where a stored menu picture lies, and which executable an age block of an
// application targets. Both answer at once and need no signed-in cashier.

#include "commands/answers.hpp"
#include "commands/menu/asset_ids.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_server/models/menu_assets/preview_path.hpp"
#include "veradazud_types/types/age_restriction/enforcement.hpp"

namespace VeradAzud::commands {

namespace {

using namespace dispatch;
using veradazud_types::Result;

Result<Json> get_client_menu_asset_preview_path(Ctx&, std::string asset_id) {
  auto id = sanitize_asset_id(asset_id);
  if (!id) return fail(id.error());
  auto path = veradazud_server::models::menu_assets::menu_asset_preview_path(*id);
  if (!path) return fail(path.error());
  return ok(Json(veradazud_db::maintenance::lossy_utf8(path->string())));
}

Result<Json> resolve_age_block_exe(Ctx&, std::optional<std::string> process_exe, std::optional<std::string> windows_path,
                                   std::string exe_path) {
  auto const name = veradazud_types::types::age_restriction::enforcement_exe(
      process_exe ? std::optional<std::string_view>(*process_exe) : std::nullopt,
      windows_path ? std::optional<std::string_view>(*windows_path) : std::nullopt, exe_path);
  return ok(name ? Json(*name) : Json());
}

CommandRow const ROWS[] = {
    sync_row<get_client_menu_asset_preview_path>("get_client_menu_asset_preview_path", arg<std::string>("assetId")),
    sync_row<resolve_age_block_exe>("resolve_age_block_exe", opt<std::string>("processExe"),
                                    opt<std::string>("windowsPath"), arg<std::string>("exePath")),
};

}  // namespace

std::span<CommandRow const> menu_path_commands() { return ROWS; }

}  // namespace VeradAzud::commands
