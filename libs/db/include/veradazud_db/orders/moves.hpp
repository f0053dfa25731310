#pragma once
// Open orders that follow a session to another station: when a session is
// moved or two stations swap sessions, the orders on the station's bill go
// with it; orders on a guest tab stay where they are.

#include <cstdint>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_db::orders::moves {

using veradazud_types::Result;

// The station's open orders that belong to no guest tab, by id.
[[nodiscard]] Result<std::vector<std::int64_t>> open_order_ids_for_mac(Connection& c, std::string_view mac);
// Those orders now belong to `to_mac`; the number moved.
[[nodiscard]] Result<std::int64_t> retarget_open_orders_mac(Connection& c, std::string_view from_mac,
                                                            std::string_view to_mac);
// The open orders of each station (guest tabs aside) go to the other, in
// one statement; the number moved.
[[nodiscard]] Result<std::int64_t> swap_open_orders_mac(Connection& c, std::string_view mac_a,
                                                        std::string_view mac_b);

}  // namespace veradazud_db::orders::moves
