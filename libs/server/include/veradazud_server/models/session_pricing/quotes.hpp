#pragma once
// Rates turned into money: the amount of one stretch of time, a quote for a
// session of a given duration (split at every local hour), the total of a
// session from its stored priced segments, the two session-wide rules (the
// start-up fee is a minimum charge, the rounding step rounds the total up),
// money converted into the seconds it buys, the equipment rules of a PC
// station, and what a prepaid start locked.
//
// Billing unit: by the second, or with `pricing.calculate_by_minutes` by the
// started minute, counted on the running total of the session's seconds. All
// money arithmetic saturates; only the conversion of money into time and the
// two store reads can fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/session_pricing_quote.hpp"

namespace veradazud_server::models::session_pricing {

using veradazud_types::Result;
using veradazud_types::types::general::SessionPricingQuote;
using veradazud_types::types::general::SessionPricingQuoteSegment;
using veradazud_db::session_pricing::queries::PricingSegmentRecord;

// Error codes of duration_seconds_from_amount.
inline constexpr std::string_view INVALID_AMOUNT = "invalidAmount";
inline constexpr std::string_view PRICING_RATE_MISSING = "pricingRateMissing";
inline constexpr std::string_view AMOUNT_DURATION_TOO_LARGE = "amountDurationTooLarge";
// The note of a start priced from an entered amount; such a session is not
// rounded again.
inline constexpr std::string_view AMOUNT_BASED_START_NOTE = "amount_based_start";

// The amount of one stretch at an hourly rate and multiplier, rounded up.
std::int64_t calculate_segment_amount(std::int64_t hourly_rate, std::int64_t start, std::int64_t end,
                                      bool by_minute, double multiplier);

SessionPricingQuote build_quote_for_duration(PricingSettingsView const& s, std::int64_t start,
                                             std::uint32_t duration_seconds, GroupId group_id,
                                             bool waive_startup_fee, bool skip_rounding);
// As above with an hourly equipment add (minor units per hour) on every stretch.
SessionPricingQuote build_quote_for_duration_with_equipment(PricingSettingsView const& s, std::int64_t start,
                                                            std::uint32_t duration_seconds, GroupId group_id,
                                                            bool waive_startup_fee, bool skip_rounding,
                                                            std::int64_t hourly_equipment_add);
// The quote of a prepaid start: start-up fee applies, and the flat equipment
// add comes on top after the minimum and the rounding.
SessionPricingQuote build_prepaid_start_quote(PricingSettingsView const& s, std::int64_t start,
                                              std::uint32_t duration_seconds, GroupId group_id, bool skip_rounding,
                                              std::int64_t hourly_equipment_add, std::int64_t flat_equipment_add);
// The start-up fee as a minimum (unless waived), then the rounding step (unless skipped).
std::int64_t session_total_with_rules(PricingSettingsView const& s, std::int64_t amount, bool startup_fee_waived,
                                      GroupId group_id, bool skip_rounding);
// The total of a session from its segments (in the order given; an open one
// counted up to `now`), capped at `cap_seconds` of priced time when `cap` is
// set, with the session rules applied.
std::int64_t calculate_session_total_from_records(PricingSettingsView const& s,
                                                  std::vector<PricingSegmentRecord> const& records,
                                                  std::int64_t now, GroupId group_id, bool cap,
                                                  std::int64_t cap_seconds, bool skip_rounding);
// The whole seconds an amount buys at an hourly price (rounded down).
Result<std::uint32_t> duration_seconds_from_amount(std::int64_t amount, std::int64_t hourly_price);

// The equipment rules of a PC station of the given group (none: no group).
std::vector<settings::EquipmentPricingRule> client_equipment_rules(PricingSettingsView const& s, GroupId group_id);
// The (rule, names-this-type) pairs of the items offered on a console of the
// given type, in item order.
std::vector<settings::SeatEquipmentRule> console_equipment_rules(std::vector<settings::EquipmentItem> const& items,
                                                                 std::string_view console_type);
// An item that names the seat replaces the items of the same kind that apply
// to every seat; the rules come back normalised.
std::vector<settings::EquipmentPricingRule> resolve_equipment_rules(std::vector<settings::SeatEquipmentRule> const& rules);

// The charge of a prepaid login: a charge override of 0 or more in the login
// record replaces the computed amount.
struct PrepaidLoginCharge {
  bool override_applied = false;
  std::optional<std::int64_t> override_amount;  // the record's value as read
  std::int64_t charged_amount = 0;
  std::optional<std::string> note;  // the override note, when applied and not blank

  bool operator==(PrepaidLoginCharge const&) const = default;
};
PrepaidLoginCharge resolve_prepaid_login_charge(std::optional<std::int64_t> charged_amount_override,
                                                std::optional<std::string> const& charged_override_note,
                                                std::int64_t computed_amount);
// The same from a login record with `charged_amount_override` and `charged_override_note`.
template <class Login>
PrepaidLoginCharge resolve_prepaid_login_charge(Login const& login, std::int64_t computed_amount) {
  return resolve_prepaid_login_charge(login.charged_amount_override, login.charged_override_note, computed_amount);
}

// `charged_amount` of the session's 'start' settlement; none without one.
[[nodiscard]] Result<std::optional<std::int64_t>> read_locked_prepaid_amount(veradazud_db::Connection& c,
                                                                             std::string_view session_id);
// True when the start settlement's note is exactly "amount_based_start".
[[nodiscard]] Result<bool> rounding_scope_from_start_settlement(veradazud_db::Connection& c,
                                                                std::string_view session_id);

}  // namespace veradazud_server::models::session_pricing
