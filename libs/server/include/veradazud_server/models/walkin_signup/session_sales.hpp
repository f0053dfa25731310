#pragma once
// Spreading money given back for a station's prepaid session over the sales
// that paid for it, newest first, so that every refund row reverses the sale
// it gives money back from and no sale is refunded beyond its gross.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::models::walkin_signup {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

inline constexpr char SALE_NOT_FOUND[] = "walkinConversionSaleNotFound";
inline constexpr char SALE_NOT_SETTLED[] = "walkinConversionSaleNotSettled";
// Sales written this long before the session's start still count as its own.
inline constexpr std::int64_t SALE_LOOK_BACK_SECONDS = 120;

// Makes the refund row of an amount (minor units).
using RefundRowMaker = std::function<Transaction(std::int64_t)>;

// The refund rows, one per sale drawn on, adding up to `amount`; nothing is
// written. Errors: "walkinConversionSaleNotFound" (no running session with
// a start, or the sales hold less than the amount),
// "walkinConversionSaleNotSettled" (a sale still waits for its provider),
// or a database error's text.
[[nodiscard]] Result<std::vector<Transaction>> link_to_session_sales(veradazud_db::Connection& c, std::string_view mac,
                                                                     std::int64_t amount, RefundRowMaker const& make);

}  // namespace veradazud_server::models::walkin_signup
