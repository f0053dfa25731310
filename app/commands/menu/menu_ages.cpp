// UI commands of the age gate (its two switches and the ratings of menu
// applications) and of the blocked and exempt programs of the restriction
// profiles. Every change is saved by the settings service before it reaches
// the stations.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "services/settings_context.hpp"
#include "settings/save.hpp"
#include "veradazud_server/models/client_menu/age_rules.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace menu = veradazud_server::models::client_menu;
namespace ar = veradazud_types::types::age_restriction;
using namespace dispatch;

// The settings service's save, with the state it needs for its checks and
// follow-ups; the service's context lives as long as the save.
asio::awaitable<Result<void>> save_with_context(std::shared_ptr<AppState> state,
                                                veradazud_types::types::settings::Settings doc) {
  auto const ctx = settings_context(*state);
  auto save = settings::save_settings(ctx, std::move(doc));
  co_return co_await std::move(save);
}

menu::SaveSettings saver(std::shared_ptr<AppState> const& state) {
  return [state](veradazud_types::types::settings::Settings doc) { return save_with_context(state, std::move(doc)); };
}

asio::awaitable<Result<Json>> get_age_restriction_settings(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  co_return ok(dispatch::to_json(menu::age_restriction_settings()));
}

asio::awaitable<Result<Json>> set_age_restriction_settings(Ctx&, std::shared_ptr<AppState> state,
                                                           ar::AgeRestrictionSettings value) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::set_age_restriction_settings(*state, value, saver(state));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> list_menu_app_age_ratings(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  co_return answer(menu::list_age_ratings(*state));
}

asio::awaitable<Result<Json>> set_menu_app_age_rating(Ctx&, std::shared_ptr<AppState> state, std::string app_id,
                                                      std::optional<std::uint8_t> min_age,
                                                      std::optional<std::string> process_exe) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::set_menu_app_age_rating(*state, std::move(app_id), min_age, std::move(process_exe));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> add_restricted_app(Ctx&, std::shared_ptr<AppState> state, std::string exe,
                                                 std::string list, std::string scope,
                                                 std::optional<std::string> client_mac,
                                                 std::optional<std::string> pc_name) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  menu::RestrictedAppRequest request{std::move(exe), std::move(list), std::move(scope), std::move(client_mac),
                                     std::move(pc_name)};
  auto run = menu::add_restricted_app(*state, std::move(request), saver(state));
  auto r = co_await std::move(run);
  co_return answer(r);
}

CommandRow const ROWS[] = {
    async_row<get_age_restriction_settings>("get_age_restriction_settings", STATE),
    async_row<set_age_restriction_settings>("set_age_restriction_settings", STATE,
                                            arg<ar::AgeRestrictionSettings>("value")),
    async_row<list_menu_app_age_ratings>("list_menu_app_age_ratings", STATE),
    async_row<set_menu_app_age_rating>("set_menu_app_age_rating", STATE, arg<std::string>("appId"),
                                       opt<std::uint8_t>("minAge"), opt<std::string>("processExe")),
    async_row<add_restricted_app>("add_restricted_app", STATE, arg<std::string>("exe"), arg<std::string>("list"),
                                  arg<std::string>("scope"), opt<std::string>("clientMac"),
                                  opt<std::string>("pcName")),
};

}  // namespace

std::span<CommandRow const> menu_age_commands() { return ROWS; }

}  // namespace VeradAzud::commands
