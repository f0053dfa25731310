#pragma once
// What a station session finally costs when it stops, and how the money is
// collected: the total from the priced segments (start-up fee minimum,
// rounding step, prepaid cap) plus the equipment charge, then the payment
// type, the amount locked at purchase, the partial payments and the
// overrides decide the charge; a post-paid charge may get the payment
// method's discount. Nothing is written here: the outcome carries the 'stop'
// settlement and the close of the open segment for the stop commit, which
// writes them once (the segment is closed by id only while it is open, and a
// session has one 'stop' row).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/ledger_rows.hpp"
#include "veradazud_server/models/session_pricing/snapshot.hpp"

namespace veradazud_server::models::session_pricing {

using veradazud_db::session_pricing::queries::PricingSegmentCloseInput;
using veradazud_db::session_pricing::queries::PricingSettlementInput;

inline constexpr std::string_view SESSION_MISSING = "sessionMissing";
inline constexpr std::string_view SESSION_ID_MISSING = "sessionIdMissing";
inline constexpr std::string_view SESSION_STOP_REASON = "session_stop";
inline constexpr std::string_view PARTIAL_PAYMENT_NOTE_PREFIX = "partial_payment:";
inline constexpr std::string_view SESSIONS_ROW_TYPE = "sessions";

struct MethodDiscountRequest {
  bool apply = false;
  std::optional<std::int64_t> override_bps;
};

// The stop request of the caller.
struct StopRequest {
  bool use_request_override = false;
  std::optional<std::int64_t> charge_override;  // counts when 0 or more
  std::optional<std::string> override_note;
  std::optional<std::string> payment_method;  // none: the station's
  MethodDiscountRequest method_discount;
};

struct SessionStopOutcome {
  PricingSettlementInput settlement;                    // the 'stop' row
  std::optional<PricingSegmentCloseInput> segment_close;  // the open segment's close
  std::optional<std::string> payment_method;
  std::int64_t computed_amount = 0;  // total including the equipment charge
  std::int64_t charged_amount = 0;   // after the method discount
  settings::PrepaidPricingMode prepaid_pricing_mode = settings::PrepaidPricingMode::LockAtPurchase;
  std::int64_t commission_bps = 0;
  std::int64_t commission_fee = 0;
  std::int64_t fixed_fee = 0;
  std::int64_t partial_paid_minor = 0;
  std::int64_t overpaid_minor = 0;
  std::int64_t equipment_charge_minor = 0;
  MethodDiscount method_discount;
  std::int64_t uncollected_minor = 0;
  bool method_discount_applies = false;
  bool overridden = false;
};

// The operands of the charge rules: computed total C, locked amount A (when
// `locked`), partial payments X, the request override V (when it counts) and
// the runtime override W (when it counts).
struct StopChargeInputs {
  PaymentType payment_type = PaymentType::PrePaid;
  std::int64_t computed = 0;
  bool locked = false;
  std::int64_t locked_amount = 0;
  std::int64_t partial_payments = 0;
  bool request_override = false;
  std::int64_t request_override_amount = 0;
  bool runtime_override = false;
  std::int64_t runtime_override_amount = 0;
};

struct StopCharge {
  std::int64_t charged = 0;
  bool overridden = false;
  std::optional<std::int64_t> override_amount;

  bool operator==(StopCharge const&) const = default;
};

StopCharge resolve_stop_charge(StopChargeInputs const& in);
std::int64_t stop_uncollected(StopChargeInputs const& in);
MethodDiscount stop_method_discount(PricingSettingsView const& s, PaymentType payment_type,
                                    bool use_request_override, bool overridden, std::int64_t charged,
                                    std::optional<std::string_view> payment_method,
                                    MethodDiscountRequest const& request);

// The charge override on the station's runtime row, when the row belongs to
// the session: (amount of 0 or more, its note when not blank).
[[nodiscard]] Result<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> read_runtime_charge_override(
    veradazud_db::Connection& c, std::string_view mac, std::string_view session_id);
// The same override taken from a runtime row already read.
[[nodiscard]] std::pair<std::optional<std::int64_t>, std::optional<std::string>> charge_override_of(
    std::optional<veradazud_db::session_pricing::queries::RuntimeTickRow> const& row, std::string_view session_id);

// settle_session_on_stop for a station snapshot and settings copy taken by the
// caller, reading the session's figures on the caller's connection, at `now`.
// Errors: "sessionMissing", "sessionIdMissing", or a store's text.
[[nodiscard]] Result<SessionStopOutcome> settle_session_on_stop_at(veradazud_db::Connection& c,
                                                                   ClientSnapshot const& snapshot,
                                                                   PricingSettingsView const& s,
                                                                   StopRequest const& request, std::int64_t now);

// ---- overpay at stop --------------------------------------------------------

// What the cashier does with partial payments above the bill.
enum class OverpayResolution : std::uint8_t { Refund, Tip };
constexpr auto enum_names(OverpayResolution const*) {
  return std::array{std::pair{OverpayResolution::Refund, std::string_view{"refund"}},
                    std::pair{OverpayResolution::Tip, std::string_view{"tip"}}};
}

struct OverpayRequest {
  std::optional<std::int64_t> orders_covered_minor;  // the part that pays the open orders
  std::optional<std::int64_t> surplus_minor;
  std::optional<OverpayResolution> resolution;
};

struct PaymentSlice {
  std::string payment_method;
  std::int64_t amount = 0;
};

struct OverpayCloseResult {
  std::int64_t to_orders = 0;
  std::int64_t surplus = 0;
  std::optional<OverpayResolution> resolution;
  std::vector<Transaction> rows;
};

// The rows that settle an overpay: the part paying the orders comes back from
// the payment slices in order (what they cannot cover from the given method)
// and goes to "orders" rows; the surplus is refunded or kept as a tip. A
// surplus asked for is clamped to the overpay less the orders part, so that
// nothing of the session's own bill goes back.
OverpayCloseResult overpay_close_rows(PricingSettingsView const& s, std::string_view row_type,
                                      std::optional<std::string> const& mac, std::string_view payment_method,
                                      std::optional<std::string> const& cashier_id, std::int64_t overpaid,
                                      OverpayRequest const& request,
                                      std::vector<PaymentSlice> const& slices);

}  // namespace veradazud_server::models::session_pricing
