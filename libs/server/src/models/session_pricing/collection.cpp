#include "veradazud_server/models/session_pricing/collection.hpp"

#include <algorithm>
#include <limits>

#include "models/session_pricing/fixed_point.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::session_pricing {

namespace {

using detail::i128;
using u128 = unsigned __int128;

std::int64_t clamp_bps(std::int64_t bps) { return std::clamp<std::int64_t>(bps, 0, 10000); }

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool fits_i64(i128 v) { return v >= detail::I64_MIN && v <= detail::I64_MAX; }

}  // namespace

bool is_internal_payment_method(std::string_view method) {
  return veradazud_db::transactions::collection::is_internal_payment_method(method);
}

bool method_discount_can_apply(std::optional<std::string> const& payment_method, bool suppress) {
  if (suppress || !payment_method) return false;
  auto const m = veradazud_types::text::trim(*payment_method);
  return !m.empty() && !is_internal_payment_method(m);
}

PricingSettingsView live_pricing() {
  auto const& live = veradazud_types::types::settings::global_settings();
  auto doc = live->lock();
  return pricing_settings_of(*doc);
}

std::pair<std::int64_t, std::int64_t> apply_method_discount(std::int64_t gross, std::int64_t bps) {
  return veradazud_db::transactions::collection::apply_method_discount(gross, bps);
}

settings::PaymentMethod const* find_payment_method(PricingSettingsView const& s, std::string_view method) {
  for (auto const& m : s.payment_methods.methods) {
    if (veradazud_types::text::equals_ignore_ascii_case(m.id, method)) return &m;
  }
  return nullptr;
}

std::int64_t configured_method_discount_bps(PricingSettingsView const& s, std::optional<std::string_view> method) {
  if (!method) return 0;
  auto const trimmed = veradazud_types::text::trim(*method);
  if (trimmed.empty() || is_internal_payment_method(trimmed)) return 0;
  auto const* m = find_payment_method(s, trimmed);
  return m ? clamp_bps(m->discount_bps) : 0;
}

std::int64_t effective_method_discount_bps(PricingSettingsView const& s, std::optional<std::string_view> method,
                                           std::optional<std::int64_t> override_bps) {
  if (method && is_internal_payment_method(*method)) return 0;
  if (override_bps) return clamp_bps(*override_bps);
  return configured_method_discount_bps(s, method);
}

MethodDiscount resolve_method_discount(PricingSettingsView const& s, std::optional<std::string_view> method,
                                       std::int64_t gross, std::optional<std::int64_t> override_bps) {
  std::int64_t const rate = effective_method_discount_bps(s, method, override_bps);
  auto const [discount, net] = apply_method_discount(gross, rate);
  return MethodDiscount{discount > 0 ? rate : 0, discount, net};
}

PaymentFeeInfo resolve_payment_fee_info(PricingSettingsView const& s, std::optional<std::string_view> method,
                                        std::int64_t amount) {
  if (!method) return {};
  auto const* m = find_payment_method(s, *method);
  if (!m) return {};
  PaymentFeeInfo out;
  out.commission_bps = std::max<std::int64_t>(m->commission_bps, 0);
  u128 const fee = static_cast<u128>(std::max<std::int64_t>(amount, 0)) * static_cast<u128>(out.commission_bps) / 10000;
  out.commission_fee = fee > static_cast<u128>(detail::I64_MAX) ? 0 : static_cast<std::int64_t>(fee);
  out.fixed_fee = std::max<std::int64_t>(m->commission_fixed, 0);
  return out;
}

ComputeContext build_compute_context_ad_hoc(PricingSettingsView const& s, std::int64_t amount,
                                            std::optional<std::string_view> method,
                                            std::optional<std::string> cashier_id) {
  auto const fees = resolve_payment_fee_info(s, method, amount);
  ComputeContext ctx;
  ctx.cashier_id = std::move(cashier_id);
  ctx.list_amount = amount;
  ctx.charged_amount = amount;
  ctx.commission_fee = fees.commission_fee;
  ctx.fixed_fee = fees.fixed_fee;
  ctx.vat_rate = s.pricing.vat > 0 ? static_cast<double>(s.pricing.vat) / 100.0 : 0.0;
  ctx.commission_bps = to_i32(fees.commission_bps);
  return ctx;
}

ComputeContext build_compute_context_with_method_discount(PricingSettingsView const& s, std::int64_t gross,
                                                          std::optional<std::string_view> method,
                                                          std::optional<std::string> cashier_id,
                                                          MethodDiscount const& discount) {
  // The commission is taken on what is actually paid.
  auto ctx = build_compute_context_ad_hoc(s, discount.net, method, std::move(cashier_id));
  ctx.list_amount = std::max(gross, discount.net);
  ctx.method_discount_amount = discount.discount;
  ctx.method_discount_bps = to_i32(discount.bps);
  return ctx;
}

Result<Collection> derive_collection_from_gross(std::int64_t gross, std::int64_t vat_percent,
                                                std::int64_t commission_bps, std::int64_t fixed_fee,
                                                std::int64_t minimum, std::int64_t rounding_step) {
  if (gross <= 0) return Collection{};
  i128 const vat = std::max<std::int64_t>(vat_percent, 0);
  i128 const rate = std::max<std::int64_t>(commission_bps, 0);
  i128 const fixed = std::max<std::int64_t>(fixed_fee, 0);
  i128 const floor_amount = std::max<std::int64_t>(minimum, 0);
  // Every product below is of two values within 64 bits and so fits 128 bits;
  // only the results have to be brought back into 64 bits.
  i128 const base = i128{gross} * 100 / (100 + vat);
  i128 const commission = base * rate / 10000;
  i128 const subtotal = fixed + base + commission;
  if (!fits_i64(commission)) return {veradazud_types::in_error, "invalidAmount"};
  i128 const vat_amount = detail::sat_mul(subtotal, vat) / 100;
  i128 collected = detail::sat_mul(subtotal, 100 + vat) / 100;
  if (collected < floor_amount) collected = floor_amount;
  if (rounding_step > 0) {
    i128 const rem = collected % rounding_step;
    if (rem != 0) collected += rounding_step - rem;
  }
  if (!fits_i64(vat_amount) || !fits_i64(collected)) return {veradazud_types::in_error, "invalidAmount"};
  return Collection{static_cast<std::int64_t>(base), static_cast<std::int64_t>(commission),
                    static_cast<std::int64_t>(vat_amount), static_cast<std::int64_t>(collected)};
}

}  // namespace veradazud_server::models::session_pricing
