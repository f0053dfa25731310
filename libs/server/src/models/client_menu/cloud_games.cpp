// Games of the cloud catalogue in the client menu: the catalogue's reads on
// the menu's blocking pool, games added from it and their metadata refreshed.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/client_menu/cloud_games.hpp"

#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "models/client_menu/change_push.hpp"
#include "models/client_menu/media_pool.hpp"
#include "veradazud_db/client_menu/apps.hpp"
#include "veradazud_server/models/client_menu/age_rules.hpp"
#include "veradazud_server/models/client_menu/assets.hpp"
#include "veradazud_server/models/menu_assets/url_import.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::client_menu {

namespace asio = boost::asio;
namespace cm = veradazud_types::types::client_menu;
namespace q = veradazud_db::client_menu::queries;
namespace vtext = veradazud_types::text;
using veradazud_types::in_error;

namespace {

using Registration = menu_assets::ClientMenuAssetRegistration;

void print_line(std::string const& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Runs one catalogue read on the menu's pool.
template <class F>
auto on_pool(F f) {
  return detail::on_media_pool(std::move(f), CATALOGUE_TASK_JOIN_FAILED);
}

struct DetailJob {
  std::string id;
  std::string lang;
  bool refresh;
  Result<gc::CloudGameDetail> operator()() const { return gc::get_game_detail(id, lang, refresh); }
};

struct FetchArtJob {
  std::string url;
  Result<Registration> operator()() const { return menu_assets::fetch_client_menu_asset_from_url(url); }
};

// A picture is named when its address is there and not blank.
bool named(std::optional<std::string> const& url) { return url && !vtext::trim(*url).empty(); }

// Records the pictures obtained and the outcome: "ready" when every named
// picture was stored, else "failed".
cm::UpdateMenuApp art_change(std::optional<std::string> const& cover_url, std::optional<Registration> const& cover,
                             std::optional<std::string> const& poster_url, std::optional<Registration> const& poster) {
  cm::UpdateMenuApp change;
  if (cover) {
    change.cover_asset_id = cover->asset_id;
    change.cover_asset_mime = cover->mime;
    change.cover_asset_checksum = cover->checksum;
  }
  if (poster) {
    change.poster_asset_id = poster->asset_id;
    change.poster_asset_mime = poster->mime;
    change.poster_asset_checksum = poster->checksum;
  }
  bool const good = (!named(cover_url) || cover) && (!named(poster_url) || poster);
  change.metadata_state = std::string(good ? "ready" : "failed");
  return change;
}

}  // namespace

// ---- the catalogue's reads ----

asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> search_cloud_games(std::string query,
                                                                              std::optional<std::string> genre,
                                                                              std::string lang) {
  auto run = on_pool([query = std::move(query), genre = std::move(genre), lang = std::move(lang)] {
    std::optional<std::string_view> g;
    if (genre) g = *genre;
    return gc::search_games(query, g, lang);
  });
  co_return co_await std::move(run);
}

asio::awaitable<Result<std::vector<gc::CloudGameGenre>>> cloud_game_genres(std::string lang) {
  auto run = on_pool([lang = std::move(lang)] { return gc::game_genres(lang); });
  co_return co_await std::move(run);
}

asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> popular_cloud_games(std::string lang,
                                                                               std::uint32_t offset) {
  auto run = on_pool([lang = std::move(lang), offset] { return gc::popular_games(lang, offset); });
  co_return co_await std::move(run);
}

asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> browse_cloud_games(std::string genre, std::string lang,
                                                                              std::uint32_t offset) {
  auto run = on_pool(
      [genre = std::move(genre), lang = std::move(lang), offset] { return gc::browse_games(genre, lang, offset); });
  co_return co_await std::move(run);
}

asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> cloud_game_suggestions(std::string kind, std::string cc,
                                                                                  std::string lang,
                                                                                  std::uint32_t offset) {
  auto run = on_pool([kind = std::move(kind), cc = std::move(cc), lang = std::move(lang), offset] {
    return gc::game_suggestions(kind, cc, lang, offset);
  });
  co_return co_await std::move(run);
}

asio::awaitable<Result<gc::CloudGameArt>> cloud_game_art(std::string cloud_game_id) {
  auto run = on_pool([id = std::move(cloud_game_id)] { return gc::game_art(id); });
  co_return co_await std::move(run);
}

asio::awaitable<Result<gc::ArtCounts>> cloud_game_art_counts(std::vector<std::string> ids) {
  auto run = on_pool([ids = std::move(ids)] { return gc::game_art_counts(ids); });
  co_return co_await std::move(run);
}

// ---- the menu's games ----

std::string steam_store_url(std::int64_t app_id) {
  return std::string(STEAM_STORE_BASE) + "/app/" + std::to_string(app_id) + "/";
}

asio::awaitable<std::optional<Registration>> try_download_menu_art(std::string kind, std::optional<std::string> url) {
  if (!named(url)) co_return std::nullopt;
  std::string const trimmed(vtext::trim(*url));
  auto run = detail::on_media_pool(FetchArtJob{trimmed}, MENU_ASSET_TASK_JOIN_FAILED);
  auto fetched = co_await std::move(run);
  if (!fetched) {
    print_line("games_catalog: " + kind + " art download failed url=" + trimmed + " err=" + fetched.error());
    co_return std::nullopt;
  }
  co_return std::move(*fetched);
}

asio::awaitable<Result<std::string>> add_game_from_cloud(AppState const& state, CloudGameImport import) {
  using R = Result<std::string>;
  using namespace asio::experimental::awaitable_operators;
  auto fetch = detail::on_media_pool(DetailJob{import.cloud_game_id, import.lang, false}, CATALOGUE_TASK_JOIN_FAILED);
  auto detail_r = co_await std::move(fetch);
  if (!detail_r) co_return R{in_error, detail_r.error()};
  auto const& game = *detail_r;

  cm::NewMenuApp app;
  app.category_id = import.category_id;
  app.name = game.name;
  app.icon = "\xF0\x9F\x8E\xAE";
  app.app_kind = cm::MenuAppKind::Game;
  if (game.steam_appid && *game.steam_appid > 0) {
    auto const id = std::to_string(*game.steam_appid);
    app.store_platform = "steam";
    app.store_app_id = id;
    app.launch_uri = "steam://run/" + id;
    app.store_url = steam_store_url(*game.steam_appid);
  } else {
    app.store_platform = "none";
  }
  app.cloud_game_id = import.cloud_game_id;
  app.game_genres = game.genres;
  app.game_rating = game.rating;
  app.game_release_year = game.release_year;
  app.game_description = game.description;
  app.metadata_state = std::string("downloading");

  // One hold of the lock for the check and the insert, so that two imports
  // of one game cannot both insert it.
  auto added = detail::with_db(state, [&](auto& c) -> R {
    VZ_TRY_ASSIGN(existing, q::get_app_id_by_cloud_game_id(c, import.cloud_game_id));
    if (existing) return {in_error, GAME_ALREADY_EXISTS};
    return q::add_app(c, app);
  });
  if (!added) co_return added;
  std::string const id = *added;

  auto const pick = [](std::optional<std::string> const& given, std::optional<std::string> const& catalogue) {
    return named(given) ? std::optional<std::string>(std::string(vtext::trim(*given))) : catalogue;
  };
  auto const cover_url = pick(import.cover_url, game.cover_url);
  auto const poster_url = pick(import.poster_url, game.poster_url);
  // Both pictures at once, and both waited for.
  auto both = try_download_menu_art("cover", cover_url) && try_download_menu_art("poster", poster_url);
  auto [cover, poster] = co_await std::move(both);

  auto const change = art_change(cover_url, cover, poster_url, poster);
  auto updated = detail::with_db(state, [&](auto& c) { return q::update_app(c, id, change); });
  if (!updated) co_return R{in_error, updated.error()};

  auto rate = apply_cloud_age_rating(state, id, game.min_age);
  co_await std::move(rate);
  if (!import.defer_push) {
    auto push = detail::push_after_change(state.server, "add_game_from_cloud");
    co_await std::move(push);
  }
  co_return R{boost::system::in_place_value, id};
}

asio::awaitable<Result<void>> refresh_game_metadata(AppState const& state, std::string app_id, std::string lang,
                                                    std::optional<std::string> cloud_game_id) {
  using R = Result<void>;
  std::optional<std::string> given;
  if (cloud_game_id && !vtext::trim(*cloud_game_id).empty()) given = std::string(vtext::trim(*cloud_game_id));

  auto found = detail::with_db(state, [&](auto& c) { return q::get_app_by_id(c, app_id); });
  if (!found) co_return R{in_error, found.error()};
  if (!*found) co_return R{in_error, MENU_APP_NOT_FOUND};
  auto const& current = **found;
  auto const platform = vtext::ascii_lower(vtext::trim(current.store_platform));
  bool const no_store = platform.empty() || platform == "none";
  std::string catalogue_id;
  if (given)
    catalogue_id = *given;
  else if (current.cloud_game_id && !vtext::trim(*current.cloud_game_id).empty())
    catalogue_id = *current.cloud_game_id;
  else
    co_return R{in_error, GAME_NOT_CLOUD_LINKED};

  auto fetch = detail::on_media_pool(DetailJob{catalogue_id, lang, true}, CATALOGUE_TASK_JOIN_FAILED);
  auto detail_r = co_await std::move(fetch);
  if (!detail_r) co_return R{in_error, detail_r.error()};
  auto const& game = *detail_r;

  auto cover_dl = try_download_menu_art("cover", game.cover_url);
  auto cover = co_await std::move(cover_dl);
  auto poster_dl = try_download_menu_art("poster", game.poster_url);
  auto poster = co_await std::move(poster_dl);

  auto change = art_change(game.cover_url, cover, game.poster_url, poster);
  change.game_genres = game.genres;
  change.game_rating = game.rating ? cm::Clearable<double>(*game.rating) : cm::Clearable<double>::cleared();
  change.game_release_year =
      game.release_year ? cm::Clearable<std::int32_t>(*game.release_year) : cm::Clearable<std::int32_t>::cleared();
  change.game_description = game.description && !vtext::trim(*game.description).empty()
                                ? cm::Clearable<std::string>(*game.description)
                                : cm::Clearable<std::string>::cleared();
  if (no_store && game.steam_appid && *game.steam_appid > 0) {
    auto const id = std::to_string(*game.steam_appid);
    change.store_platform = std::string("steam");
    change.store_app_id = id;
    change.launch_uri = "steam://run/" + id;
    change.store_url = steam_store_url(*game.steam_appid);
  }
  if (given) change.cloud_game_id = *given;

  auto updated = detail::with_db(state, [&](auto& c) { return q::update_app(c, app_id, change); });
  if (!updated) co_return updated;
  auto rate = apply_cloud_age_rating(state, app_id, game.min_age);
  co_await std::move(rate);
  auto push = detail::push_after_change(state.server, "refresh_game_metadata");
  co_await std::move(push);
  co_return R{};
}

}  // namespace veradazud_server::models::client_menu
