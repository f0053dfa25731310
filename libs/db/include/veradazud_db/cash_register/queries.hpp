#pragma once
// Till shifts: one cashier's period at the cash drawer, opened with a counted
// float and closed with the counted cash, which is compared with the cash the
// shift should hold. Every operation runs on the connection whose lock the
// caller holds for the whole call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/cash_register/cash_methods.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/cash_register.hpp"

namespace veradazud_db::cash_register::queries {

using veradazud_types::types::general::CashRegisterSession;
using veradazud_types::types::general::ShiftSummary;

inline constexpr char CASH_REGISTER_ALREADY_OPEN[] = "cashRegisterAlreadyOpen";
inline constexpr char CASH_REGISTER_NOT_OPEN[] = "cashRegisterNotOpen";
inline constexpr std::uint32_t DEFAULT_SESSION_LIST_LIMIT = 200;

[[nodiscard]] Result<CashRegisterSession> open_cash_register(Connection& c, std::string const& cashier_id,
                                                             std::int64_t opening_balance,
                                                             std::optional<std::string> const& note);

// Closes the open shift at the current time in one transaction: the expected
// cash at that moment, the counted balance and their difference are stored
// together.
[[nodiscard]] Result<CashRegisterSession> close_cash_register(Connection& c, std::int64_t shift_id,
                                                              std::int64_t closing_balance,
                                                              std::optional<std::string> const& note,
                                                              CashMethods const& cash_methods);

// Opening float, plus the cashier's cash ledger rows, minus the cashier's
// cash-paid expenses and cash supplier payments, from the opening time to the
// moment (both included).
[[nodiscard]] Result<std::int64_t> expected_cash_balance_at(Connection& c, std::int64_t shift_id, std::int64_t moment,
                                                            CashMethods const& cash_methods);

[[nodiscard]] Result<std::optional<CashRegisterSession>> get_current_cash_session(Connection& c,
                                                                                  std::string const& cashier_id);

[[nodiscard]] Result<std::vector<CashRegisterSession>> get_cash_sessions(Connection& c,
                                                                         std::optional<std::string> const& cashier_id,
                                                                         std::optional<std::string> const& status,
                                                                         std::optional<std::uint32_t> limit,
                                                                         std::optional<std::uint32_t> offset);

[[nodiscard]] Result<ShiftSummary> get_cash_session_summary(Connection& c, std::int64_t shift_id);
[[nodiscard]] Result<ShiftSummary> get_cash_session_summary_in_range(Connection& c, std::int64_t shift_id,
                                                                     std::int64_t from, std::int64_t to);
[[nodiscard]] Result<ShiftSummary> get_cash_session_summary_with_transaction_range(Connection& c,
                                                                                   std::int64_t shift_id,
                                                                                   std::optional<std::int64_t> from,
                                                                                   std::optional<std::int64_t> to);

[[nodiscard]] Result<CashRegisterSession> map_row(Stmt const& row);

}  // namespace veradazud_db::cash_register::queries
