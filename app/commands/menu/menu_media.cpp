// UI commands of the client menu's pictures, videos and links: a menu
// picture from a file or a web address, a background picture or video, the
// background folder, the suggestion for a link entry, and the search for a
// link's favicon. None of them writes the menu itself, except the favicon
// found, which becomes its application's icon.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/client_menu/assets.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace menu = veradazud_server::models::client_menu;
using namespace dispatch;

asio::awaitable<Result<Json>> register_client_menu_asset(Ctx&, std::shared_ptr<AppState> state, std::string src_path) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::register_menu_asset_file(std::move(src_path));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> register_client_menu_asset_from_url(Ctx&, std::shared_ptr<AppState> state,
                                                                  std::string url) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::register_menu_asset_from_url(std::move(url));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> register_client_background_asset(Ctx&, std::shared_ptr<AppState> state,
                                                               std::string src_path) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::register_background_asset(std::move(src_path));
  auto r = co_await std::move(run);
  co_return answer(r);
}

// Needs no signed-in cashier.
Result<Json> get_background_assets_dir_path(Ctx&) { return answer(menu::background_assets_folder()); }

// Needs no signed-in cashier.
asio::awaitable<Result<Json>> resolve_website_preview(Ctx&, std::shared_ptr<AppState> state, std::string url) {
  auto run = menu::website_preview(*state, std::move(url));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> enqueue_link_favicon_sync(Ctx&, std::shared_ptr<AppState> state, std::string app_id,
                                                        std::string url) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::enqueue_link_favicon_sync(*state, std::move(app_id), std::move(url));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

CommandRow const ROWS[] = {
    async_row<register_client_menu_asset>("register_client_menu_asset", STATE, arg<std::string>("srcPath")),
    async_row<register_client_menu_asset_from_url>("register_client_menu_asset_from_url", STATE,
                                                   arg<std::string>("url")),
    async_row<register_client_background_asset>("register_client_background_asset", STATE,
                                                arg<std::string>("srcPath")),
    sync_row<get_background_assets_dir_path>("get_background_assets_dir_path"),
    async_row<resolve_website_preview>("resolve_website_preview", STATE, arg<std::string>("url")),
    async_row<enqueue_link_favicon_sync>("enqueue_link_favicon_sync", STATE, arg<std::string>("appId"),
                                         arg<std::string>("url")),
};

}  // namespace

std::span<CommandRow const> menu_media_commands() { return ROWS; }

}  // namespace VeradAzud::commands
