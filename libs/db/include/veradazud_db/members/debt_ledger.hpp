#pragma once
// The cafe's member debt ledger as the window pages through it: every entry
// classified (session usage, charge, cash advance, order, payment ...), with
// the sums of what was added, paid and reversed and what all members owe now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/membership_ledger.hpp"

namespace veradazud_db::members::debt_ledger {

using veradazud_types::Result;
using veradazud_types::types::general::MemberDebtLedgerKind;
using veradazud_types::types::general::MemberDebtLedgerPage;

inline constexpr std::string_view INVALID_DEBT_LEDGER_KIND = "invalidDebtLedgerKind";

struct DebtLedgerFilter {
  std::string date_key;  // a period name, or "custom" with from/to
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::string> cashier_id;
};

// Entries of the period (and cashier), of a kind or group ("added", "paid",
// "reversed"; "all" or none for every entry), whose member's name matches the
// search or, for entries made by hand, whose note does; newest first, at most
// 500 a page.
[[nodiscard]] Result<MemberDebtLedgerPage> get_member_debt_ledger_page(
    Connection& c, DebtLedgerFilter const& filter, std::optional<std::string_view> query,
    std::optional<std::string_view> kind, std::int64_t offset, std::int64_t limit, std::uint8_t week_day,
    std::uint8_t day_start_hour);

MemberDebtLedgerKind kind_from_sql(std::string_view text);
// The note worth showing: only notes typed for hand-made entries, without
// the system's own markers.
std::optional<std::string> human_note(std::optional<std::string_view> source_entity,
                                      std::optional<std::string_view> note);
// The page's two statements (totals, then the page), for measuring them raw.
// Parameters: period start, period end, cashier, kind filter, search pattern,
// then (page only) limit and offset.
std::string_view debt_ledger_totals_sql();
std::string_view debt_ledger_page_sql();
// What all members owe together, never below 0.
[[nodiscard]] Result<std::int64_t> cafe_debt_outstanding_minor(Connection& c);

}  // namespace veradazud_db::members::debt_ledger
