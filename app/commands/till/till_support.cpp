// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/till/till_support.hpp"

#include <algorithm>
#include <mutex>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/general/cash_register.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace text = veradazud_types::text;

// Holds the replaceable origin of the till settings; source is read and written only under mu.
struct SourceSlot {
  std::mutex mu;
  TillSettingsSource source;
};
// A function-local static is built on first use, so installing a source works even during
// start-up, whatever the order in which other globals are initialised.
SourceSlot& slot() {
  static SourceSlot s;
  return s;
}

}  // namespace

// Replaces the earlier source. Installing an empty one brings back the live settings document.
void install_till_settings_source(TillSettingsSource source) {
  std::lock_guard lk(slot().mu);
  slot().source = std::move(source);
}

// The source is copied under the lock but called after its release, so a slow source blocks nobody
// and one that calls back into these functions does not deadlock.
TillSettings till_settings() {
  TillSettingsSource source;
  {
    std::lock_guard lk(slot().mu);
    source = slot().source;
  }
  if (source) return source();
  // The live settings document of the settings service.
  auto live = veradazud_types::types::settings::global_settings()->lock();
  TillSettings out;
  out.payment_methods = live->payment_methods;
  out.fraction_digits = live->pricing.fraction_digits;
  out.day_start_hour = live->system.day_start_hour;
  return out;
}

veradazud_db::cash_register::CashMethods configured_cash_methods(PaymentMethods const& methods) {
  std::vector<std::string> ids;
  for (auto const& m : methods.methods) {
    if (veradazud_types::types::settings::counts_as_cash(m)) ids.push_back(m.id);
  }
  return veradazud_db::cash_register::CashMethods::from_ids(ids);
}

veradazud_db::cash_register::CashMethods configured_cash_methods() {
  return configured_cash_methods(till_settings().payment_methods);
}

// Compares without outer spaces and ASCII case. "cash" counts even when no such method is
// configured, so " Cash " is true with an empty list; other ids need a configured method that
// matches and counts as cash.
bool is_cash_payment_method(std::string_view id, PaymentMethods const& methods) {
  auto const wanted = text::trim(id);
  if (text::equals_ignore_ascii_case(wanted, "cash")) return true;
  return std::any_of(methods.methods.begin(), methods.methods.end(), [&](auto const& m) {
    return text::equals_ignore_ascii_case(m.id, wanted) && veradazud_types::types::settings::counts_as_cash(m);
  });
}

bool is_cash_payment_method(std::string_view id) { return is_cash_payment_method(id, till_settings().payment_methods); }

// Lists who has a till open, oldest first, by username or, where that is missing or empty, by
// cashier id. A failed read is logged and gives an empty list, the same as no open tills.
std::vector<std::string> open_till_cashiers(veradazud_db::DbConn& db) {
  std::vector<std::string> names;
  auto conn = db.get_conn();
  auto s = conn->prepare(
      "SELECT COALESCE(NULLIF(c.username, ''), s.cashier_id) FROM cash_register_sessions s "
      "LEFT JOIN cashiers c ON c.id = s.cashier_id WHERE s.status = 'open' ORDER BY s.opened_at ASC, s.id ASC");
  if (!s) {
    veradazud_types::log::warn("veradazud_server::commands", "could not list the open tills", {{"error", s.error().message}});
    return {};
  }
  for (;;) {
    auto row = s->step();
    if (!row) {
      veradazud_types::log::warn("veradazud_server::commands", "could not list the open tills",
                                 {{"error", row.error().message}});
      // Names gathered so far are dropped, so a partial list is never returned.
      return {};
    }
    if (!*row) break;
    auto name = s->text(0);
    // A cashier with two open tills appears once, at the place of the older one.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

// Admins need no role record; others need both a role id and the loaded role. All-periods is
// tested first, so it wins when a role has both bits.
Result<ReportScope> report_scope(CashierAccessContext const& ctx) {
  namespace gen = veradazud_types::types::general;
  if (gen::is_admin(ctx.cashier.role)) return ReportScope::Full;
  if (gen::role_id_of(ctx.cashier.role) && ctx.role) {
    if (ctx.role->report_mask & REPORT_ALL_PERIODS) return ReportScope::Full;
    if (ctx.role->report_mask & REPORT_TODAY) return ReportScope::TodayOnly;
  }
  return {veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
}

// Limits the hour to the last valid one: a stored 30 becomes 23.
std::uint32_t reporting_day_start_hour() { return std::min<std::uint32_t>(till_settings().day_start_hour, 23); }

boost::asio::awaitable<Result<CashierAccessContext>> require_shift_report_access(AppState const& state) {
  auto ctx = co_await resolve_cashier_access_context(state);
  if (!ctx) co_return ctx;
  if (veradazud_types::types::general::is_admin(ctx->cashier.role)) co_return ctx;
  if (ctx->role && veradazud_types::types::general::role_id_of(ctx->cashier.role)) {
    auto const& r = *ctx->role;
    // The payment bit is enough alone. The report side needs 0x1 plus at least one of 0x2 and 0x4:
    // mask 0x3 passes, while 0x1 and 0x6 do not.
    bool const payment = (r.payment_mask & 0x1) != 0;
    bool const report = (r.report_mask & 0x1) != 0 && (r.report_mask & 0x6) != 0;
    if (payment || report) co_return ctx;
  }
  co_return Result<CashierAccessContext>{veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
}

// An empty view sets no time limits. A today-only role gets a range, and only for its own shift
// that is still open.
Result<ShiftView> shift_report_view(CashierAccessContext const& ctx, std::string_view status,
                                    std::optional<std::string> const& cashier_id, std::int64_t opened_at,
                                    std::optional<std::int64_t> closed_at) {
  if (has_full_report_rights(ctx)) return ShiftView{};
  bool const today_only = ctx.role && (ctx.role->report_mask & REPORT_TODAY) != 0;
  bool const own_open = status == veradazud_types::types::general::TILL_OPEN && cashier_id && *cashier_id == ctx.cashier.id;
  if (!today_only || !own_open) return {veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
  auto const today = veradazud_db::transactions::queries::get_date_range("today", 0, reporting_day_start_hour());
  if (!today) return {veradazud_types::in_error, "invalidDateRange"};
  std::int64_t const now = std::max<std::int64_t>(veradazud_types::time::now_secs(), 0);
  // The range is the overlap of the shift with today, cut at the present: opened at 1000, today
  // 1500 to 87900 and now 5000 give 1500 to 5000.
  std::int64_t const lower = std::max(opened_at, today->first);
  std::int64_t const upper = std::min({closed_at.value_or(now), today->second, now});
  // No overlap is left, for instance when the opening time lies after the present clock time.
  if (upper < lower) return {veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
  return ShiftView{std::pair{lower, upper}};
}

Result<void> check_shift_owner_or_manager(veradazud_db::Connection& c, CashierAccessContext const& ctx,
                                          std::int64_t shift_id) {
  auto owner = c.query_text("SELECT cashier_id FROM cash_register_sessions WHERE id = ?1", shift_id);
  // A failed query and a shift without an owner get the same refusal, so the answer does not tell
  // them apart.
  if (!owner || !*owner) return {veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
  if (**owner == ctx.cashier.id) return {};
  // This payment bit opens other cashiers' shifts; owners have already passed without it.
  if (access_context_has_permission(ctx, PermissionArea::Payment, 0x8)) return {};
  return {veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
}

}  // namespace VeradAzud::commands
