#pragma once
// The cafe's fiscal devices and card terminals, stored as the settings screen
// saved them: one row per device, in list order. The list is only ever
// replaced whole, after the save rules have passed.

#include <span>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/integrations/fiscal_devices.hpp"

namespace veradazud_db::integrations::queries {

using veradazud_types::Result;
using veradazud_types::types::integrations::FiscalDeviceConfig;

// The devices in saved order (position, then id); one unreadable row fails
// the whole read.
[[nodiscard]] Result<std::vector<FiscalDeviceConfig>> list_fiscal_devices(Connection& c);

// Checks the list (one active provider at most; an active Odeal device with a
// key, a known environment, a location and a payment timeout of 10 to 600 s)
// and then replaces the stored list in one transaction: a refused list or a
// failed write leaves the old list as it was. Must not run inside an open
// transaction.
[[nodiscard]] Result<void> replace_fiscal_devices(Connection& c, std::span<FiscalDeviceConfig const> devices);

// One device row at its position; only inside the replacement's transaction.
[[nodiscard]] Result<void> write_device(Connection& c, FiscalDeviceConfig const& d, std::int64_t position);

// One row of list_fiscal_devices' statement.
[[nodiscard]] Result<FiscalDeviceConfig> map_device_row(Stmt const& s);

}  // namespace veradazud_db::integrations::queries
