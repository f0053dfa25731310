// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"

#include "access.hpp"
#include "commands/action_log.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
using veradazud_types::in_error;

// A zero bit is never held, and a value with several bits counts as held as soon as one of them is
// in the mask.
bool has(std::uint64_t mask, std::uint64_t bit) { return (mask & bit) != 0; }

// Once the own mask X carries its switch 0x1000.
bool own_bit_rule(std::uint64_t x, std::uint64_t bit) {
  // Bit 0x1 is the entry to the area: without it every other bit except the switch itself is
  // refused. The switch is answered with true because the callers come here only after finding
  // 0x1000 in the mask. For 0x1041 bit 0x40 is granted, for 0x1040 it is refused.
  if (bit == 0x1) return has(x, 0x1);
  if (bit == 0x1000) return true;
  return has(x, 0x1) && has(x, bit);
}

// Bit 0x4000 in the mask selects the detailed form, in which ordinary bits must be held one by
// one; without it 0x1 stands for them all. With a mask of 0x1, bit 0x20 is granted but 0x20000 is
// not.
bool auth_rule(std::uint64_t a, std::uint64_t bit) {
  if (bit == 0x1 || bit == 0x4000) return has(a, bit);
  // Tested before the 0x1 gate below, because in the detailed form this bit stands by itself:
  // 0x14000 grants it although 0x1 is missing. In the simple form it follows 0x1.
  if (bit == 0x10000) return has(a, 0x4000) ? has(a, 0x10000) : has(a, 0x1);
  if (!has(a, 0x1)) return false;
  // These five bits need 0x1 and their own bit in both forms, so they must be sorted out before
  // the blanket grant for the simple form.
  switch (bit) {
    case 0x20000:
    case 0x40000:
    case 0x80000:
    case 0x100000:
    case 0x200000: return has(a, bit);
    default: break;
  }
  // Bit 0x1 alone grants every ordinary station bit; in the detailed form the
  // right to close the client program also grants power control.
  if (!has(a, 0x4000)) return true;
  // Only this local copy gains 0x20; the stored mask stays as it is. A mask of 0x6001 becomes
  // 0x6021 and so grants 0x20, while 0x4001 does not.
  std::uint64_t const detailed = has(a, 0x2000) ? (a | 0x20) : a;
  return has(detailed, bit);
}

// Used while the bill mask lacks its switch 0x1000: the bill rights are then read from the auth
// and payment masks. Auth 0x1 is required, and in the detailed form 0x800 as well. Bit 0x40 alone
// hangs on payment 0x8; any other bit is granted. Auth 0x4801 with payment 0 gives bit 0x2 but not
// 0x40.
bool derived_bill_rule(gen::CashierRole const& r, std::uint64_t bit) {
  if (!has(r.auth_mask, 0x1)) return false;
  if (has(r.auth_mask, 0x4000) && !has(r.auth_mask, 0x800)) return false;
  if (bit == 0x40) return has(r.payment_mask, 0x8);
  return true;
}

// Here p is the payment mask, used while the order mask lacks 0x1000. Payment 0x8 covers both
// order bits 0x8 and 0x10, so a payment mask of 0x9 grants 0x1, 0x8 and 0x10 and refuses 0x2 and
// 0x4.
bool derived_order_rule(std::uint64_t p, std::uint64_t bit) {
  switch (bit) {
    case 0x1: return has(p, 0x1);
    case 0x2: return has(p, 0x2);
    case 0x4: return has(p, 0x4);
    case 0x8:
    case 0x10: return has(p, 0x8);
    default: return false;
  }
}

// Works like the order rule, but stock bits 0x4 and 0x8 both follow payment 0x8. Payment 0x4 is
// not consulted, so a payment mask of 0x4 grants nothing here.
bool derived_stock_rule(std::uint64_t p, std::uint64_t bit) {
  switch (bit) {
    case 0x1: return has(p, 0x1);
    case 0x2: return has(p, 0x2);
    case 0x4:
    case 0x8: return has(p, 0x8);
    default: return false;
  }
}

// T appears only in the return type, so the caller has to name it.
template <class T>
Result<T> fail(char const* code) {
  return {in_error, code};
}

}  // namespace

// ---- the rules ------------------------------------------------------------------

bool access_context_has_permission(CashierAccessContext const& ctx, PermissionArea area, std::uint64_t bit) {
  // The account kind is settled before any mask is read: Default is refused everything, and an
  // administrator passes without a role row. A role-based cashier whose row is gone has no role
  // here and is refused.
  if (std::holds_alternative<gen::cashier_role_type::Default>(ctx.cashier.role)) return false;
  if (gen::is_admin(ctx.cashier.role)) return true;
  if (!ctx.role) return false;
  auto const& r = *ctx.role;
  switch (area) {
    case PermissionArea::Member: return has(r.member_mask, bit);
    case PermissionArea::Console: return has(r.console_mask, bit);
    case PermissionArea::Log: return has(r.log_mask, bit);
    case PermissionArea::Report: return has(r.report_mask, bit);
    case PermissionArea::Payment: return has(r.payment_mask, bit);
    case PermissionArea::Page: return has(r.page_mask, bit);
    case PermissionArea::Auth: return auth_rule(r.auth_mask, bit);
    // The switch 0x1000 in the area's own mask decides which source counts. Once it is set, the
    // derived rule is no longer asked, even for bits the own mask leaves out. Order and stock work
    // the same way.
    case PermissionArea::Bill: return has(r.bill_mask, 0x1000) ? own_bit_rule(r.bill_mask, bit) : derived_bill_rule(r, bit);
    case PermissionArea::Order:
      return has(r.order_mask, 0x1000) ? own_bit_rule(r.order_mask, bit) : derived_order_rule(r.payment_mask, bit);
    case PermissionArea::Stock:
      return has(r.stock_mask, 0x1000) ? own_bit_rule(r.stock_mask, bit) : derived_stock_rule(r.payment_mask, bit);
    case PermissionArea::Package:
      // With payment 0x80 set, the requested bit no longer matters: 0x1 and 0x40 together open the
      // whole area. A payment mask of 0xC1 passes for any bit, 0x81 for none. Without 0x80 the bit
      // is looked up directly in the payment mask.
      if (!has(r.payment_mask, 0x80)) return has(r.payment_mask, bit);
      return has(r.payment_mask, 0x1) && has(r.payment_mask, 0x40);
  }
  // Every enumerator returns above, so only a value outside the enumeration ends here, and it is
  // refused.
  return false;
}

bool log_tab_allowed(CashierAccessContext const& ctx, std::uint64_t tab) {
  if (gen::is_admin(ctx.cashier.role)) return true;
  if (std::holds_alternative<gen::cashier_role_type::Default>(ctx.cashier.role) || !ctx.role) return false;
  auto const l = ctx.role->log_mask;
  if (!has(l, 0x1)) return false;
  // Switch 0x1000 makes each tab need its own bit. Without it, log bit 0x1 opens tabs 0x10 and
  // 0x80, tab 0x20 follows report bit 0x1, and other tabs stay closed.
  if (has(l, 0x1000)) return has(l, tab);
  if (tab == 0x10 || tab == 0x80) return true;
  if (tab == 0x20) return has(ctx.role->report_mask, 0x1);
  return false;
}

bool has_full_report_rights(CashierAccessContext const& ctx) {
  if (gen::is_admin(ctx.cashier.role)) return true;
  if (!gen::role_id_of(ctx.cashier.role) || !ctx.role) return false;
  return has(ctx.role->payment_mask, 0x1) || (has(ctx.role->report_mask, 0x1) && has(ctx.role->report_mask, 0x2));
}

std::string admin_required_error() { return ADMIN_REQUIRED; }
std::string permission_denied_error() { return CASHIER_PERMISSION_DENIED; }

// ---- the signed-in cashier ---------------------------------------------------------

asio::awaitable<std::optional<Cashier>> signed_in_cashier(AppState const& state) {
  // The guard ends with this coroutine, so another cashier may be signed in by the time the caller
  // uses the copy.
  auto server = co_await state.server->lock();
  co_return server->get_cashier();
}

asio::awaitable<void> replace_signed_in_cashier(AppState const& state, std::optional<Cashier> cashier) {
  auto server = co_await state.server->lock();
  server->replace_cashier(std::move(cashier));
}

namespace {

// The role row of a role-based cashier, read afresh under the database lock.
Result<CashierAccessContext> with_role(veradazud_db::DbConn& db, Cashier cashier) {
  CashierAccessContext ctx{std::move(cashier), std::nullopt};
  if (auto const role_id = gen::role_id_of(ctx.cashier.role)) {
    auto conn = db.get_conn();
    auto role = veradazud_db::cashier_roles::queries::get_role_by_id(*conn, *role_id);
    // Only a failed read is an error. A missing row arrives as an empty role, which the permission
    // rules then refuse.
    if (!role) return {in_error, role.error()};
    ctx.role = std::move(*role);
  }
  return ctx;
}

// True while the account exists, is not deleted and is active; false when
// it is gone or switched off; a read failure as its error text.
Result<bool> account_standing(veradazud_db::DbConn& db, std::string const& id) {
  namespace dbe = veradazud_types::types::general::db_error;
  auto conn = db.get_conn();
  auto row = veradazud_db::cashiers::queries::get_active_cashier_by_id(*conn, id);
  if (row) return true;
  // Only "not found" counts as gone. Other errors are passed on as errors, so a database failure
  // does not sign the cashier out.
  if (std::holds_alternative<dbe::UserNotFound>(row.error())) return false;
  return {in_error, gen::describe(row.error())};
}

Result<std::optional<CashierRole>> role_record_of(veradazud_db::DbConn& db, std::optional<Cashier> const& cashier) {
  using R = Result<std::optional<CashierRole>>;
  // Nobody signed in is a successful result without a record, not an error.
  if (!cashier) return R{std::optional<CashierRole>{}};
  if (auto const role_id = gen::role_id_of(cashier->role)) {
    auto conn = db.get_conn();
    return veradazud_db::cashier_roles::queries::get_role_by_id(*conn, *role_id);
  }
  bool const admin = gen::is_admin(cashier->role);
  CashierRole built;
  built.id = 0;
  built.name = admin ? "Admin" : "Default";
  built.level = 0;
  // Sets the masks through the table of member pointers, so a mask that is not listed in
  // CASHIER_ROLE_MASKS is not set here.
  for (auto const& m : gen::CASHIER_ROLE_MASKS) built.*(m.member) = admin ? gen::ALL_PERMISSION_BITS : 0;
  built.is_system = admin;
  return R{std::optional<CashierRole>{std::move(built)}};
}

}  // namespace

// ---- the checks -------------------------------------------------------------------

asio::awaitable<Result<CashierAccessContext>> resolve_cashier_access_context(AppState const& state) {
  auto cashier = co_await signed_in_cashier(state);
  if (!cashier) co_return fail<CashierAccessContext>(CASHIER_REQUIRED);
  // The account itself, read afresh: a cashier deleted or deactivated while
  // signed in is signed out at the next command instead of working on.
  if (!state.db) co_return fail<CashierAccessContext>(CASHIER_REQUIRED);
  // The two database helpers are plain functions that let their connection go on return, so none
  // is held across a co_await.
  auto const standing = account_standing(*state.db, cashier->id);
  if (!standing) co_return Result<CashierAccessContext>{in_error, standing.error()};
  if (!*standing) {
    auto server = co_await state.server->lock();
    // The lock was free during the database read, so somebody else may have signed in meanwhile.
    // Comparing the ids keeps that new cashier signed in.
    if (auto const now = server->get_cashier(); now && now->id == cashier->id) server->replace_cashier(std::nullopt);
    co_return fail<CashierAccessContext>(CASHIER_REQUIRED);
  }
  // The fresh account row decides only the standing; the role id still comes from the signed-in
  // copy.
  co_return with_role(*state.db, std::move(*cashier));
}

asio::awaitable<Result<CashierAccessContext>> require_cashier_access(AppState const& state, PermissionArea area,
                                                                     std::uint64_t bit) {
  auto ctx = co_await resolve_cashier_access_context(state);
  // Sign-in and database errors go back unchanged, so the caller can tell them from a refused
  // permission.
  if (!ctx) co_return ctx;
  if (!access_context_has_permission(*ctx, area, bit)) co_return fail<CashierAccessContext>(CASHIER_PERMISSION_DENIED);
  co_return ctx;
}

asio::awaitable<Result<CashierAccessContext>> require_cashier_write_access(AppState const& state, PermissionArea area,
                                                                           std::uint64_t bit) {
  co_return co_await require_cashier_access(state, area, bit);
}

asio::awaitable<Result<void>> require_cashier_permission_ok(AppState const& state, PermissionArea area,
                                                            std::uint64_t bit) {
  auto ctx = co_await require_cashier_access(state, area, bit);
  if (!ctx) co_return Result<void>{in_error, ctx.error()};
  co_return Result<void>{};
}

asio::awaitable<Result<std::string>> require_cashier_write_returning_cashier_id(AppState const& state,
                                                                                PermissionArea area, std::uint64_t bit) {
  auto ctx = co_await require_cashier_access(state, area, bit);
  if (!ctx) co_return Result<std::string>{in_error, ctx.error()};
  // The id belongs to the very cashier who passed the check. The tag marks the string as the
  // value, since the errors are text too.
  co_return Result<std::string>{boost::system::in_place_value, ctx->cashier.id};
}

// Names no area or bit, so a Default account passes here although the permission rules refuse it
// everything. A failed read of the role row still refuses.
asio::awaitable<Result<void>> require_cashier_signed_in(AppState const& state) {
  auto ctx = co_await resolve_cashier_access_context(state);
  if (!ctx) co_return Result<void>{in_error, ctx.error()};
  co_return Result<void>{};
}

asio::awaitable<Result<std::string>> require_cashier_signed_in_returning_id(AppState const& state) {
  auto ctx = co_await resolve_cashier_access_context(state);
  if (!ctx) co_return Result<std::string>{in_error, ctx.error()};
  co_return Result<std::string>{boost::system::in_place_value, ctx->cashier.id};
}

asio::awaitable<Result<CashierAccessContext>> require_session_control_access(AppState const& state) {
  co_return co_await resolve_cashier_access_context(state);
}

asio::awaitable<Result<CashierAccessContext>> require_admin(AppState const& state) {
  auto ctx = co_await resolve_cashier_access_context(state);
  if (!ctx) co_return ctx;
  // Reached only after the context is resolved, so a role-based cashier whose role cannot be read
  // gets that read error instead of adminRequired.
  if (!gen::is_admin(ctx->cashier.role)) co_return fail<CashierAccessContext>(ADMIN_REQUIRED);
  co_return ctx;
}

asio::awaitable<Result<CashierAccessContext>> require_admin_write_access(AppState const& state) {
  co_return co_await require_admin(state);
}

asio::awaitable<Result<std::string>> require_admin_returning_cashier_id(AppState const& state) {
  auto ctx = co_await require_admin(state);
  if (!ctx) co_return Result<std::string>{in_error, ctx.error()};
  co_return Result<std::string>{boost::system::in_place_value, ctx->cashier.id};
}

asio::awaitable<Result<std::string>> require_admin_write_returning_cashier_id(AppState const& state) {
  co_return co_await require_admin_returning_cashier_id(state);
}

asio::awaitable<Result<CashierAccessContext>> require_log_tab(AppState const& state, std::uint64_t tab) {
  auto ctx = co_await resolve_cashier_access_context(state);
  if (!ctx) co_return ctx;
  if (!log_tab_allowed(*ctx, tab)) co_return fail<CashierAccessContext>(CASHIER_PERMISSION_DENIED);
  co_return ctx;
}

// The strings are taken by value so that they live in the coroutine frame while it is suspended;
// the state is only referenced and must outlive the await.
asio::awaitable<void> log_cashier_activity(AppState const& state, std::string cashier_id,
                                           std::optional<std::string> member_id, std::optional<std::string> station,
                                           std::string action, std::string message) {
  auto line = log_action(state, "cashier", std::move(action), std::move(station), std::nullopt, std::move(message),
                         std::move(member_id), std::move(cashier_id));
  // An Asio awaitable can be moved but not copied and is awaited once, hence the move.
  co_await std::move(line);
}

asio::awaitable<Result<std::optional<CashierRole>>> current_cashier_role(AppState const& state) {
  // Reads the signed-in copy directly, so having no cashier yields an empty record here instead of
  // cashierRequired.
  auto cashier = co_await signed_in_cashier(state);
  co_return role_record_of(*state.db, cashier);
}

// The administrator check of the shell's own commands.
asio::awaitable<Result<void>> require_admin_ok(AppState const& state) {
  auto ctx = co_await require_admin(state);
  if (!ctx) co_return Result<void>{in_error, ctx.error()};
  co_return Result<void>{};
}

}  // namespace VeradAzud::commands
