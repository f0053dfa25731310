#pragma once
// The management questions about subscriptions: the filtered list of the
// subscriptions screen, and for a time window the statistics overview and
// the register report of subscription sales.
//
// Windows are half-open (from <= t < to, seconds since the epoch); a payment
// counts at its paid_at when set, else at its created_at. A window with
// to <= from is not refused: its windowed figures are simply 0. Every
// operation runs on the caller's locked connection, only reads and reads the
// clock once itself; a database failure is the library's message text.

#include <cstdint>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/subscriptions.hpp"

namespace veradazud_db::subscriptions::insights {

using veradazud_types::Result;
using veradazud_types::types::subscriptions::SubscriptionListFilter;
using veradazud_types::types::subscriptions::SubscriptionListRow;
using veradazud_types::types::subscriptions::SubscriptionReport;
using veradazud_types::types::subscriptions::SubscriptionStats;

// Subscriptions matching every given filter field: live ones (active or
// grace) first by soonest end, then the rest by latest end; at most `limit`
// rows when it is above 0. The search text is matched literally ("%" and "_"
// are no wildcards), without regard to ASCII case, against the member's
// display name and username and the plan name.
[[nodiscard]] Result<std::vector<SubscriptionListRow>> list_subscriptions(Connection& c,
                                                                          SubscriptionListFilter const& filter);

[[nodiscard]] Result<SubscriptionStats> subscription_stats(Connection& c, std::int64_t from, std::int64_t to);

[[nodiscard]] Result<SubscriptionReport> subscription_report(Connection& c, std::int64_t from, std::int64_t to);

}  // namespace veradazud_db::subscriptions::insights
