// UI commands of the security page (the Steam Web API key, kept sealed under
// the installation key, and the time of the last ban sweep), the interface
// locale and the program's exit.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/staff/staff_settings.hpp"

#include <nlohmann/json.hpp>

#include "commands/cashier_access.hpp"
#include "commands/staff/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/cheat_detection/steam_key.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "services/windows.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
using namespace dispatch;
using veradazud_server::models::cheat_detection::read_steam_api_key;
using veradazud_server::models::cheat_detection::write_steam_api_key;
using veradazud_types::in_error;

constexpr char KEY_LAST_SWEEP[] = "last_vac_sweep_at";
constexpr std::uint64_t TAB_SECURITY = 0x800;
constexpr std::size_t LOCALE_MAX_BYTES = 64;
constexpr char LOCALE_TOO_LONG[] = "locale_too_long";

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

asio::awaitable<Result<Json>> get_security_settings(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_log_tab(*state, TAB_SECURITY);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  std::string key;
  std::optional<std::int64_t> last_sweep;
  {
    auto conn = state->db->get_conn();
    key = read_steam_api_key(*conn);
    if (auto v = veradazud_db::app_settings::get_i64(*conn, KEY_LAST_SWEEP); v) last_sweep = *v;
  }
  nlohmann::ordered_json out;
  out["steam_api_key"] = gen::is_admin(ctx->cashier.role) ? key : std::string();
  out["has_api_key"] = !key.empty();
  out["last_vac_sweep_at"] = last_sweep ? nlohmann::ordered_json(*last_sweep) : nlohmann::ordered_json();
  co_return ok(Json::parse(out.dump()));
}

asio::awaitable<Result<Json>> set_security_settings(Ctx&, std::shared_ptr<AppState> state,
                                                    std::string steam_api_key) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  if (auto r = write_steam_api_key(*conn, steam_api_key); !r) co_return fail(r.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> set_ui_locale(Ctx&, std::shared_ptr<AppState> state, std::string locale) {
  auto const trimmed = std::string(veradazud_types::text::trim(locale));
  if (trimmed.size() > LOCALE_MAX_BYTES) co_return fail(LOCALE_TOO_LONG);
  if (trimmed.empty() || !state->ui_locale) co_return ok(Json());
  auto lock = state->ui_locale->write();
  auto slot = co_await std::move(lock);
  *slot = trimmed;
  co_return ok(Json());
}

Result<Json> exit_app(Ctx& ctx) {
  // The other windows close first; the exit request then runs the ordinary
  // shutdown.
  windows::close_auxiliary_windows(ctx.app);
  ctx.app.exit(0);
  return ok(Json());
}

}  // namespace

std::span<CommandRow const> staff_settings_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_security_settings>("get_security_settings", STATE),
      async_row<set_security_settings>("set_security_settings", STATE, arg<std::string>("steamApiKey")),
      async_row<set_ui_locale>("set_ui_locale", STATE, arg<std::string>("locale")),
      sync_row<exit_app>("exit_app"),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
