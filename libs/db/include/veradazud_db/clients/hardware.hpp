#pragma once
// The hardware inventory of the cafe's stations: every known station with
// its hardware record, where one exists.

#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/client_hardware.hpp"

namespace veradazud_db::clients::hardware {

using veradazud_types::Result;
using veradazud_types::types::general::ClientInventoryRow;

// Every station by display name (case ignored), with its hardware record or
// none; a NULL in a read column fails the whole list.
[[nodiscard]] Result<std::vector<ClientInventoryRow>> get_client_inventory(Connection& c);

}  // namespace veradazud_db::clients::hardware
