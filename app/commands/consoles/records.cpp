// UI commands on the console records: the list with its open-order totals,
// the counts, the types, one console, adding, changing and deleting consoles,
// a console's floor and its table label. The writing commands change the
// database first and the live registry after it, under the registry's lock.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <utility>

#include "audit.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/consoles/tables.hpp"
#include "commands/members/member_text.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cc = veradazud_server::models::console_container;
using namespace dispatch;

constexpr std::uint64_t CONSOLE_READ = 0x1;
constexpr std::uint64_t CONSOLE_ADD = 0x2;
constexpr std::uint64_t CONSOLE_DELETE = 0x4;
constexpr std::uint64_t CONSOLE_CHANGE = 0x8;
constexpr std::size_t CONSOLE_NAME_MAX_CHARS = 255;
constexpr char INVALID_AMOUNT[] = "invalidAmount";
constexpr char AUDIT_CONSOLE_DELETE[] = "console.delete";

using veradazud_types::types::general::ConsoleDeviceInfo;

// What the audit log keeps of a deleted console.
Json console_audit_snapshot(cc::ConsoleDevice const& d) {
  return Json{{"console_type", d.console_type ? Json(*d.console_type) : Json()},
              {"id", d.device_id},
              {"is_table", d.is_table},
              {"mac_address", d.mac_address ? Json(*d.mac_address) : Json()},
              {"name", d.name},
              {"price_per_hour", d.price_per_hour}};
}

asio::awaitable<Result<Json>> get_consoles(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Console, CONSOLE_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::map<std::string, cc::ConsoleDevice> consoles;
  if (state->console_container) {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    consoles = g->consoles;
  }
  if (state->db && !consoles.empty()) {
    auto conn = state->db->get_conn();
    for (auto& [_, d] : consoles) {
      // Station-less member orders are not the console's: only its own key counts.
      auto const sum = veradazud_db::orders::queries::sum_open_orders_total_for_session(
          *conn, cc::console_station_key(d.device_id), std::nullopt);
      d.open_orders_total = sum ? *sum : 0;
    }
  }
  co_return ok(to_json(consoles));
}

// The name rule of a stored record and the price check, shared by add and update.
Result<void> clean_record(ConsoleDeviceInfo& console) {
  if (console.price < 0) return {veradazud_types::in_error, std::string(INVALID_AMOUNT)};
  console.name = member_text::trim_cut(console.name, CONSOLE_NAME_MAX_CHARS);
  return {};
}

asio::awaitable<Result<Json>> add_console(Ctx&, std::shared_ptr<AppState> state, ConsoleDeviceInfo console) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (auto c = clean_record(console); !c) co_return fail(c.error());
  auto cashier_id = access->cashier.id;
  if (!state->console_container) co_return fail(std::string(cc::STATE_NOT_INITIALIZED));
  Result<ConsoleDeviceInfo> stored{veradazud_types::in_error, std::string{}};
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    auto reg = g->register_new_console(std::move(console));
    stored = co_await std::move(reg);
  }
  if (!stored) co_return fail(stored.error());
  auto logging = log_cashier_activity(*state, std::move(cashier_id), std::nullopt, stored->name, "consoleAdded",
                                      "consoleAddedByCashier");
  co_await std::move(logging);
  co_return ok(to_json(*stored));
}

asio::awaitable<Result<Json>> update_console(Ctx&, std::shared_ptr<AppState> state, ConsoleDeviceInfo console) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (auto c = clean_record(console); !c) co_return fail(c.error());
  auto cashier_id = access->cashier.id;
  auto name = console.name;
  if (!state->console_container) co_return fail(std::string(cc::STATE_NOT_INITIALIZED));
  Result<ConsoleDeviceInfo> stored{veradazud_types::in_error, std::string{}};
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    stored = g->update_console(console);
  }
  if (!stored) co_return fail(stored.error());
  auto logging = log_cashier_activity(*state, std::move(cashier_id), std::nullopt, std::move(name), "consoleUpdated",
                                      "consoleUpdatedByCashier");
  co_await std::move(logging);
  co_return ok(to_json(*stored));
}

asio::awaitable<Result<Json>> delete_console(Ctx&, std::shared_ptr<AppState> state, std::uint32_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_DELETE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto cashier_id = access->cashier.id;
  if (!state->console_container) co_return fail(std::string(cc::STATE_NOT_INITIALIZED));
  std::optional<std::string> name;
  std::optional<std::string> before;
  Result<std::uint32_t> deleted{veradazud_types::in_error, std::string{}};
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    if (auto found = g->get_console_by_id(id)) {
      name = found->name;
      before = console_audit_snapshot(*found).dump();
    }
    auto unreg = g->unregister_console(id);
    deleted = co_await std::move(unreg);
  }
  if (!deleted) co_return fail(deleted.error());
  auto audit = audit::record_audit(*state, AUDIT_CONSOLE_DELETE, std::string("console"), std::to_string(id),
                                   std::move(before), std::nullopt);
  co_await std::move(audit);
  auto logging = log_cashier_activity(*state, std::move(cashier_id), std::nullopt, std::move(name), "consoleDeleted",
                                      "consoleDeletedByCashier");
  co_await std::move(logging);
  co_return ok(Json(*deleted));
}

asio::awaitable<Result<Json>> delete_consoles(Ctx&, std::shared_ptr<AppState> state, std::vector<std::uint32_t> ids) {
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_DELETE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto cashier_id = access->cashier.id;
  if (!state->console_container) co_return fail(std::string(cc::STATE_NOT_INITIALIZED));
  std::vector<std::pair<std::uint32_t, Json>> snapshots;
  Result<std::vector<std::uint32_t>> deleted{veradazud_types::in_error, std::string{}};
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    for (auto const id : ids)
      if (auto found = g->get_console_by_id(id)) snapshots.emplace_back(id, console_audit_snapshot(*found));
    auto unreg = g->unregister_consoles(ids);
    deleted = co_await std::move(unreg);
  }
  if (!deleted) co_return fail(deleted.error());
  auto before = Json::array();
  for (auto const& [id, snap] : snapshots)
    if (std::find(deleted->begin(), deleted->end(), id) != deleted->end()) before.push_back(snap);
  auto audit = audit::record_audit(*state, AUDIT_CONSOLE_DELETE, std::string("console"), std::nullopt, before.dump(),
                                   std::nullopt);
  co_await std::move(audit);
  auto logging = log_cashier_activity(*state, std::move(cashier_id), std::nullopt, std::nullopt, "consolesDeleted",
                                      "consolesDeletedByCashier");
  co_await std::move(logging);
  co_return ok(to_json(*deleted));
}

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
      async_row<get_consoles>("get_consoles", STATE),
      async_row<add_console>("add_console", STATE, arg<ConsoleDeviceInfo>("console")),
      async_row<update_console>("update_console", STATE, arg<ConsoleDeviceInfo>("console")),
      async_row<delete_console>("delete_console", STATE, arg<std::uint32_t>("id")),
      async_row<delete_consoles>("delete_consoles", STATE, arg<std::vector<std::uint32_t>>("ids")),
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
