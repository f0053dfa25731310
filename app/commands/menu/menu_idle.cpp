// UI commands of the idle screen's playlist: list, add, change, delete and
// order its items. Every change reaches the connected stations with the
// menu; the listing needs no signed-in cashier.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/client_menu/idle_screen.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace menu = veradazud_server::models::client_menu;
using namespace dispatch;

// Items have no thumbnails of their own: the empty text for every id.
Result<Json> get_idle_item_thumbnail(Ctx&, std::string) { return ok(Json("")); }

asio::awaitable<Result<Json>> get_idle_screen_items(Ctx&, std::shared_ptr<AppState> state) {
  auto run = menu::list_idle_items(*state);
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> add_idle_screen_item(Ctx&, std::shared_ptr<AppState> state, std::string src_path,
                                                   std::uint16_t duration_secs, std::string transition,
                                                   std::uint16_t transition_duration_ms, std::string object_fit) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::add_idle_item(*state, std::move(src_path), duration_secs, std::move(transition),
                                 transition_duration_ms, std::move(object_fit));
  auto r = co_await std::move(run);
  co_return answer(r);
}

asio::awaitable<Result<Json>> update_idle_screen_item(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                      std::optional<std::uint16_t> duration_secs,
                                                      std::optional<std::string> transition,
                                                      std::optional<std::uint16_t> transition_duration_ms,
                                                      std::optional<std::string> object_fit) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::update_idle_item(*state, std::move(id), duration_secs, std::move(transition),
                                    transition_duration_ms, std::move(object_fit));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> delete_idle_screen_item(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::delete_idle_item(*state, std::move(id));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

asio::awaitable<Result<Json>> reorder_idle_screen_items(Ctx&, std::shared_ptr<AppState> state,
                                                        std::vector<std::string> ids) {
  auto access = co_await require_admin_write_access(*state);
  if (!access) co_return fail(access.error());
  auto run = menu::reorder_idle_items(*state, std::move(ids));
  auto r = co_await std::move(run);
  co_return answer_null(r);
}

CommandRow const ROWS[] = {
    sync_row<get_idle_item_thumbnail>("get_idle_item_thumbnail", arg<std::string>("assetId")),
    async_row<get_idle_screen_items>("get_idle_screen_items", STATE),
    async_row<add_idle_screen_item>("add_idle_screen_item", STATE, arg<std::string>("srcPath"),
                                    arg<std::uint16_t>("durationSecs"), arg<std::string>("transition"),
                                    arg<std::uint16_t>("transitionDurationMs"), arg<std::string>("objectFit")),
    async_row<update_idle_screen_item>("update_idle_screen_item", STATE, arg<std::string>("id"),
                                       opt<std::uint16_t>("durationSecs"), opt<std::string>("transition"),
                                       opt<std::uint16_t>("transitionDurationMs"), opt<std::string>("objectFit")),
    async_row<delete_idle_screen_item>("delete_idle_screen_item", STATE, arg<std::string>("id")),
    async_row<reorder_idle_screen_items>("reorder_idle_screen_items", STATE, arg<std::vector<std::string>>("ids")),
};

}  // namespace

std::span<CommandRow const> menu_idle_commands() { return ROWS; }

}  // namespace VeradAzud::commands
