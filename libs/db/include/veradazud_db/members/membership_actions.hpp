#pragma once
// The one door through which the window's membership command and the cloud
// link apply a membership action: the request picks its handler, and the
// online form lets the one action paid online book its "online_qr" sale.

#include <cstdint>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/membership_action.hpp"
#include "veradazud_types/types/general/membership_ledger.hpp"

namespace veradazud_db::members::membership_service {

using veradazud_types::types::general::MembershipActionRequest;

inline constexpr std::string_view RESERVED_CONTEXT_REF = "reservedContextRef";

// Runs the request's handler. The method discount reaches the time sale and
// the package purchase, the VAT rate those two, the debt charge and both
// consumptions.
[[nodiscard]] Result<veradazud_types::types::general::MembershipActionResult> member_apply_membership_action_discounted(
    Connection& c, MembershipActionRequest const& request, std::uint8_t day_start_hour,
    std::int64_t method_discount_bps, double vat_rate);
[[nodiscard]] Result<veradazud_types::types::general::MembershipActionResult> member_apply_membership_action(
    Connection& c, MembershipActionRequest const& request, std::uint8_t day_start_hour, double vat_rate);
// The same for an action paid online: its sale rows paid "online_qr" carry
// the provider and reference; the stamp is cleared when the action ends, on
// every path.
[[nodiscard]] Result<veradazud_types::types::general::MembershipActionResult> member_apply_membership_action_online(
    Connection& c, MembershipActionRequest const& request, std::uint8_t day_start_hour,
    std::int64_t method_discount_bps, double vat_rate, std::string_view provider, std::string_view txn_ref);

}  // namespace veradazud_db::members::membership_service
