#pragma once
// The VAT report of a period: taxable amount, VAT and gross takings by rate,
// by source, by payment method and by business day, with the paid orders of
// the table-service cafeteria (which never reach the ledger) beside them.

#include <cstdint>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/reports.hpp"

namespace veradazud_db::cash_register::tax_report {

// Reads the ledger, the session time and other spending paid from member
// wallets, subscription refunds to the wallet and the cafeteria orders;
// writes nothing. With the filter's `cashier_id` only that cashier's rows
// count and the cafeteria figures stay 0.
[[nodiscard]] Result<veradazud_types::types::insight::TaxReport> get_tax_report(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour);

}  // namespace veradazud_db::cash_register::tax_report
