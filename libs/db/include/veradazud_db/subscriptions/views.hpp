#pragma once
// The read side of member subscriptions for the subscription screens: the
// subscription a member holds now, everything about one subscription (its
// header, the benefits of the current period with what is left of each,
// minutes carried over from earlier periods, its periods and payments), its
// payments alone, a member's history, and the live list.
//
// Every operation runs on the caller's locked connection, only reads, opens
// no transaction and reads the clock itself (UTC seconds since the epoch).
// A missing subscription is an absent result, never an error; a database
// failure is the database library's message text.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/subscriptions.hpp"

namespace veradazud_db::subscriptions::views {

using veradazud_types::Result;
using veradazud_types::types::subscriptions::MemberSubscriptionView;
using veradazud_types::types::subscriptions::SubscriptionListRow;
using veradazud_types::types::subscriptions::SubscriptionPayment;

// The member's current subscription: of the live ones (active or grace,
// already started) the one that ends last; absent when there is none.
[[nodiscard]] Result<std::optional<MemberSubscriptionView>> get_member_subscription(Connection& c,
                                                                                   std::string_view member_id);

// One subscription in full; absent when no subscription has that id.
[[nodiscard]] Result<std::optional<MemberSubscriptionView>> get_subscription_view(Connection& c,
                                                                                 std::string_view subscription_id);

// The subscription's payments and refunds, newest first.
[[nodiscard]] Result<std::vector<SubscriptionPayment>> list_subscription_payments(Connection& c,
                                                                                  std::string_view subscription_id);

// Every subscription of the member, whatever its status, latest end first.
[[nodiscard]] Result<std::vector<SubscriptionListRow>> list_member_subscription_history(Connection& c,
                                                                                        std::string_view member_id);

// Subscriptions in status active or grace (started or not), soonest end
// first; with a day count only those ending within that many days from now
// (a negative count counting as 0, so only those already at or past their
// end).
[[nodiscard]] Result<std::vector<SubscriptionListRow>> list_active_subscriptions(
    Connection& c, std::optional<std::int64_t> within_days);

}  // namespace veradazud_db::subscriptions::views
