// The idle screen's playlist: items in the station store, media files in the
// background assets folder, and the menu pushed after each change.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/client_menu/idle_screen.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "models/client_menu/change_push.hpp"
#include "models/client_menu/media_pool.hpp"
#include "veradazud_db/client_menu/queries.hpp"
#include "veradazud_db/idle_screen/items.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/client_menu/assets.hpp"
#include "veradazud_server/models/menu_assets/background_assets.hpp"
#include "veradazud_server/models/server/pushes/assets.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_server::models::client_menu {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace iq = veradazud_db::idle_screen::queries;
namespace ma = veradazud_server::models::menu_assets;
using veradazud_types::in_error;

namespace {

constexpr char IDLE_CHANGE[] = "idle screen change";

// What the folder says of each item's file.
struct FileCheck {
  std::vector<std::string> missing;  // item ids whose rows go
  std::map<std::string, std::string> paths;
};

struct CheckFilesJob {
  std::vector<cm::IdleScreenItem> items;
  Result<FileCheck> operator()() const {
    // Whether the folder was there before this listing: a folder made now
    // (its data folder not mounted before, say) tells nothing of the files.
    bool existed = false;
    if (auto const paths = app_paths::paths()) {
      std::error_code ec;
      existed = fs::is_directory(paths->assets_dir / "background", ec) && !ec;
    }
    auto dir = ma::background_assets_dir();
    if (!dir) return {in_error, dir.error()};
    FileCheck out;
    for (auto const& it : items) {
      // An id that is no plain file name is never joined to the folder.
      auto const clean = server::sanitize_asset_id(it.asset_id);
      if (!clean) continue;
      auto const path = *dir / *clean;
      std::error_code ec;
      auto const st = fs::status(path, ec);
      bool const missing = st.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory;
      if (missing && existed) {
        out.missing.push_back(it.id);
        continue;
      }
      out.paths[it.id] = ma::path_text(path);
    }
    return out;
  }
};

// Removes the file of an asset no longer used.
struct RemoveFileJob {
  std::string asset_id;
  Result<void> operator()() const {
    auto dir = ma::background_assets_dir();
    if (!dir) return {in_error, dir.error()};
    std::error_code ec;
    fs::remove(*dir / asset_id, ec);  // a failure leaves the file, nothing more
    return {};
  }
};

bool used_by_background(std::string const& asset_id) {
  auto live = veradazud_types::types::settings::global_settings()->lock();
  return live->client_settings.background.media_asset_id == asset_id;
}

}  // namespace

cm::IdleTransition idle_transition_of(std::string const& text) {
  return iq::parse_transition(veradazud_types::text::unicode_lower(text));
}

cm::IdleObjectFit idle_object_fit_of(std::string const& text) {
  return iq::parse_object_fit(veradazud_types::text::unicode_lower(text));
}

asio::awaitable<Result<IdleScreenItemsResponse>> list_idle_items(AppState const& state) {
  using R = Result<IdleScreenItemsResponse>;
  auto items = detail::with_db(state, [](auto& c) { return iq::get_all_items(c); });
  if (!items) co_return R{in_error, items.error()};
  CheckFilesJob job{*items};
  auto run = detail::on_media_pool(std::move(job), BACKGROUND_ASSET_TASK_JOIN_FAILED);
  auto checked = co_await std::move(run);
  if (!checked) co_return R{in_error, checked.error()};
  if (!checked->missing.empty()) {
    detail::with_db(state, [&](auto& c) {
      for (auto const& id : checked->missing) (void)iq::delete_item(c, id);
      return 0;
    });
    auto push = server::push_client_menu_to_connected_clients(state.server);
    (void)co_await std::move(push);
  }
  IdleScreenItemsResponse out;
  for (auto& it : *items)
    if (std::find(checked->missing.begin(), checked->missing.end(), it.id) == checked->missing.end())
      out.items.push_back(std::move(it));
  out.paths = std::move(checked->paths);
  co_return R{boost::system::in_place_value, std::move(out)};
}

asio::awaitable<Result<cm::IdleScreenItem>> add_idle_item(AppState const& state, std::string source,
                                                          std::uint16_t duration_secs, std::string transition,
                                                          std::uint16_t transition_duration_ms,
                                                          std::string object_fit) {
  using R = Result<cm::IdleScreenItem>;
  auto store = register_background_asset(std::move(source));
  auto stored = co_await std::move(store);
  if (!stored) co_return R{in_error, stored.error()};
  auto const t = idle_transition_of(transition);
  auto const f = idle_object_fit_of(object_fit);
  auto added = detail::with_db(state, [&](auto& c) {
    return iq::add_item(c, stored->asset_id, stored->mime, stored->checksum, duration_secs, t, transition_duration_ms,
                        f);
  });
  auto done = detail::pushed(state, IDLE_CHANGE, std::move(added));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> update_idle_item(AppState const& state, std::string id,
                                               std::optional<std::uint16_t> duration_secs,
                                               std::optional<std::string> transition,
                                               std::optional<std::uint16_t> transition_duration_ms,
                                               std::optional<std::string> object_fit) {
  std::optional<cm::IdleTransition> t;
  if (transition) t = idle_transition_of(*transition);
  std::optional<cm::IdleObjectFit> f;
  if (object_fit) f = idle_object_fit_of(*object_fit);
  auto r = detail::with_db(state,
                           [&](auto& c) { return iq::update_item(c, id, duration_secs, t, transition_duration_ms, f); });
  auto done = detail::pushed(state, IDLE_CHANGE, std::move(r));
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> delete_idle_item(AppState const& state, std::string id) {
  auto asset = detail::with_db(state, [&](auto& c) { return iq::delete_item(c, id); });
  if (!asset) co_return Result<void>{in_error, asset.error()};
  if (auto const clean = server::sanitize_asset_id(*asset)) {
    bool in_use = used_by_background(*clean);
    if (!in_use) {
      auto rest = detail::with_db(state, [](auto& c) { return iq::get_all_items(c); });
      if (rest)
        for (auto const& it : *rest) in_use = in_use || it.asset_id == *clean;
    }
    if (!in_use) {
      RemoveFileJob job{*clean};
      auto run = detail::on_media_pool(std::move(job), BACKGROUND_ASSET_TASK_JOIN_FAILED);
      auto removed = co_await std::move(run);
      if (!removed) co_return removed;
    }
  }
  auto done = detail::pushed(state, IDLE_CHANGE, Result<void>{});
  co_return co_await std::move(done);
}

asio::awaitable<Result<void>> reorder_idle_items(AppState const& state, std::vector<std::string> ids) {
  auto r = detail::with_db(state, [&](auto& c) { return iq::reorder_items(c, ids); });
  auto done = detail::pushed(state, IDLE_CHANGE, std::move(r));
  co_return co_await std::move(done);
}

}  // namespace veradazud_server::models::client_menu
