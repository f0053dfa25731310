#pragma once
// The reporting summary: the one-call overview of the ledger for a period.
// Equipment charges and station services are moved out of the categories
// that collected them (sessions, consoles, orders) into categories of their
// own, so the owner sees what the extras earned.

#include <cstdint>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/general/session_records.hpp"

namespace veradazud_db::transactions::queries {

// The filter's `cashier_id`, `category` (transaction type) and `hostname`
// (a station's MAC) narrow the rows; a category also leaves the categories
// unattributed, and a category or hostname leaves the debt figures at 0.
// The session-time and debt figures never fail the call: on a failing read
// they keep their earlier values.
[[nodiscard]] Result<veradazud_types::types::general::TransactionSummary> get_reporting_summary(
    Connection& c, veradazud_types::types::general::TransactionFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour);

}  // namespace veradazud_db::transactions::queries
