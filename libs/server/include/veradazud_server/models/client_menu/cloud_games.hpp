#pragma once
// The cloud games catalogue behind the client menu: the catalogue's reads
// (run on the menu's blocking pool), a game added to the menu from it with
// its art, Steam links and minimum age, and a menu application's catalogue
// data refreshed. The database lock is never held across a request.
//
// The callers run the access check first (the catalogue's reads need none).
// Include from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_games/game_catalog.hpp"
#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::client_menu {

namespace gc = veradazud_games::game_catalog;
using veradazud_server::state::AppState;
using veradazud_types::Result;

inline constexpr char GAME_ALREADY_EXISTS[] = "game_already_exists";
inline constexpr char GAME_NOT_CLOUD_LINKED[] = "game_not_cloud_linked";
inline constexpr char MENU_APP_NOT_FOUND[] = "menuAppNotFound";
inline constexpr char CATALOGUE_TASK_JOIN_FAILED[] = "gamesCatalogTaskJoinFailed:";
inline constexpr char STEAM_STORE_BASE[] = "https://store.steampowered.com";

// ---- the catalogue's reads ----
boost::asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> search_cloud_games(
    std::string query, std::optional<std::string> genre, std::string lang);
boost::asio::awaitable<Result<std::vector<gc::CloudGameGenre>>> cloud_game_genres(std::string lang);
boost::asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> popular_cloud_games(std::string lang,
                                                                                     std::uint32_t offset);
boost::asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> browse_cloud_games(std::string genre,
                                                                                    std::string lang,
                                                                                    std::uint32_t offset);
boost::asio::awaitable<Result<std::vector<gc::CloudGameSummary>>> cloud_game_suggestions(std::string kind,
                                                                                        std::string cc,
                                                                                        std::string lang,
                                                                                        std::uint32_t offset);
boost::asio::awaitable<Result<gc::CloudGameArt>> cloud_game_art(std::string cloud_game_id);
boost::asio::awaitable<Result<gc::ArtCounts>> cloud_game_art_counts(std::vector<std::string> ids);

// ---- the menu's games ----

// The Steam page of an application number: the store, "/app/", the number, "/".
std::string steam_store_url(std::int64_t app_id);

// One picture of the kind ("cover" or "poster") from the address into the
// menu's asset store; nothing for no address or a blank one, or when it
// fails ("games_catalog: <kind> art download failed url=... err=..." on
// standard error).
boost::asio::awaitable<std::optional<menu_assets::ClientMenuAssetRegistration>> try_download_menu_art(
    std::string kind, std::optional<std::string> url);

struct CloudGameImport {
  std::string cloud_game_id;
  std::string category_id;
  std::string lang;
  std::optional<std::string> poster_url;
  std::optional<std::string> cover_url;
  bool defer_push = false;
};
// The new application's id. The catalogue's errors, "game_already_exists"
// when the game is in the menu already (nothing changed), a store error's
// text. The application starts "downloading"; once both pictures have been
// tried it is "ready" (every named picture stored) or "failed".
boost::asio::awaitable<Result<std::string>> add_game_from_cloud(AppState const& state, CloudGameImport import);

// Rewrites the application's catalogue data (genres, rating, year,
// description), the pictures obtained, the Steam links while the
// application has no store, and the link to the catalogue game when one is
// named; its name and any rating set by hand stay. "menuAppNotFound",
// "game_not_cloud_linked", the catalogue's errors (nothing written) or a
// store error's text.
boost::asio::awaitable<Result<void>> refresh_game_metadata(AppState const& state, std::string app_id,
                                                           std::string lang, std::optional<std::string> cloud_game_id);

}  // namespace veradazud_server::models::client_menu
