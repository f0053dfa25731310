#pragma once
// An order of cafeteria products or service charges, as the order store reads
// it back. Money in minor units; `status` is one of "open", "closed",
// "cancelled", "refunded".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

struct Order {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> created_at;
  std::optional<std::string> cashier_id;
  std::optional<std::string> member_id;
  std::optional<std::string> ticket_id;
  std::optional<std::string> mac;
  std::string status;
  std::int64_t total_amount = 0;
  std::optional<std::string> note;
  std::optional<std::int64_t> delivered_at;
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> source;

  bool operator==(Order const&) const = default;
  friend constexpr std::string_view record_name(Order const*) { return "Order"; }
  friend constexpr auto fields(Order const*) {
    using namespace veradazud_types::record;
    using R = Order;
    return field_list(field("id", &R::id), field("created_at", &R::created_at), field("cashier_id", &R::cashier_id),
                      field("member_id", &R::member_id), field("ticket_id", &R::ticket_id), field("mac", &R::mac),
                      field("status", &R::status), field("total_amount", &R::total_amount), field("note", &R::note),
                      field("delivered_at", &R::delivered_at), field("tab_id", &R::tab_id),
                      field("source", &R::source));
  }
};

}  // namespace veradazud_types::types::general
