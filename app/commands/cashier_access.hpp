#pragma once
// The access check that nearly every UI command runs first: is a cashier
// signed in, is that cashier an administrator, or does that cashier's role
// grant one permission bit of one area. The signed-in cashier is copied from
// the station server object under a brief lock and a role-based cashier's
// role is read afresh, so nothing of a check is cached: a role edit takes
// effect on the next command.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/cashier.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

using veradazud_server::state::AppState;
using veradazud_types::Result;
using veradazud_types::types::general::Cashier;
using veradazud_types::types::general::CashierRole;

inline constexpr char CASHIER_REQUIRED[] = "cashierRequired";
inline constexpr char CASHIER_PERMISSION_DENIED[] = "cashierPermissionDenied";
inline constexpr char ADMIN_REQUIRED[] = "adminRequired";

// The area a permission check names; the values are the declaration order.
enum class PermissionArea : std::uint8_t { Auth, Member, Console, Log, Report, Payment, Bill, Order, Stock, Package, Page };

// The member area's bits that every member command reads alike.
inline constexpr std::uint64_t MEMBER_READ = 0x1;
inline constexpr std::uint64_t MEMBER_ADD = 0x2;
inline constexpr std::uint64_t MEMBER_DELETE = 0x4;
inline constexpr std::uint64_t MEMBER_CHANGE = 0x8;
inline constexpr std::uint64_t MEMBER_SEE_EMAIL = 0x10;
inline constexpr std::uint64_t MEMBER_SEE_MOBILE = 0x20;

// The signed-in cashier at the time of the check, with the role row of a
// role-based cashier (absent for Default and Admin, and when the row is gone).
struct CashierAccessContext {
  Cashier cashier;
  std::optional<CashierRole> role;
};

// ---- the rules (pure) -------------------------------------------------------

bool access_context_has_permission(CashierAccessContext const& ctx, PermissionArea area, std::uint64_t bit);
bool log_tab_allowed(CashierAccessContext const& ctx, std::uint64_t tab);
// An administrator, or a role with payment bit 0x1, or with both report bits
// 0x1 and 0x2.
bool has_full_report_rights(CashierAccessContext const& ctx);

std::string admin_required_error();
std::string permission_denied_error();

// ---- the signed-in cashier ---------------------------------------------------

// A copy of the cashier signed in at the station server object, taken under a
// brief hold of its lock (Server::get_cashier).
boost::asio::awaitable<std::optional<Cashier>> signed_in_cashier(AppState const& state);
// Replaces the signed-in cashier under the station server lock (none signs out).
boost::asio::awaitable<void> replace_signed_in_cashier(AppState const& state, std::optional<Cashier> cashier);

// ---- the checks ---------------------------------------------------------------

boost::asio::awaitable<Result<CashierAccessContext>> resolve_cashier_access_context(AppState const& state);
boost::asio::awaitable<Result<CashierAccessContext>> require_cashier_access(AppState const& state, PermissionArea area,
                                                                            std::uint64_t bit);
// As require_cashier_access; for commands that change stored data.
boost::asio::awaitable<Result<CashierAccessContext>> require_cashier_write_access(AppState const& state,
                                                                                  PermissionArea area,
                                                                                  std::uint64_t bit);
boost::asio::awaitable<Result<void>> require_cashier_permission_ok(AppState const& state, PermissionArea area,
                                                                   std::uint64_t bit);
boost::asio::awaitable<Result<std::string>> require_cashier_write_returning_cashier_id(AppState const& state,
                                                                                       PermissionArea area,
                                                                                       std::uint64_t bit);
boost::asio::awaitable<Result<void>> require_cashier_signed_in(AppState const& state);
boost::asio::awaitable<Result<std::string>> require_cashier_signed_in_returning_id(AppState const& state);
boost::asio::awaitable<Result<CashierAccessContext>> require_session_control_access(AppState const& state);
boost::asio::awaitable<Result<CashierAccessContext>> require_admin(AppState const& state);
boost::asio::awaitable<Result<CashierAccessContext>> require_admin_write_access(AppState const& state);
boost::asio::awaitable<Result<std::string>> require_admin_returning_cashier_id(AppState const& state);
boost::asio::awaitable<Result<std::string>> require_admin_write_returning_cashier_id(AppState const& state);
boost::asio::awaitable<Result<CashierAccessContext>> require_log_tab(AppState const& state, std::uint64_t tab);

// One action-log line in a cashier's name, category "cashier"; never fails
// its caller.
boost::asio::awaitable<void> log_cashier_activity(AppState const& state, std::string cashier_id,
                                                  std::optional<std::string> member_id,
                                                  std::optional<std::string> station, std::string action,
                                                  std::string message);

// The role record of the signed-in cashier for "get_current_cashier_role":
// a built record for Admin (all bits) and Default (none), the stored role for
// a role-based cashier, none when nobody is signed in or the row is gone.
boost::asio::awaitable<Result<std::optional<CashierRole>>> current_cashier_role(AppState const& state);

}  // namespace VeradAzud::commands
