// UI commands of the client directory and the floor plan: the list of every
// station ever seen, the floors (listed, added, renamed, reordered,
// deleted), a station's floor and the floor-plan switch. They only store: no
// station is told its floor.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/floors/queries.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace clients = veradazud_db::clients::queries;
namespace floors = veradazud_db::floors::queries;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// The two bits belong to different areas: this one is checked with PermissionArea::Auth, the next
// with PermissionArea::Console. Passing a bit with the wrong area would test an unrelated right.
constexpr std::uint64_t AUTH_CLIENTS = 0x1;        // see the client directory
constexpr std::uint64_t CONSOLE_FLOOR_PLAN = 0x8;  // change floors and the floor plan
// Key of the stored switch. The reading and the writing command both use it, so they cannot drift
// apart.
constexpr char FLOOR_PLAN_ENABLED[] = "floor_plan.enabled";

// Needs the right to see the directory, but not write access, since it only reads.
asio::awaitable<Result<Json>> get_clients(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_cashier_access(*state, PermissionArea::Auth, AUTH_CLIENTS);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(clients::get_clients(*conn));
}

// Being signed in is enough here and in get_floors, so a cashier without the floor plan right can
// still read the plan. Changing it takes write access with CONSOLE_FLOOR_PLAN.
asio::awaitable<Result<Json>> get_floor_plan_enabled(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_cashier_signed_in(*state);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  auto const on = veradazud_db::app_settings::get_bool(*conn, FLOOR_PLAN_ENABLED);
  // Tests whether the read failed, not whether the switch is off. A stored false passes this line
  // and is answered as false. The app_settings errors are objects, hence .message, where the other
  // queries give plain text.
  if (!on) co_return Result<Json>{in_error, on.error().message};
  co_return ok(Json(*on));
}

// Stores the switch and answers null; a caller that wants the value has to read it back with
// get_floor_plan_enabled.
asio::awaitable<Result<Json>> set_floor_plan_enabled(Ctx&, std::shared_ptr<AppState> state, bool enabled) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_FLOOR_PLAN);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  auto const w = veradazud_db::app_settings::set_bool(*conn, FLOOR_PLAN_ENABLED, enabled);
  if (!w) co_return Result<Json>{in_error, w.error().message};
  co_return ok(Json());
}

asio::awaitable<Result<Json>> get_floors(Ctx&, std::shared_ptr<AppState> state) {
  auto access = co_await require_cashier_signed_in(*state);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(floors::list_floors(*conn));
}

// Answers with what the query returns for the new floor. The name is handed on as typed, with no
// trimming or length limit applied here.
asio::awaitable<Result<Json>> add_floor(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_FLOOR_PLAN);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(floors::add_floor(*conn, name));
}

// Uses answer_null because the query has no value to return: null on success, otherwise its error.
asio::awaitable<Result<Json>> rename_floor(Ctx&, std::shared_ptr<AppState> state, std::int32_t id, std::string name) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_FLOOR_PLAN);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer_null(floors::rename_floor(*conn, id, name));
}

// The order of the ids in the list is the message. It goes to the query in a single call, and the
// list is not checked here for missing or repeated floors.
asio::awaitable<Result<Json>> reorder_floors(Ctx&, std::shared_ptr<AppState> state, std::vector<std::int32_t> ids) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_FLOOR_PLAN);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer_null(floors::reorder_floors(*conn, ids));
}

// The database clears the floor of its stations and consoles; then the live
// consoles standing on it leave it too, and the window is told.
asio::awaitable<Result<Json>> delete_floor(Ctx&, std::shared_ptr<AppState> state, std::int32_t id) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_FLOOR_PLAN);
  if (!access) co_return Result<Json>{in_error, access.error()};
  {
    // The block ends the connection's life before the console lock is awaited, so a wait for that
    // lock does not hold a database connection.
    auto conn = state->db->get_conn();
    auto deleted = floors::delete_floor(*conn, id);
    // A failed delete returns here, before the live consoles are touched, so they keep the floor
    // that the database still has.
    if (!deleted) co_return answer_null(deleted);
  }
  // The container may be absent; then the stored change is all there is to do. Otherwise its lock
  // is held while clear_floor goes over the live consoles.
  if (state->console_container) {
    auto g = co_await state->console_container->lock();
    g->clear_floor(id);
  }
  // The database error has been handled above, so an empty success is all that is left to report.
  co_return answer_null(Result<void>{});
}

// A missing floor_id is passed on as an empty optional and not replaced by a number such as 0,
// which keeps "no floor" apart from a real id. Only the stored entry changes; the live station is
// not looked up.
asio::awaitable<Result<Json>> set_client_floor(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                               std::optional<std::int32_t> floor_id) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_FLOOR_PLAN);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer_null(clients::set_client_floor(*conn, mac, floor_id));
}

}  // namespace

// The quoted argument names are the caller's keys and can differ from the parameter names, as with
// "orderedIds" for ids and "floorId" for floor_id. floorId uses opt, so it may be left out, while
// a missing mac has no such allowance. ROWS is static because the returned span points into it.
std::span<CommandRow const> directory_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_clients>("get_clients", STATE),
      async_row<get_floor_plan_enabled>("get_floor_plan_enabled", STATE),
      async_row<set_floor_plan_enabled>("set_floor_plan_enabled", STATE, arg<bool>("enabled")),
      async_row<get_floors>("get_floors", STATE),
      async_row<add_floor>("add_floor", STATE, arg<std::string>("name")),
      async_row<rename_floor>("rename_floor", STATE, arg<std::int32_t>("id"), arg<std::string>("name")),
      async_row<reorder_floors>("reorder_floors", STATE, arg<std::vector<std::int32_t>>("orderedIds")),
      async_row<delete_floor>("delete_floor", STATE, arg<std::int32_t>("id")),
      async_row<set_client_floor>("set_client_floor", STATE, arg<std::string>("mac"), opt<std::int32_t>("floorId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
