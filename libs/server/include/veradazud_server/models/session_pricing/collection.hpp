#pragma once
// Payment-method discounts, commissions and fixed fees: which discount a
// payment gets (none for the cafe's internal methods, a cashier's override,
// or the method's configured discount), the split of a gross amount into the
// discount and what is paid, a method's fees for a settlement row, the
// compute context from which the ledger builds a VAT-included money row, and
// the amount to collect when the method's fees are passed on.
//
// Pure functions over the settings given. A payment is matched to a method
// by `id`, ASCII case-insensitively with equal length, first match winning.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::session_pricing {

using veradazud_types::Result;

// The method discount applied to one payment.
struct MethodDiscount {
  std::int64_t bps = 0;       // the rate applied; 0 when nothing was taken off
  std::int64_t discount = 0;  // minor units taken off
  std::int64_t net = 0;       // what remains to be paid

  bool operator==(MethodDiscount const&) const = default;
};

// A method's fees on an amount, as a settlement row stores them.
struct PaymentFeeInfo {
  std::int64_t commission_bps = 0;
  std::int64_t commission_fee = 0;
  std::int64_t fixed_fee = 0;

  bool operator==(PaymentFeeInfo const&) const = default;
};

// What the ledger needs besides the draft to build a VAT-included row: the
// cashier, the gross before (`list_amount`) and after (`charged_amount`) the
// method discount, the commission and fixed fee, the VAT rate as a fraction
// (pricing.vat / 100), the discount (`method_discount_amount`) and the
// commission and discount rates in basis points. The ledger's own record.
using ComputeContext = veradazud_db::transactions::queries::ComputeContext;

// The amount to collect when the commission and fixed fee are passed on.
struct Collection {
  std::int64_t base = 0;  // the gross without VAT
  std::int64_t commission = 0;
  std::int64_t vat = 0;
  std::int64_t collected = 0;

  bool operator==(Collection const&) const = default;
};

// The ledger's rules under the engine's name. "on_account", "member_wallet"
// and "prepaid_time", trimmed and in any ASCII case: value moved inside the
// system, never discounted.
bool is_internal_payment_method(std::string_view method);
// Whether a payment-method discount can apply to a payment by this method:
// not when suppressed, not without a method, not for a blank or internal one.
bool method_discount_can_apply(std::optional<std::string> const& payment_method, bool suppress);
// The pricing sections of the live settings, copied under their lock: what a
// money-taking command prices its rows with.
PricingSettingsView live_pricing();
// (discount, net): the rate capped at 10000, rounded half up, the discount
// never above the gross; a gross or rate of 0 or less discounts nothing.
std::pair<std::int64_t, std::int64_t> apply_method_discount(std::int64_t gross, std::int64_t bps);

settings::PaymentMethod const* find_payment_method(PricingSettingsView const& s, std::string_view method);
std::int64_t configured_method_discount_bps(PricingSettingsView const& s, std::optional<std::string_view> method);
std::int64_t effective_method_discount_bps(PricingSettingsView const& s, std::optional<std::string_view> method,
                                           std::optional<std::int64_t> override_bps);
MethodDiscount resolve_method_discount(PricingSettingsView const& s, std::optional<std::string_view> method,
                                       std::int64_t gross, std::optional<std::int64_t> override_bps);
PaymentFeeInfo resolve_payment_fee_info(PricingSettingsView const& s, std::optional<std::string_view> method,
                                        std::int64_t amount);
ComputeContext build_compute_context_ad_hoc(PricingSettingsView const& s, std::int64_t amount,
                                            std::optional<std::string_view> method,
                                            std::optional<std::string> cashier_id);
ComputeContext build_compute_context_with_method_discount(PricingSettingsView const& s, std::int64_t gross,
                                                          std::optional<std::string_view> method,
                                                          std::optional<std::string> cashier_id,
                                                          MethodDiscount const& discount);
// Fails with "invalidAmount" when a step leaves the 64-bit range.
Result<Collection> derive_collection_from_gross(std::int64_t gross, std::int64_t vat_percent,
                                                std::int64_t commission_bps, std::int64_t fixed_fee,
                                                std::int64_t minimum, std::int64_t rounding_step);

}  // namespace veradazud_server::models::session_pricing
