#pragma once
// Card payments captured at a terminal whose sale could not be booked nor the
// payment cancelled: they wait, per station, for a person to reconcile them.

#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::integrations::queries {

using veradazud_types::Result;

// Whether the station has an unreconciled card settlement not yet cleared.
[[nodiscard]] Result<bool> has_open_unreconciled_settlement(Connection& c, std::string_view mac);

}  // namespace veradazud_db::integrations::queries
