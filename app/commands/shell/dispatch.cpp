// The dispatcher's own UI commands: start at log-in, and what this build can
// do.

#include "startup/autostart.hpp"
#include "build_info.hpp"
#include "commands/shell/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

using namespace dispatch;
using veradazud_types::Result;
using veradazud_types::in_error;

// The largest number of cards the member-card list answers.
constexpr int MEMBER_CARDS_LIST_LIMIT = 500;

Result<Json> enable_autostart(Ctx&) {
  if (auto r = autostart::enable(); !r) return {in_error, r.error()};
  return ok(Json());
}

Result<Json> disable_autostart(Ctx&) {
  if (auto r = autostart::disable(); !r) return {in_error, r.error()};
  return ok(Json());
}

Result<Json> is_autostart_enabled(Ctx&) { return ok(autostart::is_enabled()); }

Result<Json> answer_false(Ctx&) { return ok(false); }
Result<Json> answer_true(Ctx&) { return ok(true); }
Result<Json> answer_null(Ctx&) { return ok(Json()); }
Result<Json> get_app_version(Ctx&) { return ok(build_info::VERSION); }
Result<Json> member_cards_list_limit(Ctx&) { return ok(MEMBER_CARDS_LIST_LIMIT); }
// Whether cashiers may sign in with a staff card, as the live settings hold it now.
Result<Json> staff_card_login_enabled(Ctx&) {
  return ok(veradazud_types::types::settings::global_settings()->lock()->member_cards.staff_login);
}

}  // namespace

std::span<CommandRow const> dispatch_commands() {
  static CommandRow const ROWS[] = {
      sync_row<enable_autostart>("enable_autostart"),
      sync_row<disable_autostart>("disable_autostart"),
      sync_row<is_autostart_enabled>("is_autostart_enabled"),
      sync_row<answer_false>("is_debug_build"),
      sync_row<answer_false>("is_legacy_build"),
      sync_row<answer_true>("legacy_migration_supported"),
      sync_row<answer_null>("mac_fix_resize_blink"),
      sync_row<answer_null>("refresh_window_shadow"),
      sync_row<answer_false>("screenshot_has_native_picker"),
      async_row<get_app_version>("get_app_version"),
      async_row<member_cards_list_limit>("member_cards_list_limit"),
      async_row<staff_card_login_enabled>("staff_card_login_enabled"),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
