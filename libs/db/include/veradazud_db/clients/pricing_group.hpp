#pragma once
// The pricing group a station is assigned to, as the pricing reads it.

#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::clients::queries {

// The `pricing_group_id` of the station's `clients` row. No row, a NULL value
// and a database error all give none, which means the standard group.
std::optional<std::string> get_pricing_group_id_by_mac(Connection& c, std::string_view mac);

}  // namespace veradazud_db::clients::queries
