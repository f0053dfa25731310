#pragma once
// What the till commands share: which payment methods count as cash, who has
// a till open, the owner-or-manager rule on one shift, and the settings the
// till reads.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cashier_access.hpp"
#include "veradazud_db/cash_register/cash_methods.hpp"
#include "veradazud_types/types/settings/payment_methods.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace VeradAzud::commands {

using veradazud_types::types::settings::PaymentMethods;

// What the till reads of the live settings.
struct TillSettings {
  PaymentMethods payment_methods;
  std::uint8_t fraction_digits = 2;
  std::uint8_t day_start_hour = 5;
};
using TillSettingsSource = std::function<TillSettings()>;
// Without an installed source (tests install one) the till reads the live
// settings document of the settings service.
void install_till_settings_source(TillSettingsSource source);
TillSettings till_settings();

// The configured methods whose type or POS route is "cash" (any ASCII case),
// active or not; "cash" itself always counts.
veradazud_db::cash_register::CashMethods configured_cash_methods(PaymentMethods const& methods);
veradazud_db::cash_register::CashMethods configured_cash_methods();
// Whether a payment-method id counts as cash.
bool is_cash_payment_method(std::string_view id, PaymentMethods const& methods);
bool is_cash_payment_method(std::string_view id);

// The names of the cashiers with an open till, in the order their tills were
// opened, each once: the username, or the cashier id when it is empty or the
// account is gone. An unreadable list is empty (a warning is logged).
std::vector<std::string> open_till_cashiers(veradazud_db::DbConn& db);

// The business-day start hour of the settings, at most 23.
std::uint32_t reporting_day_start_hour();

// The period a report may cover. Admin and a role (its row present) with
// report bit 0x2 keep the period asked for; with 0x4 alone only today's
// business day; anyone else nothing ("cashierPermissionDenied").
enum class ReportScope { Full, TodayOnly };
inline constexpr std::uint64_t REPORT_ALL_PERIODS = 0x2;
inline constexpr std::uint64_t REPORT_TODAY = 0x4;
[[nodiscard]] Result<ReportScope> report_scope(CashierAccessContext const& ctx);

// The filter narrowed to the cashier's scope: a today-only cashier's filter
// names the period "today", without bounds; every other key is kept.
template <class Filter>
[[nodiscard]] Result<Filter> scoped(CashierAccessContext const& ctx, Filter f) {
  auto const scope = report_scope(ctx);
  if (!scope) return {veradazud_types::in_error, scope.error()};
  if (*scope == ReportScope::TodayOnly) {
    f.date_key = "today";
    f.from.reset();
    f.to.reset();
  }
  return f;
}

// Who may read a shift's rows: an administrator; a role with payment bit 0x1,
// or with report bit 0x1 and 0x2 or 0x4. Returns the context.
boost::asio::awaitable<Result<CashierAccessContext>> require_shift_report_access(AppState const& state);

// The part of a shift a cashier who passed `require_shift_report_access`
// may read: none (the whole shift) with full report rights; for a
// today-only cashier's own open shift, its overlap with today's business
// day up to now; anything else "cashierPermissionDenied" ("invalidDateRange"
// when today cannot be formed).
struct ShiftView {
  std::optional<std::pair<std::int64_t, std::int64_t>> clip;
};
[[nodiscard]] Result<ShiftView> shift_report_view(CashierAccessContext const& ctx, std::string_view status,
                                                  std::optional<std::string> const& cashier_id,
                                                  std::int64_t opened_at, std::optional<std::int64_t> closed_at);

// A shift may be read or closed by its own cashier, or by a cashier with
// payment bit 0x8. An unknown or unreadable shift is "cashierPermissionDenied".
[[nodiscard]] Result<void> check_shift_owner_or_manager(veradazud_db::Connection& c, CashierAccessContext const& ctx,
                                                        std::int64_t shift_id);

}  // namespace VeradAzud::commands
