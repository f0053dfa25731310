#pragma once
// The blocking step of the periodic debt-sale booking: debt that members ran
// up in their sessions is booked as sales on account. The step decides from
// which moment closed sessions are looked at (the stored start, capped to
// the last 30 days; stamped with now on first run) and hands the booking to
// the membership ledger.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view DEBT_SALES_SINCE_KEY = "accrual.session_debt_sales.since";
inline constexpr std::int64_t DEBT_SALES_LOOK_BACK_SECS = 2'592'000;

// The membership ledger's booking: (connection, currency, since, VAT
// percent) → the number of sales booked.
using BookClosedSessionDebtSales = std::function<veradazud_types::Result<std::uint64_t>(
    veradazud_db::Connection&, std::string_view currency, std::int64_t since, double vat_percent)>;

// Errors: "cannot read start: ...", "cannot stamp start: ...", or the booking's.
[[nodiscard]] veradazud_types::Result<std::uint64_t> book_session_debt_sales_step(
    veradazud_db::Connection& c, std::string_view currency, double vat_percent, std::int64_t now,
    BookClosedSessionDebtSales const& book);

}  // namespace veradazud_server::models::server
