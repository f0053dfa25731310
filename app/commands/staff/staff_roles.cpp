// UI commands of the cashier roles: reading them, editing one or many,
// deleting an unused one, creating one from a template, and the views of the
// window each role hides. Role edits and deletions are recorded in the audit
// log with the role's JSON form before and after.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "commands/staff/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace roles = veradazud_db::cashier_roles::queries;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr char TARGET_ROLE[] = "role";
constexpr char ROLE_UPDATE[] = "role.update";
constexpr char ROLE_DELETE[] = "role.delete";

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

// The stored role's JSON text; none when missing or unreadable.
std::optional<std::string> stored_role_text(veradazud_db::Connection& conn, std::int64_t id) {
  auto r = roles::get_role_by_id(conn, id);
  if (!r || !*r) return std::nullopt;
  return gen::cashier_role_to_json_text(**r);
}

// Role ids arrive as unsigned 64-bit; ids above the signed range name no row.
std::int64_t row_id(std::uint64_t id) {
  return id > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(id);
}

// ---- reads ---------------------------------------------------------------------------

asio::awaitable<Result<Json>> get_all_roles(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  auto list = roles::get_all_roles(*conn);
  if (!list) co_return fail(list.error());
  Json out = Json::array();
  for (auto const& r : *list) out.push_back(to_json(r));
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> get_role_by_id(Ctx&, std::shared_ptr<AppState> state, std::uint64_t id) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  auto r = roles::get_role_by_id(*conn, row_id(id));
  if (!r) co_return fail(r.error());
  co_return ok(*r ? to_json(**r) : Json());
}

asio::awaitable<Result<Json>> get_role_by_name(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  auto r = roles::get_role_by_name(*conn, name);
  if (!r) co_return fail(r.error());
  co_return ok(*r ? to_json(**r) : Json());
}

asio::awaitable<Result<Json>> get_role_names(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  auto names = roles::get_role_names(*conn);
  if (!names) co_return fail(names.error());
  co_return ok(Json(*names));
}

// ---- changes ---------------------------------------------------------------------------

asio::awaitable<Result<Json>> update_role(Ctx&, std::shared_ptr<AppState> state, CashierRole role) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  std::optional<std::string> before;
  {
    auto conn = state->db->get_conn();
    before = stored_role_text(*conn, role.id);
    if (auto r = roles::update_role(*conn, role); !r) co_return fail(r.error());
  }
  auto audit = audit::record_audit(*state, ROLE_UPDATE, std::string(TARGET_ROLE), std::to_string(role.id), before,
                                   gen::cashier_role_to_json_text(role));
  co_await std::move(audit);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> update_roles(Ctx&, std::shared_ptr<AppState> state, std::vector<CashierRole> list) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  std::vector<std::optional<std::string>> before;
  std::vector<std::optional<std::string>> after;
  {
    auto conn = state->db->get_conn();
    for (auto const& r : list) before.push_back(stored_role_text(*conn, r.id));
    if (auto r = roles::update_roles(*conn, list); !r) co_return fail(r.error());
    for (auto const& r : list) after.push_back(stored_role_text(*conn, r.id));
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (before[i] == after[i]) continue;
    auto audit =
        audit::record_audit(*state, ROLE_UPDATE, std::string(TARGET_ROLE), std::to_string(list[i].id), before[i],
                            after[i]);
    co_await std::move(audit);
  }
  co_return ok(Json());
}

asio::awaitable<Result<Json>> delete_role(Ctx&, std::shared_ptr<AppState> state, std::uint64_t id) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  std::optional<std::string> before;
  {
    auto conn = state->db->get_conn();
    before = stored_role_text(*conn, row_id(id));
    if (auto r = roles::delete_role(*conn, row_id(id)); !r) co_return fail(r.error());
  }
  auto audit = audit::record_audit(*state, ROLE_DELETE, std::string(TARGET_ROLE), std::to_string(id), before,
                                   std::nullopt);
  co_await std::move(audit);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> add_new_default_role(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  if (auto r = roles::add_new_default_role(*conn, name); !r) co_return fail(r.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> add_new_admin_role(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  if (auto r = roles::add_new_admin_role(*conn, name); !r) co_return fail(r.error());
  co_return ok(Json());
}

// ---- hidden views ---------------------------------------------------------------------

asio::awaitable<Result<Json>> get_role_hidden_views(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_signed_in(*state);
  auto signed_in = co_await std::move(check);
  if (!signed_in) co_return fail(signed_in.error());
  auto conn = state->db->get_conn();
  auto all = roles::get_all_role_hidden_views(*conn);
  if (!all) co_return fail(all.error());
  Json out = Json::object();
  for (auto const& [role_id, keys] : *all) out[std::to_string(role_id)] = keys;
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> set_role_hidden_views(Ctx&, std::shared_ptr<AppState> state, std::uint32_t role_id,
                                                    std::vector<std::string> keys) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  if (auto r = roles::set_role_hidden_views(*conn, role_id, keys); !r) co_return fail(r.error());
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> staff_role_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_all_roles>("get_all_roles", STATE),
      async_row<get_role_by_id>("get_role_by_id", STATE, arg<std::uint64_t>("id")),
      async_row<get_role_by_name>("get_role_by_name", STATE, arg<std::string>("name")),
      async_row<get_role_names>("get_role_names", STATE),
      async_row<update_role>("update_role", STATE, arg<CashierRole>("role")),
      async_row<update_roles>("update_roles", STATE, arg<std::vector<CashierRole>>("roles")),
      async_row<delete_role>("delete_role", STATE, arg<std::uint64_t>("id")),
      async_row<add_new_default_role>("add_new_default_role", STATE, arg<std::string>("name")),
      async_row<add_new_admin_role>("add_new_admin_role", STATE, arg<std::string>("name")),
      async_row<get_role_hidden_views>("get_role_hidden_views", STATE),
      async_row<set_role_hidden_views>("set_role_hidden_views", STATE, arg<std::uint32_t>("roleId"),
                                       arg<std::vector<std::string>>("keys")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
