#pragma once
// Money-ledger rows that the pricing builds for its callers (overpay handling
// at stop, refunds of reduced time, walk-in conversions). The rows are built,
// not written: the caller books them inside its own commit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::models::session_pricing {

using veradazud_types::types::general::Transaction;

// The row the ledger builds, VAT included, from a draft of the given type,
// MAC, method, note and gross amount in the pricing currency and the
// compute context of that method and amount (cashier, fees, VAT rate); then
// marked as a refund or not, with the settlement state "none", no payment
// provider, reference, fiscal receipt or settlement error, and no
// instalments.
Transaction overpay_book_row(PricingSettingsView const& s, std::string_view row_type, std::optional<std::string> mac,
                             std::string_view payment_method, std::optional<std::string> cashier_id,
                             std::string_view note, std::int64_t amount, bool is_refund);

}  // namespace veradazud_server::models::session_pricing
