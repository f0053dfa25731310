// Menu and background assets, website previews and link favicons: the
// blocking work of libs/client_menu on the menu's own pool, the favicon
// search as a detached task.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/client_menu/assets.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/client_menu/change_push.hpp"
#include "models/client_menu/media_pool.hpp"
#include "veradazud_db/client_menu/apps.hpp"
#include "veradazud_server/models/menu_assets/url_import.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::client_menu {

namespace asio = boost::asio;
namespace cm = veradazud_types::types::client_menu;
namespace q = veradazud_db::client_menu::queries;
using veradazud_types::in_error;

namespace detail {

// Runs the storing of asset files, downloads and website previews on a pool of two threads, so
// that the coroutines wait without blocking their own. The public functions check their input,
// pack it into a small job and await the job's result. The favicon search is only checked and
// started by its caller: it then tries the candidates in order, writes the first stored icon to
// the application and pushes the menu.
asio::thread_pool& media_pool() {
  // Never destroyed: the pool outlives the runtimes at exit.
  static asio::thread_pool& pool = *new asio::thread_pool(2);
  return pool;
}

}  // namespace detail

namespace {

using Registration = ma::ClientMenuAssetRegistration;

// Like the other jobs, it owns its text, because the call happens later on a pool thread.
struct StoreFileJob {
  std::string source;
  Result<Registration> operator()() const { return ma::store_menu_asset_file(source); }
};

// Used for a single URL import and for each favicon candidate.
struct FetchJob {
  std::string url;
  Result<Registration> operator()() const { return ma::fetch_client_menu_asset_from_url(url); }
};

struct BackgroundJob {
  std::string source;
  Result<Registration> operator()() const { return ma::store_client_background_asset(source); }
};

// Carries the logo service setting with it, so the job needs no database access.
struct PreviewJob {
  links::WebUrl url;
  std::string logo;
  Result<std::optional<links::WebsitePreviewSuggestion>> operator()() const {
    return links::fetch_website_preview(url, logo);
  }
};

// The candidates one after the other; the first icon stored becomes the
// application's icon and the menu is pushed.
asio::awaitable<void> favicon_sync(std::shared_ptr<veradazud_db::DbConn> db, server::ServerHandle server,
                                   std::string app_id, std::vector<std::string> candidates) {
  for (auto& candidate : candidates) {
    FetchJob job{std::move(candidate)};
    auto run = detail::on_media_pool(std::move(job), MENU_ASSET_TASK_JOIN_FAILED);
    auto fetched = co_await std::move(run);
    // A candidate that fails is logged and the next one is tried. With three candidates of which
    // the first fails and the second is stored, the third is never fetched.
    if (!fetched) {
      server::print_err(FAVICON_CANDIDATE_FAILED + app_id + ": " + fetched.error());
      continue;
    }
    // All three fields come from the same fetch, so the id, type and checksum describe one asset.
    cm::UpdateMenuApp icon;
    icon.icon_asset_id = fetched->asset_id;
    icon.icon_asset_mime = fetched->mime;
    icon.icon_asset_checksum = fetched->checksum;
    Result<void> updated;
    {
      // The block gives the connection back before the push is awaited.
      auto conn = db->get_conn();
      updated = q::update_app(*conn, app_id, icon);
    }
    if (!updated) {
      server::print_err(FAVICON_UPDATE_FAILED + app_id + ": " + updated.error());
      // A failed update ends the search; another candidate is not tried.
      co_return;
    }
    // Moving the handle inside the loop is correct only because the coroutine returns right after;
    // a further round would find it moved from.
    auto push = detail::push_after_change(std::move(server), "favicon sync");
    co_await std::move(push);
    co_return;
  }
}

}  // namespace

asio::awaitable<Result<Registration>> register_menu_asset_file(std::string source) {
  StoreFileJob job{std::move(source)};
  auto run = detail::on_media_pool(std::move(job), MENU_ASSET_TASK_JOIN_FAILED);
  auto r = co_await std::move(run);
  co_return r;
}

asio::awaitable<Result<Registration>> register_menu_asset_from_url(std::string url) {
  FetchJob job{std::move(url)};
  auto run = detail::on_media_pool(std::move(job), MENU_ASSET_TASK_JOIN_FAILED);
  auto r = co_await std::move(run);
  co_return r;
}

asio::awaitable<Result<Registration>> register_background_asset(std::string source) {
  BackgroundJob job{std::move(source)};
  // The background job has its own join message, so a failure can be told apart from one of a menu
  // asset.
  auto run = detail::on_media_pool(std::move(job), BACKGROUND_ASSET_TASK_JOIN_FAILED);
  auto r = co_await std::move(run);
  co_return r;
}

// Gives the folder as text, or passes on the error when it cannot be determined.
Result<std::string> background_assets_folder() {
  auto dir = ma::background_assets_dir();
  if (!dir) return {in_error, dir.error()};
  return Result<std::string>(boost::system::in_place_value, ma::path_text(*dir));
}

asio::awaitable<Result<std::optional<links::WebsitePreviewSuggestion>>> website_preview(AppState const& state,
                                                                                       std::string url) {
  using R = Result<std::optional<links::WebsitePreviewSuggestion>>;
  // A URL that cannot be normalised is refused before the database or the pool is used.
  auto normalized = links::normalize_website_url(url);
  if (!normalized) co_return R{in_error, ma::MENU_ASSET_URL_INVALID};
  auto const services = detail::with_db(state, [](auto& c) { return links::outside_services(c); });
  PreviewJob job{std::move(*normalized), services.logo};
  auto run = detail::on_media_pool(std::move(job), WEBSITE_PREVIEW_PARSE_TASK_JOIN_FAILED);
  auto r = co_await std::move(run);
  co_return r;
}

// Success means that the search was started, not that an icon was found; its later outcome shows
// up in the log and in the pushed menu.
asio::awaitable<Result<void>> enqueue_link_favicon_sync(AppState const& state, std::string app_id, std::string url) {
  // The trimmed id is the one handed to the search, and an id of blanks is refused.
  auto const id = std::string(veradazud_types::text::trim(app_id));
  if (id.empty()) co_return Result<void>{in_error, MENU_APP_ID_REQUIRED};
  auto normalized = links::normalize_website_url(url);
  if (!normalized) co_return Result<void>{in_error, ma::MENU_ASSET_URL_INVALID};
  auto const services = detail::with_db(state, [](auto& c) { return links::outside_services(c); });
  auto candidates = links::build_favicon_candidates(*normalized, services);
  // A URL that yields no candidates is reported as invalid, so no empty search is started.
  if (candidates.empty()) co_return Result<void>{in_error, ma::MENU_ASSET_URL_INVALID};
  auto ex = co_await asio::this_coro::executor;
  // The search gets its own database and server handles by value, because it may still be running
  // when the caller's `state` reference is no longer valid.
  asio::co_spawn(ex, favicon_sync(state.db, state.server, id, std::move(candidates)), asio::detached);
  co_return Result<void>{};
}

}  // namespace veradazud_server::models::client_menu
