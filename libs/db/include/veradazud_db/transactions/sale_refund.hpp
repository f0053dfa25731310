#pragma once
// The ledger side of refunds against sales already booked: how much of a sale
// is refunded, and keeping refund rows from refunding a sale beyond its gross.

#include <cstdint>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::sale_refund {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

// Sum of `gross_amount` of the live refund rows of the sale; 0 without any.
[[nodiscard]] Result<std::int64_t> live_refunded_gross(Connection& c, std::int64_t sale_id);
// Walks the refund rows about to be written, in order, and takes the sale
// link off each one that would refund its sale beyond the sale's gross
// (counting what is refunded already and the earlier rows of the list); an
// unlinked row stays a refund that belongs to no sale and needs no
// settlement. Returns the number unlinked.
[[nodiscard]] Result<std::int64_t> unlink_over_refunds(Connection& c, std::vector<Transaction>& rows);

}  // namespace veradazud_db::transactions::sale_refund
