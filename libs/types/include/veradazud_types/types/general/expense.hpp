#pragma once
// One expense of the cafe's book of expenses. `title`, `amount` and
// `currency` are required when read; the rest may be missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  std::optional<std::string> payment_method;

  bool operator==(Expense const&) const = default;
  friend constexpr std::string_view record_name(Expense const*) { return "Expense"; }
  friend constexpr auto fields(Expense const*) {
    using namespace veradazud_types::record;
    using R = Expense;
    return field_list(field("id", &R::id), field("title", &R::title), field("amount", &R::amount),
                      field("currency", &R::currency), field("due_date", &R::due_date), field("paid_at", &R::paid_at),
                      field("vendor", &R::vendor), field("note", &R::note), field("created_at", &R::created_at),
                      field("payment_method", &R::payment_method));
  }
};

}  // namespace veradazud_types::types::general
