#pragma once
// What counts as money actually taken. Rows paid with an internal method
// (charged to an account, a member wallet or prepaid time) move value inside
// the system and are never a collection. Pure functions; no database.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace veradazud_db::transactions::collection {

inline constexpr std::string_view INTERNAL_PAYMENT_METHODS[] = {"on_account", "member_wallet", "prepaid_time"};

// True when the name, trimmed of white space and compared without regard to
// ASCII letter case, is an internal method.
bool is_internal_payment_method(std::string_view method);

// The SQL condition, over the given column expression, that holds for rows
// whose method is not internal: the stored method is lowered, not trimmed,
// and NULL counts as a collection.
std::string collection_row(std::string_view column);

// (discount, remaining) of an amount under a discount in basis points,
// rounding half up, the discount never above the amount.
std::pair<std::int64_t, std::int64_t> apply_method_discount(std::int64_t amount_minor, std::int64_t bps);

}  // namespace veradazud_db::transactions::collection
