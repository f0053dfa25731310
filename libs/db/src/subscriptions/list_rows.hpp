#pragma once
// The subscription list query shared by the views and the insights: one row
// per subscription with its member's name, the minutes still held in its
// time lots and whether a payment is owed. Callers close the query with one
// of their own fixed condition and ordering texts; every value travels as a
// bound parameter.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/subscriptions.hpp"

namespace veradazud_db::subscriptions::detail {

using Param = std::variant<std::int64_t, std::string>;

// `condition` may use plain "?" placeholders, bound in order from `params`;
// `closing` is the ORDER BY (and LIMIT) text. Reads the clock for the rows'
// day counts.
[[nodiscard]] veradazud_types::Result<std::vector<veradazud_types::types::subscriptions::SubscriptionListRow>>
list_rows(Connection& c, std::string_view condition, std::vector<Param> const& params, std::string_view closing);

}  // namespace veradazud_db::subscriptions::detail
