#pragma once
// What stopping a station's session now would bill, as the window shows it
// before the cashier confirms the stop.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

struct SessionStopPreview {
  std::int64_t bill_minor = 0;          // partial payments applied to the bill plus the charge at stop
  std::int64_t partial_paid_minor = 0;  // every partial payment, the overpaid part included
  std::int64_t overpaid_minor = 0;      // partial payments beyond the bill
  bool method_discount_applies = false;

  bool operator==(SessionStopPreview const&) const = default;
};
constexpr std::string_view record_name(SessionStopPreview const*) { return "SessionStopPreview"; }
constexpr auto fields(SessionStopPreview const*) {
  using record::field;
  using P = SessionStopPreview;
  return std::tuple{field("bill_minor", &P::bill_minor), field("partial_paid_minor", &P::partial_paid_minor),
                    field("overpaid_minor", &P::overpaid_minor),
                    field("method_discount_applies", &P::method_discount_applies)};
}

}  // namespace veradazud_types::types::general
