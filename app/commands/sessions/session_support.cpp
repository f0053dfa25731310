// The window's side of the session services: their gate and the start's
// answer. See session_support.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/sessions/session_support.hpp"

#include <utility>

#include "commands/log_scope.hpp"
#include "commands/till/payment_authorisations.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace road = veradazud_server::models::session_road;
using veradazud_types::in_error;

constexpr std::uint64_t BILL_ORDER_CREATE = 0x2;
constexpr std::uint64_t BILL_ORDER_PAY = 0x8;
}  // namespace

CashierSessionGate::CashierSessionGate(std::shared_ptr<AppState> state, AccessCheck check)
    : state_(std::move(state)), check_(std::move(check)) {}

asio::awaitable<Result<road::CashierGrant>> CashierSessionGate::check_access() {
  auto check = check_(*state_);
  auto access = co_await std::move(check);
  if (!access) co_return Result<road::CashierGrant>{in_error, access.error()};
  road::CashierGrant grant;
  grant.cashier_id = access->cashier.id;
  grant.may_sell_products = access_context_has_permission(*access, PermissionArea::Bill, BILL_ORDER_CREATE) &&
                            access_context_has_permission(*access, PermissionArea::Bill, BILL_ORDER_PAY);
  co_return Result<road::CashierGrant>{std::move(grant)};
}

asio::awaitable<Result<std::optional<std::int64_t>>> CashierSessionGate::authorize_method_discount(
    std::optional<std::int64_t> override_bps, std::string mac, std::optional<std::string> payment_method,
    bool applies) {
  return authorize_method_discount_override_if(override_bps, *state_, target_, std::move(mac),
                                               std::move(payment_method), applies);
}

asio::awaitable<Result<void>> CashierSessionGate::authorize_short_collection(std::optional<std::int64_t> collected,
                                                                             std::string mac) {
  return commands::authorize_short_collection(collected, *state_, target_, std::move(mac));
}

Result<void> CashierSessionGate::collect_online(std::vector<veradazud_types::types::general::Transaction*> const& rows) {
  collected_.reset();
  auto collected = online_pay::collect_rows(rows, online_pay::CheckoutKind::Session);
  if (!collected) return {in_error, collected.error()};
  collected_ = std::move(*collected);
  return {};
}

void CashierSessionGate::after_commit(Result<void> const& commit) {
  online_pay::after_commit(*state_, collected_, commit);
  collected_.reset();
}

CashierSessionGate session_control_gate(std::shared_ptr<AppState> state) {
  return CashierSessionGate(std::move(state), require_session_control_access);
}

CashierSessionGate cashier_write_gate(std::shared_ptr<AppState> state, PermissionArea area, std::uint64_t bit) {
  // Not a coroutine: the check is the named coroutine's, with its arguments
  // taken by value.
  return CashierSessionGate(std::move(state), [area, bit](AppState const& s) {
    return require_cashier_write_access(s, area, bit);
  });
}

std::string start_time_log_note(std::string_view reason) {
  constexpr std::size_t NOTE_MAX_CHARS = 200;
  auto const first = clamp_str(reason, NOTE_MAX_CHARS);
  std::string out;
  for (std::size_t i = 0; i < first.size(); ++i) {
    auto const c = static_cast<unsigned char>(first[i]);
    if (c == '"' || c < 0x20 || c == 0x7f) continue;
    // C1 controls are U+0080..U+009F: encoded C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < first.size()) {
      auto const n = static_cast<unsigned char>(first[i + 1]);
      if (n >= 0x80 && n <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

dispatch::Json start_reply(road::StartOutcome const& outcome) {
  dispatch::Json out = dispatch::Json::object();
  out["fiscal_receipt_printing"] = outcome.fiscal_receipt_printing;
  if (outcome.with_products) {
    out["order_items"] = dispatch::to_json(outcome.order_items);
    if (outcome.booking_warning) out["booking_warning"] = *outcome.booking_warning;
  } else {
    // The order items and the booking warning belong to a start with
    // products.
    out["order_items"] = dispatch::Json::array();
    out["booking_warning"] = nullptr;
  }
  out["seat_opened"] = outcome.seat_opened;
  return out;
}

Result<dispatch::Json> failure_into_result(AppState const& state, road::CombinedProgress const& progress,
                                           road::CombinedFailure const& failure) {
  auto outcome = road::failure_outcome(state, progress, failure);
  if (!outcome) return {in_error, outcome.error()};
  return dispatch::ok(start_reply(*outcome));
}

}  // namespace VeradAzud::commands
