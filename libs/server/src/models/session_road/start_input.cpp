/*
 * Validates what was entered for a start and writes its price into the login data and the
 * transaction draft. normalize_prepaid_start_input leads: it checks mode and flags, reads
 * settings, group and time from the pricing source, then hands over to one of two pricers. Amount
 * mode turns money into seconds; minutes mode quotes the seconds and lets
 * resolve_minutes_collection choose what is collected. Amount mode dereferences the draft without
 * a test of its own, so the check for a missing draft must stay ahead of it.
 */
#include "veradazud_server/models/session_road/start_input.hpp"

#include <algorithm>

#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace text = veradazud_types::text;
using veradazud_types::in_error;

bool in_bound(std::int64_t v, std::int64_t bound) { return v >= 0 && v <= bound; }

// Whole minutes of a duration, a half minute rounded up.
std::int64_t rounded_minutes(std::uint32_t seconds) { return (static_cast<std::int64_t>(seconds) + 30) / 60; }

// The first active method whose id is the text, ignoring ASCII case.
sp::settings::PaymentMethod const* active_method(sp::PricingSettingsView const& s, std::string_view id) {
  // The pointer returned leads into the settings' own list, so it must not outlive that list. Of
  // two active methods with the same id the earlier one wins.
  for (auto const& m : s.payment_methods.methods)
    if (m.active && text::equals_ignore_ascii_case(m.id, id)) return &m;
  return nullptr;
}

// The time an entered amount buys: the login takes the amount as what is
// charged and the station's figures of the group; no method discount.
Result<void> price_amount_start(PrepaidStartInput const& in, cs::LoginData& data,
                                std::optional<gen::TransactionDraft>& tx, sp::PricingSettingsView const& s,
                                sp::GroupId group, std::int64_t now) {
  if (!in.entered_amount_minor || *in.entered_amount_minor < 1 || *in.entered_amount_minor > MAX_START_AMOUNT)
    return {in_error, INVALID_AMOUNT};
  auto const amount = *in.entered_amount_minor;
  auto const fee = sp::current_startup_fee(s, group);
  // Equality passes: with a fee of 200, an amount of 200 goes on and 199 is refused.
  if (amount < fee) return {in_error, AMOUNT_BELOW_STARTUP_FEE};
  auto const hourly = sp::effective_hourly_price_at(s, now, group);
  auto seconds = sp::duration_seconds_from_amount(amount, hourly);
  if (!seconds) return {in_error, seconds.error()};
  if (*seconds == 0) return {in_error, AMOUNT_DURATION_TOO_SHORT};
  // The amount is what the customer pays: the time it buys is not rounded again.
  auto const quote = sp::build_quote_for_duration(s, now, *seconds, group, false, true);
  if (quote.computed_amount > MAX_START_AMOUNT) return {in_error, INVALID_AMOUNT};

  // Nothing above writes to data or tx, so a refused amount leaves both as they came in.
  data.total_seconds = *seconds;
  data.hour_price = sp::current_base_price(s, group);
  data.min_price = fee;
  data.rounding = sp::current_rounding(s, group);
  data.fraction_digits = s.pricing.fraction_digits;
  data.currency = s.pricing.currency_symbol;
  // The tariff's figure for the seconds bought is kept beside the amount paid; net_amount, the
  // override and the draft take the entered amount even where the two differ.
  data.computed_amount = quote.computed_amount;
  data.net_amount = amount;
  data.charged_amount_override = amount;
  data.charged_override_note = NOTE_AMOUNT_BASED_START;
  tx->charged_amount = amount;
  // The draft gets whole minutes while total_seconds stays exact: 89 seconds give (89 + 30) / 60 =
  // 1 minute, 90 give 2.
  tx->duration_minutes = rounded_minutes(*seconds);
  return {};
}

// The collection of a duration: the quote, a pricing plan's price, the
// cashier's amount, or what the payment method's discount and commission
// make of the quote.
Result<sp::MethodDiscount> price_minutes_start(PrepaidStartInput const& in, cs::LoginData& data,
                                               std::optional<gen::TransactionDraft>& tx,
                                               sp::PricingSettingsView const& s, sp::GroupId group,
                                               std::int64_t now) {
  auto const quote = sp::build_quote_for_duration(s, now, data.total_seconds, group, false, false);
  if (quote.computed_amount > MAX_START_AMOUNT) return {in_error, INVALID_AMOUNT};
  auto const quoted = quote.computed_amount;
  auto const fee = sp::current_startup_fee(s, group);
  auto const rounding = sp::current_rounding(s, group);

  sp::MethodDiscount applied{};
  // The plan note without an amount does not make a plan price; such a start goes on as one
  // without a plan.
  bool const plan = data.charged_override_note == std::optional<std::string>(NOTE_PRICING_PLAN) &&
                    data.charged_amount_override.has_value();
  // The method decides only when the window said the collection was not edited.
  bool const consult_method = !plan && in.collected_amount_edited == std::optional<bool>(false);
  std::optional<std::int64_t> method_collection;
  if (consult_method) {
    if (!tx || text::trim(tx->payment_method).empty()) return {in_error, TRANSACTION_REQUIRED};
    auto const* method = active_method(s, text::trim(tx->payment_method));
    if (!method) return {in_error, INVALID_PAYMENT_METHOD};
    // Discount comes before commission: with a quote of 1000 and a discount of 100, the commission
    // is worked out from 900.
    std::int64_t collection = quoted;
    if (!data.relogin) {
      applied = sp::resolve_method_discount(s, method->id, quoted, in.method_discount_bps_override);
      collection = applied.net;
    }
    if (method->commission_bps > 0 || method->commission_fixed > 0) {
      auto c = sp::derive_collection_from_gross(collection, s.pricing.vat, std::max<std::int64_t>(method->commission_bps, 0),
                                                std::max<std::int64_t>(method->commission_fixed, 0), fee, rounding);
      if (!c) return {in_error, c.error()};
      collection = c->collected;
    }
    // The id as the settings spell it replaces the incoming text, so case and outer spaces do not
    // reach the login or the draft.
    data.payment_method = method->id;
    tx->payment_method = method->id;
    method_collection = collection;
  }

  std::optional<std::string_view> note;
  if (data.charged_override_note) note = *data.charged_override_note;
  auto decided = resolve_minutes_collection(quoted, data.charged_amount_override, note, in.collected_amount_edited,
                                            method_collection, fee, MAX_START_AMOUNT);
  if (!decided) return {in_error, decided.error()};
  std::int64_t collected = decided->collected_minor;
  // The override is rebuilt from the decision. With edited set to false and no plan, an incoming
  // override of 700 is dropped in favour of the method's figure.
  std::optional<std::int64_t> override_amount;
  if (decided->overridden) override_amount = decided->entered_minor;
  std::optional<std::string> override_note = decided->source;

  // Nothing said about the collection and nothing typed: the draft's method
  // still takes its discount off what is collected.
  if (!in.collected_amount_edited && !data.charged_amount_override && !data.relogin && tx) {
    // At this point collected is still the plain quote. A quote of 1000 with a discount of 100
    // makes both the collection and the override 900; without a discount the override stays empty.
    // Commission plays no part on this path.
    auto const d = sp::resolve_method_discount(s, tx->payment_method, collected, in.method_discount_bps_override);
    if (d.discount > 0) {
      collected = d.net;
      override_amount = collected;
      override_note = NOTE_METHOD_ADJUSTMENT;
      applied = d;
    }
  }

  data.computed_amount = quoted;
  data.net_amount = collected;
  data.fraction_digits = s.pricing.fraction_digits;
  data.currency = s.pricing.currency_symbol;
  data.charged_amount_override = override_amount;
  data.charged_override_note = override_note;
  if (tx) {
    tx->charged_amount = collected;
    tx->duration_minutes = rounded_minutes(data.total_seconds);
  }
  return applied;
}

}  // namespace

Result<void> require_postpaid_allowed(int kind) {
  bool allowed = false;
  {
    // The inner block gives up the settings lock before the answer is built; a single flag is
    // carried out of it.
    auto const& live = veradazud_types::types::settings::global_settings();
    auto doc = live->lock();
    allowed = kind == POSTPAID_CONSOLE ? doc->sessions.enable_console_postpaid : doc->sessions.enable_pc_postpaid;
  }
  if (!allowed) return {in_error, POSTPAID_DISABLED};
  return {};
}

// Zero seconds are an error when minutes mode was named; a start without a mode passes here
// whatever its duration.
Result<void> validate_explicit_prepaid_duration(std::optional<std::string_view> mode, std::uint32_t total_seconds) {
  if (mode && *mode == MODE_MINUTES && total_seconds == 0) return {in_error, INVALID_DURATION};
  return {};
}

// Leaving the flag out is accepted in any mode. Once given, even as false, it needs minutes mode,
// a prepaid session and no relogin.
Result<void> validate_collected_amount_edited(std::optional<bool> edited, std::optional<std::string_view> mode,
                                              bool prepaid, bool relogin) {
  if (!edited) return {};
  if (mode && *mode == MODE_MINUTES && prepaid && !relogin) return {};
  return {in_error, INVALID_COLLECTED_AMOUNT_EDITED};
}

// Decides in a fixed order: plan price, then typed amount or plain quote, then the method's
// figure. For a quote of 1000 and edited false, a method figure of 900 is collected as an override
// with the adjustment note; a figure of 1000 is collected with neither override nor note.
Result<MinutesCollection> resolve_minutes_collection(std::int64_t quoted, std::optional<std::int64_t> entered,
                                                     std::optional<std::string_view> note, std::optional<bool> edited,
                                                     std::optional<std::int64_t> method_adjusted,
                                                     std::int64_t startup_fee, std::int64_t bound) {
  if (note && *note == NOTE_PRICING_PLAN && entered) {
    // A plan price may lie below the startup fee; it just has to fall between zero and the bound,
    // both included.
    if (!in_bound(*entered, bound)) return {in_error, INVALID_AMOUNT};
    return MinutesCollection{true, *entered, *entered, std::string(NOTE_PRICING_PLAN)};
  }
  // A missing flag is treated like an edited one, so an amount that is present counts as a manual
  // collection.
  if (!edited || *edited) {
    if (!entered) return MinutesCollection{false, 0, quoted, std::nullopt};
    if (!in_bound(*entered, bound)) return {in_error, INVALID_AMOUNT};
    if (*entered < startup_fee) return {in_error, AMOUNT_BELOW_STARTUP_FEE};
    return MinutesCollection{true, *entered, *entered, std::string(NOTE_MANUAL_COLLECTION)};
  }
  if (!method_adjusted || !in_bound(*method_adjusted, bound)) return {in_error, INVALID_AMOUNT};
  bool const differs = *method_adjusted != quoted;
  std::optional<std::string> source;
  if (differs) source = NOTE_METHOD_ADJUSTMENT;
  return MinutesCollection{differs, *method_adjusted, *method_adjusted, std::move(source)};
}

Result<sp::MethodDiscount> normalize_prepaid_start_input(PrepaidStartInput const& in, cs::LoginData& data,
                                                         std::optional<gen::TransactionDraft>& tx,
                                                         StartPricingSource const& source) {
  std::optional<std::string> mode;
  if (in.mode) {
    auto const t = text::trim(*in.mode);
    if (t != MODE_AMOUNT && t != MODE_MINUTES) return {in_error, INVALID_PREPAID_INPUT_MODE};
    mode = std::string(t);
  }
  // A note left from an earlier amount start says nothing about this one.
  if (data.charged_override_note == std::optional<std::string>(NOTE_AMOUNT_BASED_START))
    data.charged_override_note.reset();
  bool const amount_mode = mode == std::optional<std::string>(MODE_AMOUNT);
  // Refused rather than ignored, so that a typed amount is not silently replaced by a price for
  // the duration.
  if (in.entered_amount_minor && !amount_mode) return {in_error, INVALID_AMOUNT};
  bool const prepaid = data.payment_type == cs::PaymentType::PrePaid;
  std::optional<std::string_view> mode_view;
  if (mode) mode_view = *mode;
  if (auto ok = validate_collected_amount_edited(in.collected_amount_edited, mode_view, prepaid, data.relogin); !ok)
    return {in_error, ok.error()};
  if (amount_mode) {
    if (!prepaid || data.relogin) return {in_error, AMOUNT_MODE_REQUIRES_PREPAID};
    if (!tx) return {in_error, TRANSACTION_REQUIRED};
  } else if (!prepaid) {
    return sp::MethodDiscount{};
  }
  if (auto ok = validate_explicit_prepaid_duration(mode_view, data.total_seconds); !ok) return {in_error, ok.error()};
  // With neither mode nor override there is nothing to decide: the figures stay as they came and
  // the pricing source is not asked. An override without a mode goes on and is priced as minutes.
  if (!mode && !data.charged_amount_override) return sp::MethodDiscount{};

  auto const settings = source.settings();
  auto const group_id = source.pricing_group();
  sp::GroupId group;
  if (group_id) group = *group_id;
  auto const now = source.now();
  if (amount_mode) {
    if (auto ok = price_amount_start(in, data, tx, settings, group, now); !ok) return {in_error, ok.error()};
    return sp::MethodDiscount{};
  }
  return price_minutes_start(in, data, tx, settings, group, now);
}

}  // namespace veradazud_server::models::session_road
