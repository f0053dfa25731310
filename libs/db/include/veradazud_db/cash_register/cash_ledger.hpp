#pragma once
// The cash ledger: for a period and optionally one cashier, the money taken
// in and the expenses paid out per business day, week or month, with a total
// row. Only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "veradazud_db/cash_register/cash_methods.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/cash_ledger.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_db::cash_register::cash_ledger {

using veradazud_types::Result;
using veradazud_types::types::insight::CashLedger;
using veradazud_types::types::insight::CashLedgerGranularity;

inline constexpr char CASH_LEDGER_RANGE_TOO_LONG[] = "cash_ledger_range_too_long";
inline constexpr char INVALID_TIMESTAMP[] = "Invalid timestamp";
// At most 3,661 business days are listed.
inline constexpr std::int64_t MAX_RANGE_SECONDS = 316'396'800;
inline constexpr std::int64_t MAX_DAYS_AFTER_FIRST = 3'660;

// The figures of one business day.
struct DayFigures {
  std::int64_t income = 0;
  std::int64_t income_cash = 0;
  std::int64_t income_other = 0;
  std::int64_t income_count = 0;
  std::int64_t expense = 0;
  std::int64_t expense_count = 0;
  std::int64_t entries = 0;
};
using DayMap = std::unordered_map<std::string, DayFigures>;

[[nodiscard]] Result<CashLedger> get_cash_ledger(Connection& c,
                                                 veradazud_types::types::insight::StatsFilter const& filter,
                                                 CashLedgerGranularity granularity, std::uint32_t week_start,
                                                 std::uint32_t day_start_hour, CashMethods const& cash_methods);
// Adds the collected money of [from, to] into the map, per business date.
[[nodiscard]] Result<void> income_by_day(Connection& c, std::int64_t from, std::int64_t to,
                                         std::optional<std::string> const& cashier_id, std::uint32_t day_start_hour,
                                         std::string const& cash_methods_json, DayMap& days);
// Adds the expenses paid in [from, to] into the map, per business date.
[[nodiscard]] Result<void> expense_by_day(Connection& c, std::int64_t from, std::int64_t to,
                                          std::optional<std::string> const& cashier_id, std::uint32_t day_start_hour,
                                          DayMap& days);
// The business date ("YYYY-MM-DD") of a moment; "Invalid timestamp" off the calendar.
[[nodiscard]] Result<std::string> business_date_of(std::int64_t timestamp, std::uint32_t day_start_hour);

}  // namespace veradazud_db::cash_register::cash_ledger
