// UI commands of the client menu's catalogue: categories and applications,
// the whole menu as a station gets it, and its push on demand. Each change
// reaches the connected stations before the command answers, except an
// application's update, which answers at once.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/client_menu/catalogue.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cm = veradazud_types::types::client_menu;
namespace menu = veradazud_server::models::client_menu;
using namespace dispatch;

// ---- categories ----

asio::awaitable<Result<Json>> get_menu_categories(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin(*state);
  if (!access) co_return fail(access.error());
  co_return answer(menu::list_categories(*state));
}

asio::awaitable<Result<Json>> add_menu_category(Ctx&, std::shared_ptr<AppState> state, cm::NewMenuCategory cat) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::add_category(*state, std::move(cat));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> update_menu_category(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                   cm::UpdateMenuCategory cat) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::update_category(*state, std::move(id), std::move(cat));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> delete_menu_category(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::delete_category(*state, std::move(id));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> reorder_menu_categories(Ctx&, std::shared_ptr<AppState> state,
                                                      std::vector<std::string> ids) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::reorder_categories(*state, std::move(ids));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

// ---- applications ----

asio::awaitable<Result<Json>> get_menu_apps(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin(*state);
  if (!access) co_return fail(access.error());
  co_return answer(menu::list_apps(*state));
}

asio::awaitable<Result<Json>> add_menu_app(Ctx&, std::shared_ptr<AppState> state, cm::NewMenuApp app) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::add_app(*state, std::move(app));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> update_menu_app(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                              cm::UpdateMenuApp app) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::update_app(*state, std::move(id), std::move(app));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> delete_menu_app(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::delete_app(*state, std::move(id));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> reorder_menu_apps(Ctx&, std::shared_ptr<AppState> state, std::string category_id,
                                                std::vector<std::string> ids) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::reorder_apps(*state, std::move(category_id), std::move(ids));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> toggle_menu_app_pin(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                  bool pinned) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::set_app_pinned(*state, std::move(id), pinned);
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> toggle_menu_app_visibility(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                         bool visible) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::set_app_visible(*state, std::move(id), visible);
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

// ---- the whole menu ----

asio::awaitable<Result<Json>> push_client_menu(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::push_menu(*state);
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

// The menu as a station would get it; it needs no signed-in cashier.
asio::awaitable<Result<Json>> get_full_client_menu(Ctx&, std::shared_ptr<AppState> state) {
  auto run = menu::full_client_menu(*state);
  auto r = co_await std::move(run);
  co_return answer(r);
}

CommandRow const ROWS[] = {
    async_row<get_menu_categories>("get_menu_categories", STATE),
    async_row<add_menu_category>("add_menu_category", STATE, arg<cm::NewMenuCategory>("cat")),
    async_row<update_menu_category>("update_menu_category", STATE, arg<std::string>("id"),
                                    arg<cm::UpdateMenuCategory>("cat")),
    async_row<delete_menu_category>("delete_menu_category", STATE, arg<std::string>("id")),
    async_row<reorder_menu_categories>("reorder_menu_categories", STATE, arg<std::vector<std::string>>("ids")),
    async_row<get_menu_apps>("get_menu_apps", STATE),
    async_row<add_menu_app>("add_menu_app", STATE, arg<cm::NewMenuApp>("app")),
    async_row<update_menu_app>("update_menu_app", STATE, arg<std::string>("id"), arg<cm::UpdateMenuApp>("app")),
    async_row<delete_menu_app>("delete_menu_app", STATE, arg<std::string>("id")),
    async_row<reorder_menu_apps>("reorder_menu_apps", STATE, arg<std::string>("categoryId"),
                                 arg<std::vector<std::string>>("ids")),
    async_row<toggle_menu_app_pin>("toggle_menu_app_pin", STATE, arg<std::string>("id"), arg<bool>("pinned")),
    async_row<toggle_menu_app_visibility>("toggle_menu_app_visibility", STATE, arg<std::string>("id"),
                                          arg<bool>("visible")),
    async_row<push_client_menu>("push_client_menu", STATE),
    async_row<get_full_client_menu>("get_full_client_menu", STATE),
};

}  // namespace

std::span<CommandRow const> menu_catalogue_commands() { return ROWS; }

}  // namespace VeradAzud::commands
