// UI commands on the console records that read the live registry or change
// one console in place: the counts, the types, one console, its floor and its
// table label.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>
#include <string>
#include <utility>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/consoles/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cc = veradazud_server::models::console_container;
using namespace dispatch;

constexpr std::uint64_t CONSOLE_READ = 0x1;
constexpr std::uint64_t CONSOLE_CHANGE = 0x8;

asio::awaitable<Result<Json>> get_console_count(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Console, CONSOLE_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::uint32_t n = 0;
  if (state->console_container) {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    n = static_cast<std::uint32_t>(g->consoles.size());
  }
  co_return ok(Json(n));
}

asio::awaitable<Result<Json>> get_all_consoles_count(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Console, CONSOLE_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::pair<std::size_t, std::size_t> counts{0, 0};
  if (state->console_container) {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    counts = g->all_consoles_count();
  }
  co_return ok(Json::array({counts.first, counts.second}));
}

asio::awaitable<Result<Json>> get_console_types(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Console, CONSOLE_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const r = with_conn(*state, [](auto& c) { return veradazud_db::consoles::queries::get_console_types(c); });
  if (!r) co_return fail(r.error().message);
  co_return ok(to_json(*r));
}

asio::awaitable<Result<Json>> get_console(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto check = require_cashier_access(*state, PermissionArea::Console, CONSOLE_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::optional<cc::ConsoleDevice> d;
  if (state->console_container) {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    d = g->get_console(name);
  }
  co_return ok(d ? to_json(*d) : Json());
}

asio::awaitable<Result<Json>> set_console_floor(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id,
                                                std::optional<std::int32_t> floor_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto cashier_id = access->cashier.id;
  if (!state->console_container) co_return fail(std::string(cc::STATE_NOT_INITIALIZED));
  std::optional<std::string> name;
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    if (auto found = g->get_console_by_id(id)) name = found->name;
    if (!g->app_state || !g->app_state->db) co_return fail(std::string(cc::STATE_NOT_INITIALIZED));
    auto const r = with_conn(*g->app_state,
                             [&](auto& c) { return veradazud_db::consoles::queries::set_console_floor(c, id, floor_id); });
    if (!r) co_return fail(r.error());
    for (auto& [key, d] : g->consoles)
      if (d.device_id == id) d.floor_id = floor_id;
    g->update_ui_all();
  }
  if (name) {
    auto logging = log_cashier_activity(*state, std::move(cashier_id), std::nullopt, name, "consoleFloorChanged",
                                        "consoleFloorChangedByCashier");
    co_await std::move(logging);
  }
  co_return ok(Json());
}

asio::awaitable<Result<Json>> set_console_table_label(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id,
                                                      std::optional<std::string> label) {
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (!state->console_container) co_return fail(std::string(cc::STATE_NOT_INITIALIZED));
  auto lock = state->console_container->lock();
  auto g = co_await std::move(lock);
  auto set = g->set_table_label(id, std::move(label));
  auto const r = co_await std::move(set);
  co_return answer_null(r);
}

}  // namespace

std::span<CommandRow const> console_record_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_console_count>("get_console_count", STATE),
      async_row<get_all_consoles_count>("get_all_consoles_count", STATE),
      async_row<get_console_types>("get_console_types", STATE),
      async_row<get_console>("get_console", STATE, arg<std::string>("name")),
      async_row<set_console_floor>("set_console_floor", STATE, arg<std::uint32_t>("id"), opt<std::int32_t>("floorId")),
      async_row<set_console_table_label>("set_console_table_label", STATE, arg<std::uint32_t>("id"),
                                         opt<std::string>("label")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
