#pragma once
// What staff change in the client menu, each change followed by the menu's
// push to every connected station: categories and applications (this
// header), announcements, events and their sign-ups (posts.hpp).
//
// A service holds the database lock only around its store work and drops
// it before the push, which reads the menu under the same lock. A failed
// push never fails the change: it is written to standard error as "Failed
// to push client menu after <command>: <error>". A store failure is the
// service's error, and nothing is pushed then.
//
// The callers run the access check first. Include from .cpp files (Asio).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"
#include "veradazud_types/types/client_menu/menu_forms.hpp"

namespace veradazud_server::models::client_menu {

namespace cm = veradazud_types::types::client_menu;
using veradazud_server::state::AppState;
using veradazud_types::Result;

// "menuPushFailed:" and the push's error.
inline constexpr char MENU_PUSH_FAILED[] = "menuPushFailed:";
// The station server has no database to read the menu from yet.
inline constexpr char MENU_DATABASE_NOT_READY[] = "databaseNotReady";

// ---- categories ----
[[nodiscard]] Result<std::vector<cm::MenuCategory>> list_categories(AppState const& state);
boost::asio::awaitable<Result<std::string>> add_category(AppState const& state, cm::NewMenuCategory cat);
boost::asio::awaitable<Result<void>> update_category(AppState const& state, std::string id,
                                                     cm::UpdateMenuCategory cat);
boost::asio::awaitable<Result<void>> delete_category(AppState const& state, std::string id);
boost::asio::awaitable<Result<void>> reorder_categories(AppState const& state, std::vector<std::string> ids);

// ---- applications ----
// Every application, hidden ones included.
[[nodiscard]] Result<std::vector<cm::MenuApp>> list_apps(AppState const& state);
boost::asio::awaitable<Result<std::string>> add_app(AppState const& state, cm::NewMenuApp app);
// An executable or Windows path set by hand (a text, or a cleared Windows
// path) is never replaced by what stations are seen running: the app's scan
// link becomes "locked". The push runs on its own; this returns before it.
boost::asio::awaitable<Result<void>> update_app(AppState const& state, std::string id, cm::UpdateMenuApp app);
boost::asio::awaitable<Result<void>> delete_app(AppState const& state, std::string id);
boost::asio::awaitable<Result<void>> reorder_apps(AppState const& state, std::string category_id,
                                                  std::vector<std::string> ids);
boost::asio::awaitable<Result<void>> set_app_pinned(AppState const& state, std::string id, bool pinned);
boost::asio::awaitable<Result<void>> set_app_visible(AppState const& state, std::string id, bool visible);

// ---- the whole menu ----
// The push on demand; its failure is "menuPushFailed:" and the error.
boost::asio::awaitable<Result<void>> push_menu(AppState const& state);
// The menu as the stations' catalogue reader builds it, without any
// station's age gate, with the display mode, dock, taskbar, ordering and
// persistent QR code at the catalogue's placeholders.
boost::asio::awaitable<Result<cm::ClientMenuData>> full_client_menu(AppState const& state);

}  // namespace veradazud_server::models::client_menu
