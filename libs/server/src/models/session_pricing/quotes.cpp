#include "veradazud_server/models/session_pricing/quotes.hpp"

#include <algorithm>
#include <cmath>

#include "models/session_pricing/fixed_point.hpp"
#include "models/session_pricing/local_clock.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::session_pricing {

namespace {

using detail::i128;

i128 divisor(bool by_minute) { return by_minute ? detail::PER_MINUTE_DIVISOR : detail::PER_SECOND_DIVISOR; }

// Started minutes from S to S + d seconds of the session, never negative.
i128 minute_units(std::int64_t seconds_before, std::int64_t d) {
  auto ceil60 = [](i128 v) -> i128 { return v <= 0 ? (v / 60) : (v + 59) / 60; };
  i128 const u = ceil60(i128{seconds_before} + d) - ceil60(seconds_before);
  return u < 0 ? 0 : u;
}

// The start of the next local hour after t.
std::int64_t next_local_hour(std::int64_t t) {
  auto const clock = detail::local_clock_at(t);
  i128 const o = clock ? clock->utc_offset : 0;
  i128 const local = i128{t} + o;
  i128 floored = local / 3600;
  if (local % 3600 < 0) --floored;  // floor for moments before 1970
  i128 const b = floored * 3600 - o + 3600;
  return b > detail::I64_MAX ? detail::I64_MAX : static_cast<std::int64_t>(b);
}

}  // namespace

std::int64_t calculate_segment_amount(std::int64_t hourly_rate, std::int64_t start, std::int64_t end, bool by_minute,
                                      double multiplier) {
  std::int64_t const d = end > start ? detail::sat_sub64(end, start) : 0;
  if (d <= 0 || !std::isfinite(multiplier) || hourly_rate <= 0) return 0;
  i128 const k = detail::multiplier_k(multiplier);
  if (k <= 0) return 0;
  i128 const units = by_minute ? (i128{d} + 59) / 60 : i128{d};
  i128 const p = detail::sat_mul(detail::sat_mul(hourly_rate, k), units);
  return detail::ceil_div_to_i64(p, divisor(by_minute));
}

SessionPricingQuote build_quote_for_duration_with_equipment(PricingSettingsView const& s, std::int64_t start,
                                                            std::uint32_t duration_seconds, GroupId group_id,
                                                            bool waive_startup_fee, bool skip_rounding,
                                                            std::int64_t hourly_equipment_add) {
  SessionPricingQuote quote;
  quote.currency = s.pricing.currency_symbol;
  quote.mode = s.sessions.prepaid_pricing_mode;
  quote.fraction_digits = s.pricing.fraction_digits;
  if (duration_seconds == 0) return quote;

  bool const by_minute = s.pricing.calculate_by_minutes;
  std::int64_t const rate = detail::sat_add64(current_base_price(s, group_id), hourly_equipment_add);
  std::int64_t const end = detail::sat_add64(start, duration_seconds);
  i128 sum = 0;
  std::int64_t walked = 0;
  for (std::int64_t t = start; t < end;) {
    auto slot = resolve_active_pricing_slot_at(s, t);
    std::int64_t const boundary = next_local_hour(t);
    std::int64_t const stretch_end = std::min(boundary, end);
    std::int64_t const d = stretch_end - t;
    i128 const k = detail::multiplier_k(slot.multiplier);
    std::int64_t amount = 0;
    if (std::isfinite(slot.multiplier) && rate != 0 && k >= 1) {
      i128 const units = by_minute ? minute_units(walked, d) : i128{d};
      i128 const p = detail::sat_mul(detail::sat_mul(rate, k), units);
      amount = detail::ceil_div_to_i64(p, divisor(by_minute));
      sum = detail::sat_add(sum, p);
    }
    walked = detail::sat_add64(walked, d);
    quote.segments.push_back(SessionPricingQuoteSegment{std::move(slot.id), t, stretch_end, slot.multiplier, rate,
                                                        amount});
    if (boundary >= end) break;
    t = boundary;
  }
  std::int64_t const time_amount = detail::ceil_div_to_i64(sum, divisor(by_minute));
  quote.computed_amount = session_total_with_rules(s, time_amount, waive_startup_fee, group_id, skip_rounding);
  return quote;
}

SessionPricingQuote build_quote_for_duration(PricingSettingsView const& s, std::int64_t start,
                                             std::uint32_t duration_seconds, GroupId group_id,
                                             bool waive_startup_fee, bool skip_rounding) {
  return build_quote_for_duration_with_equipment(s, start, duration_seconds, group_id, waive_startup_fee,
                                                 skip_rounding, 0);
}

SessionPricingQuote build_prepaid_start_quote(PricingSettingsView const& s, std::int64_t start,
                                              std::uint32_t duration_seconds, GroupId group_id, bool skip_rounding,
                                              std::int64_t hourly_equipment_add, std::int64_t flat_equipment_add) {
  auto quote = build_quote_for_duration_with_equipment(s, start, duration_seconds, group_id, false, skip_rounding,
                                                       std::max<std::int64_t>(hourly_equipment_add, 0));
  quote.computed_amount =
      detail::sat_add64(quote.computed_amount, std::max<std::int64_t>(flat_equipment_add, 0));
  return quote;
}

std::int64_t session_total_with_rules(PricingSettingsView const& s, std::int64_t amount, bool startup_fee_waived,
                                      GroupId group_id, bool skip_rounding) {
  std::int64_t total = amount;
  if (!startup_fee_waived) {
    // A minimum charge, not an addition.
    total = std::max<std::int64_t>(std::max(amount, current_startup_fee(s, group_id)), 0);
  }
  if (!skip_rounding) total = veradazud_types::money::round_up_to_step_minor(total, current_rounding(s, group_id));
  return total;
}

std::int64_t calculate_session_total_from_records(PricingSettingsView const& s,
                                                  std::vector<PricingSegmentRecord> const& records, std::int64_t now,
                                                  GroupId group_id, bool cap, std::int64_t cap_seconds,
                                                  bool skip_rounding) {
  bool const by_minute = s.pricing.calculate_by_minutes;
  std::int64_t const limit = cap_seconds < 0 ? 0 : cap_seconds;
  i128 sum = 0;
  std::int64_t counted = 0;
  for (auto const& r : records) {
    std::int64_t end = r.segment_end ? *r.segment_end : std::max(r.segment_start, now);
    if (cap) {
      if (counted >= limit) break;
      std::int64_t const left = limit - counted;
      if (i128{end} - r.segment_start > left) end = detail::sat_add64(r.segment_start, left);
    }
    if (end <= r.segment_start) continue;
    std::int64_t const d = detail::sat_sub64(end, r.segment_start);
    i128 const k = detail::multiplier_k(r.multiplier);
    if (std::isfinite(r.multiplier) && r.base_price_snapshot > 0 && k > 0) {
      i128 const units = by_minute ? minute_units(counted, d) : i128{d};
      sum = detail::sat_add(sum, detail::sat_mul(detail::sat_mul(r.base_price_snapshot, k), units));
    }
    counted = detail::sat_add64(counted, d);
  }
  std::int64_t const time_amount = detail::ceil_div_to_i64(sum, divisor(by_minute));
  return session_total_with_rules(s, time_amount, false, group_id, skip_rounding);
}

Result<std::uint32_t> duration_seconds_from_amount(std::int64_t amount, std::int64_t hourly_price) {
  if (amount < 0) return {veradazud_types::in_error, std::string(INVALID_AMOUNT)};
  if (hourly_price <= 0) return {veradazud_types::in_error, std::string(PRICING_RATE_MISSING)};
  auto const seconds = static_cast<unsigned __int128>(amount) * 3600U / static_cast<unsigned __int128>(hourly_price);
  if (seconds > 0xFFFFFFFFU) return {veradazud_types::in_error, std::string(AMOUNT_DURATION_TOO_LARGE)};
  return static_cast<std::uint32_t>(seconds);
}

std::vector<settings::EquipmentPricingRule> client_equipment_rules(PricingSettingsView const& s, GroupId group_id) {
  if (s.pricing.equipment_items.empty()) return {};
  std::vector<settings::SeatEquipmentRule> pairs;
  std::string_view const group = group_id ? *group_id : std::string_view{};
  for (auto const& item : s.pricing.equipment_items) {
    if (auto rule = item.pc_rule(group)) pairs.push_back(std::move(*rule));
  }
  return resolve_equipment_rules(pairs);
}

std::vector<settings::SeatEquipmentRule> console_equipment_rules(std::vector<settings::EquipmentItem> const& items,
                                                                 std::string_view console_type) {
  std::vector<settings::SeatEquipmentRule> pairs;
  for (auto const& item : items) {
    if (auto rule = item.console_rule(console_type)) pairs.push_back(std::move(*rule));
  }
  return pairs;
}

std::vector<settings::EquipmentPricingRule> resolve_equipment_rules(
    std::vector<settings::SeatEquipmentRule> const& rules) {
  std::vector<std::string> specific_kinds;
  for (auto const& r : rules) {
    if (r.specific) specific_kinds.push_back(r.rule.normalized_kind());
  }
  std::vector<settings::EquipmentPricingRule> out;
  for (auto const& r : rules) {
    bool const shadowed =
        !r.specific &&
        std::find(specific_kinds.begin(), specific_kinds.end(), r.rule.normalized_kind()) != specific_kinds.end();
    if (!shadowed) out.push_back(r.rule.normalized());
  }
  return out;
}

PrepaidLoginCharge resolve_prepaid_login_charge(std::optional<std::int64_t> charged_amount_override,
                                                std::optional<std::string> const& charged_override_note,
                                                std::int64_t computed_amount) {
  PrepaidLoginCharge out;
  out.override_amount = charged_amount_override;
  if (charged_amount_override && *charged_amount_override >= 0) {
    out.override_applied = true;
    out.charged_amount = *charged_amount_override;
    if (charged_override_note && !veradazud_types::text::trim(*charged_override_note).empty()) {
      out.note = charged_override_note;
    }
  } else {
    out.charged_amount = computed_amount;
  }
  return out;
}

namespace {

// The two values of the session's 'start' settlement that the pricing reads
// on every tick: (charged_amount, override_note); none without the row.
Result<std::optional<std::pair<std::int64_t, std::optional<std::string>>>> start_settlement_lock(
    veradazud_db::Connection& c, std::string_view session_id) {
  using Out = std::optional<std::pair<std::int64_t, std::optional<std::string>>>;
  auto st = c.prepare_cached("SELECT charged_amount, override_note FROM session_pricing_settlements "
                             "WHERE session_id = ?1 AND settlement_stage = 'start'");
  if (!st) return {veradazud_types::in_error, veradazud_db::to_text(st.error())};
  st->bind(1, session_id);
  auto has = st->step();
  if (!has) return {veradazud_types::in_error, veradazud_db::to_text(has.error())};
  if (!*has) return Out{};
  return Out{std::pair{st->int64(0), st->opt_text(1)}};
}

}  // namespace

Result<std::optional<std::int64_t>> read_locked_prepaid_amount(veradazud_db::Connection& c,
                                                               std::string_view session_id) {
  VZ_TRY_ASSIGN(row, start_settlement_lock(c, session_id));
  if (!row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{row->first};
}

Result<bool> rounding_scope_from_start_settlement(veradazud_db::Connection& c, std::string_view session_id) {
  VZ_TRY_ASSIGN(row, start_settlement_lock(c, session_id));
  return row && row->second && *row->second == AMOUNT_BASED_START_NOTE;
}

}  // namespace veradazud_server::models::session_pricing
