#pragma once
// The ledger views of the window: one page of a period's rows with a free
// search, a method filter, the count and collected total of every matching
// row; and the newest rows of the whole ledger.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/session_records.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::queries {

// Rows of the filter's period (as get_transactions) that also match the
// trimmed method exactly and, with a non-blank `q`, hold it in their note,
// device label, MAC or member name (LIKE '%q%'); the page of them newest
// first with members' names, their count, and the collected total (net,
// refunds negative, internal methods left out) over all of them. Cashier
// names are left to the caller.
[[nodiscard]] Result<veradazud_types::types::general::TransactionListResponse> get_transactions_page(
    Connection& c, veradazud_types::types::general::TransactionFilter const& filter, std::optional<std::string> const& q,
    std::optional<std::string> const& payment_method, std::uint32_t week_start, std::uint32_t day_start_hour);
// The newest live rows of any date, skipping `offset`, at most `limit`.
[[nodiscard]] Result<std::vector<veradazud_types::types::general::Transaction>> get_last_transactions(
    Connection& c, std::uint32_t limit, std::uint32_t offset);

}  // namespace veradazud_db::transactions::queries
