/*
 * Holds the ledger as plain data that carries its own description. Each struct has a fields()
 * function that pairs a key string with a pointer to member, so generic code can walk a value
 * without naming its members, and record_name gives the type's name. These functions take a
 * pointer only to select the overload; it is never read, so a null pointer will do. A CashLedger
 * owns its rows and uses the row type again for the total.
 */
#pragma once
// The cash ledger of a period: per day, week or month the money taken in
// (cash and other) and the expenses paid out, with a total row.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::insight {

enum class CashLedgerGranularity { Day, Week, Month };
constexpr std::string_view record_name(CashLedgerGranularity const*) { return "CashLedgerGranularity"; }
// The outside names are lower case, unlike the enumerators, so Week pairs with "week". An
// enumerator added above needs its own pair here, or it has no name.
constexpr auto enum_names(CashLedgerGranularity const*) {
  return std::array{std::pair{CashLedgerGranularity::Day, std::string_view{"day"}},
                    std::pair{CashLedgerGranularity::Week, std::string_view{"week"}},
                    std::pair{CashLedgerGranularity::Month, std::string_view{"month"}}};
}

struct CashLedgerRow {
  std::string start;  // "YYYY-MM-DD", business dates
  std::string end;
  std::int64_t income = 0;
  std::int64_t income_cash = 0;
  std::int64_t income_other = 0;
  std::uint32_t income_count = 0;
  std::int64_t expense = 0;
  std::uint32_t expense_count = 0;
  // Stored, not computed: nothing here ties it to income and expense, so code that changes either
  // must set net again. Being signed, it can go below zero.
  std::int64_t net = 0;

  bool operator==(CashLedgerRow const&) const = default;
  friend constexpr std::string_view record_name(CashLedgerRow const*) { return "CashLedgerRow"; }
  friend constexpr auto fields(CashLedgerRow const*) {
    using namespace veradazud_types::record;
    using R = CashLedgerRow;
    return field_list(field("start", &R::start), field("end", &R::end), field("income", &R::income),
                      field("income_cash", &R::income_cash), field("income_other", &R::income_other),
                      field("income_count", &R::income_count), field("expense", &R::expense),
                      field("expense_count", &R::expense_count), field("net", &R::net));
  }
};

struct CashLedger {
  std::int64_t from = 0;
  std::int64_t to = 0;
  CashLedgerGranularity granularity = CashLedgerGranularity::Day;
  std::vector<CashLedgerRow> rows;
  // A full row, so it has start and end strings too, which stay empty unless they are set.
  CashLedgerRow total;
  std::uint32_t entries = 0;

  bool operator==(CashLedger const&) const = default;
  friend constexpr std::string_view record_name(CashLedger const*) { return "CashLedger"; }
  friend constexpr auto fields(CashLedger const*) {
    using namespace veradazud_types::record;
    using R = CashLedger;
    return field_list(field("from", &R::from), field("to", &R::to), field("granularity", &R::granularity),
                      field("rows", &R::rows), field("total", &R::total), field("entries", &R::entries));
  }
};

}  // namespace veradazud_types::types::insight
