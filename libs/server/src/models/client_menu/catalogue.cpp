// Categories and applications of the client menu, changed and pushed.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/client_menu/catalogue.hpp"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/client_menu/change_push.hpp"
#include "veradazud_db/client_menu/apps.hpp"
#include "veradazud_db/client_menu/categories.hpp"
#include "veradazud_db/client_menu/exe_learning.hpp"
#include "veradazud_db/client_menu/queries.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"

namespace veradazud_server::models::client_menu {

namespace asio = boost::asio;
namespace q = veradazud_db::client_menu::queries;
namespace xl = veradazud_db::client_menu::exe_learning;
using veradazud_types::in_error;

namespace detail {

asio::awaitable<void> push_after_change(models::server::ServerHandle server, std::string command) {
  auto push = models::server::push_client_menu_to_connected_clients(std::move(server));
  auto sent = co_await std::move(push);
  if (!sent) std::fprintf(stderr, "Failed to push client menu after %s: %s\n", command.c_str(), sent.error().c_str());
}

}  // namespace detail

using detail::pushed;

// ---- categories ----

Result<std::vector<cm::MenuCategory>> list_categories(AppState const& state) {
  return detail::with_db(state, [](auto& c) { return q::get_all_categories(c); });
}

asio::awaitable<Result<std::string>> add_category(AppState const& state, cm::NewMenuCategory cat) {
  auto r = detail::with_db(state, [&](auto& c) { return q::add_category(c, cat); });
  auto done = pushed(state, "add_menu_category", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> update_category(AppState const& state, std::string id, cm::UpdateMenuCategory cat) {
  auto r = detail::with_db(state, [&](auto& c) { return q::update_category(c, id, cat); });
  auto done = pushed(state, "update_menu_category", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> delete_category(AppState const& state, std::string id) {
  auto r = detail::with_db(state, [&](auto& c) { return q::delete_category(c, id); });
  auto done = pushed(state, "delete_menu_category", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> reorder_categories(AppState const& state, std::vector<std::string> ids) {
  auto r = detail::with_db(state, [&](auto& c) { return q::reorder_categories(c, ids); });
  auto done = pushed(state, "reorder_menu_categories", std::move(r));
  co_return co_await std::move(done);
}

// ---- applications ----

Result<std::vector<cm::MenuApp>> list_apps(AppState const& state) {
  return detail::with_db(state, [](auto& c) { return q::get_all_apps(c); });
}

asio::awaitable<Result<std::string>> add_app(AppState const& state, cm::NewMenuApp app) {
  auto r = detail::with_db(state, [&](auto& c) { return q::add_app(c, app); });
  auto done = pushed(state, "add_menu_app", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> update_app(AppState const& state, std::string id, cm::UpdateMenuApp app) {
  bool const sets_executable = app.exe_path.has_value() || app.windows_path.given();
  auto r = detail::with_db(state, [&](auto& c) -> Result<void> {
    VZ_TRY(q::update_app(c, id, app));
    // Only a scanned application has a link to lock; its failure leaves the
    // edit standing.
    if (sets_executable) (void)xl::set_exe_source(c, id, xl::ExeSource::Locked);
    return {};
  });
  if (!r) co_return r;
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, detail::push_after_change(state.server, "update_menu_app"), asio::detached);
  co_return r;
}

asio::awaitable<Result<void>> delete_app(AppState const& state, std::string id) {
  auto r = detail::with_db(state, [&](auto& c) { return q::delete_app(c, id); });
  auto done = pushed(state, "delete_menu_app", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> reorder_apps(AppState const& state, std::string category_id,
                                           std::vector<std::string> ids) {
  auto r = detail::with_db(state, [&](auto& c) { return q::reorder_apps(c, category_id, ids); });
  auto done = pushed(state, "reorder_menu_apps", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> set_app_pinned(AppState const& state, std::string id, bool pinned) {
  auto r = detail::with_db(state, [&](auto& c) { return q::toggle_app_pin(c, id, pinned ? 1 : 0); });
  auto done = pushed(state, "toggle_menu_app_pin", std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> set_app_visible(AppState const& state, std::string id, bool visible) {
  auto r = detail::with_db(state, [&](auto& c) { return q::toggle_app_visibility(c, id, visible ? 1 : 0); });
  auto done = pushed(state, "toggle_menu_app_visibility", std::move(r));
  co_return co_await std::move(done);
}

// ---- the whole menu ----

asio::awaitable<Result<void>> push_menu(AppState const& state) {
  auto push = models::server::push_client_menu_to_connected_clients(state.server);
  auto sent = co_await std::move(push);
  if (!sent) co_return Result<void>{in_error, std::string(MENU_PUSH_FAILED) + sent.error()};
  co_return Result<void>{};
}

asio::awaitable<Result<cm::ClientMenuData>> full_client_menu(AppState const& state) {
  using R = Result<cm::ClientMenuData>;
  auto build = models::server::build_client_menu(state.server);
  auto built = co_await std::move(build);
  if (!built) co_return R{in_error, built.error()};
  if (!*built) co_return R{in_error, std::string(MENU_DATABASE_NOT_READY)};
  cm::ClientMenuData menu = std::move(**built);
  // What the stations' own copy takes from the settings beyond this answer.
  auto const placeholders = q::menu_look_placeholders();
  menu.display_mode = placeholders.display_mode;
  menu.desktop_dock_width = placeholders.desktop_dock_width;
  menu.desktop_dock_resizable = placeholders.desktop_dock_resizable;
  menu.game_mode_show_taskbar = placeholders.game_mode_show_taskbar;
  menu.enable_ordering = placeholders.enable_ordering;
  menu.persistent_qr = placeholders.persistent_qr;
  co_return R{boost::system::in_place_value, std::move(menu)};
}

}  // namespace veradazud_server::models::client_menu
