#pragma once
// The window's one door to a member's balances ("member_apply_membership_action"):
// who may apply which action, what the customer pays at the till for it, and
// the stamps the server puts on every request whatever the window sent.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/membership_action.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

using veradazud_types::types::general::MembershipActionRequest;

// What the customer pays at the till for one action.
struct MembershipPosCharge {
  std::string payment_method;  // "cash" when the request names none
  std::string member_id;
  std::optional<std::string> currency;
  std::int64_t amount_minor = 0;
};

// The till charge of a top-up (its amount), a package purchase (the sellable
// package's pay price), a time sale (the minutes at the hourly rate, rounded
// up) and a debt payment (the amount, once the member is found to owe);
// none for every other action, which takes no money at the till.
[[nodiscard]] veradazud_types::Result<std::optional<MembershipPosCharge>> resolve_membership_pos_charge(
    veradazud_server::state::AppState const& state, MembershipActionRequest const& request);

// The acting cashier on every kind of request, replacing what was sent.
void stamp_membership_action_cashier(MembershipActionRequest& request, std::string const& cashier_id);
// The cafe's currency on the kinds that carry one: the text whole when it
// holds more than white space, else none.
void stamp_membership_action_currency(MembershipActionRequest& request, std::string const& currency);

}  // namespace VeradAzud::commands
