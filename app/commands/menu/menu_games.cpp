// UI commands of the cloud games catalogue: its searches, lists, genres and
// art, which the window may read without a signed-in cashier, a game added to
// the client menu from it, and a menu application's catalogue data refreshed.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/client_menu/cloud_games.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace menu = veradazud_server::models::client_menu;
using namespace dispatch;

asio::awaitable<Result<Json>> search_cloud_games(Ctx&, std::string query, std::optional<std::string> genre,
                                                 std::string lang) {
  auto run = menu::search_cloud_games(std::move(query), std::move(genre), std::move(lang));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_cloud_game_genres(Ctx&, std::string lang) {
  auto run = menu::cloud_game_genres(std::move(lang));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_popular_cloud_games(Ctx&, std::string lang, std::optional<std::uint32_t> offset) {
  auto run = menu::popular_cloud_games(std::move(lang), offset.value_or(0));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> browse_cloud_games(Ctx&, std::string genre, std::string lang,
                                                 std::optional<std::uint32_t> offset) {
  auto run = menu::browse_cloud_games(std::move(genre), std::move(lang), offset.value_or(0));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_cloud_game_suggestions(Ctx&, std::string kind, std::string cc, std::string lang,
                                                         std::optional<std::uint32_t> offset) {
  auto run = menu::cloud_game_suggestions(std::move(kind), std::move(cc), std::move(lang), offset.value_or(0));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_cloud_game_art(Ctx&, std::string cloud_game_id) {
  auto run = menu::cloud_game_art(std::move(cloud_game_id));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_cloud_game_art_counts(Ctx&, std::vector<std::string> ids) {
  auto run = menu::cloud_game_art_counts(std::move(ids));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> add_game_from_cloud(Ctx&, std::shared_ptr<AppState> state, std::string cloud_game_id,
                                                  std::string category_id, std::string lang,
                                                  std::optional<std::string> poster_url,
                                                  std::optional<std::string> cover_url,
                                                  std::optional<bool> defer_push) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  menu::CloudGameImport import{std::move(cloud_game_id), std::move(category_id), std::move(lang),
                               std::move(poster_url),    std::move(cover_url),   defer_push.value_or(false)};
  auto run = menu::add_game_from_cloud(*state, std::move(import));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> refresh_game_metadata(Ctx&, std::shared_ptr<AppState> state, std::string app_id,
                                                    std::string lang, std::optional<std::string> cloud_game_id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::refresh_game_metadata(*state, std::move(app_id), std::move(lang), std::move(cloud_game_id));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

CommandRow const ROWS[] = {
    async_row<search_cloud_games>("search_cloud_games", arg<std::string>("query"), opt<std::string>("genre"),
                                  arg<std::string>("lang")),
    async_row<get_cloud_game_genres>("get_cloud_game_genres", arg<std::string>("lang")),
    async_row<get_popular_cloud_games>("get_popular_cloud_games", arg<std::string>("lang"),
                                       opt<std::uint32_t>("offset")),
    async_row<browse_cloud_games>("browse_cloud_games", arg<std::string>("genre"), arg<std::string>("lang"),
                                  opt<std::uint32_t>("offset")),
    async_row<get_cloud_game_suggestions>("get_cloud_game_suggestions", arg<std::string>("kind"),
                                          arg<std::string>("cc"), arg<std::string>("lang"),
                                          opt<std::uint32_t>("offset")),
    async_row<get_cloud_game_art>("get_cloud_game_art", arg<std::string>("cloudGameId")),
    async_row<get_cloud_game_art_counts>("get_cloud_game_art_counts", arg<std::vector<std::string>>("ids")),
    async_row<add_game_from_cloud>("add_game_from_cloud", STATE, arg<std::string>("cloudGameId"),
                                   arg<std::string>("categoryId"), arg<std::string>("lang"),
                                   opt<std::string>("posterUrl"), opt<std::string>("coverUrl"),
                                   opt<bool>("deferPush")),
    async_row<refresh_game_metadata>("refresh_game_metadata", STATE, arg<std::string>("appId"),
                                     arg<std::string>("lang"), opt<std::string>("cloudGameId")),
};

}  // namespace

std::span<CommandRow const> menu_game_commands() { return ROWS; }

}  // namespace VeradAzud::commands
