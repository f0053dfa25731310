#pragma once
// The client menu's pictures, videos and links as staff add them: menu
// pictures from a file or a web address, background pictures and videos,
// the suggestion for a link entry read from its page, and the favicon found
// for a link in the background. The file, image and HTTP work of
// libs/client_menu runs on a blocking pool of its own; a job that fails
// there (it threw) is "<area>TaskJoinFailed:" and why.
//
// The callers run the access check first. Include from .cpp files (Asio).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/menu_assets/background_assets.hpp"
#include "veradazud_server/models/menu_links/website_preview.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::client_menu {

namespace ma = veradazud_server::models::menu_assets;
namespace links = veradazud_server::models::menu_links;
using veradazud_server::state::AppState;
using veradazud_types::Result;

inline constexpr char MENU_ASSET_TASK_JOIN_FAILED[] = "menuAssetTaskJoinFailed:";
inline constexpr char BACKGROUND_ASSET_TASK_JOIN_FAILED[] = "backgroundAssetTaskJoinFailed:";
inline constexpr char WEBSITE_PREVIEW_PARSE_TASK_JOIN_FAILED[] = "websitePreviewParseTaskJoinFailed:";
inline constexpr char MENU_APP_ID_REQUIRED[] = "menuAppIdRequired";
// The standard-error lines of the favicon task.
inline constexpr char FAVICON_CANDIDATE_FAILED[] = "Favicon candidate failed for app ";
inline constexpr char FAVICON_UPDATE_FAILED[] = "Failed to update link favicon for app ";

boost::asio::awaitable<Result<ma::ClientMenuAssetRegistration>> register_menu_asset_file(std::string source);
boost::asio::awaitable<Result<ma::ClientMenuAssetRegistration>> register_menu_asset_from_url(std::string url);
boost::asio::awaitable<Result<ma::ClientBackgroundAssetRegistration>> register_background_asset(std::string source);
// The background folder's path as text, the folder made when missing.
[[nodiscard]] Result<std::string> background_assets_folder();

// The page's suggestion, or none; "menuAssetUrlInvalid" for no web address.
boost::asio::awaitable<Result<std::optional<links::WebsitePreviewSuggestion>>> website_preview(AppState const& state,
                                                                                              std::string url);

// Checks the id ("menuAppIdRequired") and the address ("menuAssetUrlInvalid",
// also when it gives no candidate), then starts the search and returns. The
// task tries the candidates one after the other: each failure is a "Favicon
// candidate failed for app <id>: <error>" line on standard error; the first
// icon stored becomes the application's icon and the menu is pushed. When
// none is found nothing changes and nothing is pushed.
boost::asio::awaitable<Result<void>> enqueue_link_favicon_sync(AppState const& state, std::string app_id,
                                                               std::string url);

}  // namespace veradazud_server::models::client_menu
