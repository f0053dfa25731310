#pragma once
// The cashier statistics of a period: active cashiers, till shifts opened,
// the money taken, one performance row per active cashier and the takings
// per business day.

#include <cstdint>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/reports.hpp"

namespace veradazud_db::cash_register::queries {

// The filter's `cashier_id` narrows the shifts, the takings and the rows to
// that cashier; the period follows the shared report rule.
[[nodiscard]] Result<veradazud_types::types::insight::CashierStats> get_cashier_stats(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour);

}  // namespace veradazud_db::cash_register::queries
