#pragma once
// One expense of the cafe (rent, electricity, repairs...), so that the
// reports can show a real profit. The row also keeps the cashier from whose
// till it was paid, which is not part of this record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

struct Expense {
  std::optional<std::int64_t> id;
  std::string title;
  std::int64_t amount = 0;
  std::string currency;
  std::optional<std::int64_t> due_date;
  std::optional<std::int64_t> paid_at;
  std::optional<std::string> vendor;
  std::optional<std::string> note;
  std::optional<std::int64_t> created_at;
  // Absent on rows older than the column: such an expense never counts as cash.
  std::optional<std::string> payment_method;
  bool operator==(Expense const&) const = default;
};
constexpr std::string_view record_name(Expense const*) { return "Expense"; }
constexpr auto fields(Expense const*) {
  using record::field;
  using T = Expense;
  return std::tuple{field("id", &T::id),           field("title", &T::title),
                    field("amount", &T::amount),   field("currency", &T::currency),
                    field("due_date", &T::due_date), field("paid_at", &T::paid_at),
                    field("vendor", &T::vendor),   field("note", &T::note),
                    field("created_at", &T::created_at), field("payment_method", &T::payment_method)};
}

}  // namespace veradazud_types::types::general
