// Two reads that sit among the catalogue commands without touching products:
// the hardware inventory of every station, and the categories of the system
// log for the log view's filter, scoped by the cashier's log rights.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <variant>

#include "commands/cashier_access.hpp"
#include "commands/inventory/tables.hpp"
#include "commands/inventory/inventory_support.hpp"
#include "commands/log_scope.hpp"
#include "veradazud_db/clients/hardware.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/logs/queries.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
using namespace dispatch;
using namespace inventory;
using veradazud_types::in_error;

constexpr std::uint64_t AUTH_READ = 0x1;
constexpr std::uint64_t LOG_READ = 0x1;
constexpr std::uint64_t LOG_ALL = 0x2;
constexpr std::uint64_t LOG_TODAY = 0x4;
constexpr std::uint64_t LOG_CATEGORIES = 0x10;
constexpr std::uint64_t LOG_OWN_BITS = 0x1000;

enum class CategoryScope { All, Today };

// All for an administrator; for a role, by its log mask; none otherwise.
std::optional<CategoryScope> category_scope(CashierAccessContext const& ctx) {
  if (gen::is_admin(ctx.cashier.role)) return CategoryScope::All;
  if (std::holds_alternative<gen::cashier_role_type::Default>(ctx.cashier.role) || !ctx.role) return std::nullopt;
  auto const l = ctx.role->log_mask;
  if ((l & LOG_READ) == 0) return std::nullopt;
  if ((l & LOG_OWN_BITS) != 0 && (l & LOG_CATEGORIES) == 0) return std::nullopt;
  if ((l & LOG_ALL) != 0) return CategoryScope::All;
  if ((l & LOG_TODAY) != 0) return CategoryScope::Today;
  return std::nullopt;
}

asio::awaitable<Result<Json>> get_client_inventory(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, AUTH_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(veradazud_db::clients::hardware::get_client_inventory(*conn));
}

asio::awaitable<Result<Json>> get_categories(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Log, LOG_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto const scope = category_scope(*access);
  if (!scope) co_return Result<Json>{in_error, CASHIER_PERMISSION_DENIED};
  namespace lq = veradazud_db::logs::queries;
  if (*scope == CategoryScope::All) {
    auto conn = state->db->get_conn();
    co_return answer(lq::get_categories(*conn));
  }
  auto const [from, to] = local_day_bounds();
  auto conn = state->db->get_conn();
  co_return answer(lq::get_categories_in_range(*conn, from, to));
}

}  // namespace

std::span<CommandRow const> inventory_read_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_client_inventory>("get_client_inventory", STATE),
      async_row<get_categories>("get_categories", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
