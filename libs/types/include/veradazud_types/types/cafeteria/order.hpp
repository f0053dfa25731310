#pragma once
// Table-service cafeteria orders: the record, its lines and enumerations.
// Money in hundredths of the currency unit; times in seconds since the epoch.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::cafeteria {

using namespace std::string_view_literals;

enum class CafeteriaOrderStatus : std::uint8_t { Placed, Confirmed, Preparing, Ready, Served, Cancelled, Refunded };
constexpr std::string_view record_name(CafeteriaOrderStatus const*) { return "CafeteriaOrderStatus"; }
constexpr auto enum_names(CafeteriaOrderStatus const*) {
  using enum CafeteriaOrderStatus;
  return std::array{std::pair{Placed, "placed"sv}, std::pair{Confirmed, "confirmed"sv}, std::pair{Preparing, "preparing"sv}, std::pair{Ready, "ready"sv}, std::pair{Served, "served"sv}, std::pair{Cancelled, "cancelled"sv}, std::pair{Refunded, "refunded"sv}};
}
constexpr auto enum_debug_names(CafeteriaOrderStatus const*) {
  using enum CafeteriaOrderStatus;
  return std::array{std::pair{Placed, "Placed"sv}, std::pair{Confirmed, "Confirmed"sv}, std::pair{Preparing, "Preparing"sv}, std::pair{Ready, "Ready"sv}, std::pair{Served, "Served"sv}, std::pair{Cancelled, "Cancelled"sv}, std::pair{Refunded, "Refunded"sv}};
}

enum class CafeteriaPaymentMethod : std::uint8_t { Cash, Online };
constexpr std::string_view record_name(CafeteriaPaymentMethod const*) { return "CafeteriaPaymentMethod"; }
constexpr auto enum_names(CafeteriaPaymentMethod const*) {
  using enum CafeteriaPaymentMethod;
  return std::array{std::pair{Cash, "cash"sv}, std::pair{Online, "online"sv}};
}
constexpr auto enum_debug_names(CafeteriaPaymentMethod const*) {
  using enum CafeteriaPaymentMethod;
  return std::array{std::pair{Cash, "Cash"sv}, std::pair{Online, "Online"sv}};
}

enum class CafeteriaPaymentStatus : std::uint8_t { Pending, Paid, Failed, Refunded };
constexpr std::string_view record_name(CafeteriaPaymentStatus const*) { return "CafeteriaPaymentStatus"; }
constexpr auto enum_names(CafeteriaPaymentStatus const*) {
  using enum CafeteriaPaymentStatus;
  return std::array{std::pair{Pending, "pending"sv}, std::pair{Paid, "paid"sv}, std::pair{Failed, "failed"sv}, std::pair{Refunded, "refunded"sv}};
}
constexpr auto enum_debug_names(CafeteriaPaymentStatus const*) {
  using enum CafeteriaPaymentStatus;
  return std::array{std::pair{Pending, "Pending"sv}, std::pair{Paid, "Paid"sv}, std::pair{Failed, "Failed"sv}, std::pair{Refunded, "Refunded"sv}};
}

struct CafeteriaOrderItemVariant {
  std::string variant_id;
  std::string name;
  std::int64_t price_delta_minor = 0;

  bool operator==(CafeteriaOrderItemVariant const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaOrderItemVariant const*) { return "CafeteriaOrderItemVariant"; }
  friend constexpr auto fields(CafeteriaOrderItemVariant const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaOrderItemVariant;
    return field_list(field("variant_id", &R::variant_id),
                      field("name", &R::name),
                      field("price_delta_minor", &R::price_delta_minor));
  }
};

// One line of an order. Read from JSON, `variants` may be missing (but not
// null) and `note` may be missing or null.
struct CafeteriaOrderItem {
  std::string product_id;
  std::string product_name;
  std::vector<CafeteriaOrderItemVariant> variants;
  std::int64_t unit_price_minor = 0;
  double qty = 0;
  float vat_rate = 0;
  std::int64_t line_total_minor = 0;
  std::optional<std::string> note;

  bool operator==(CafeteriaOrderItem const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaOrderItem const*) { return "CafeteriaOrderItem"; }
  friend constexpr auto fields(CafeteriaOrderItem const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaOrderItem;
    return field_list(field("product_id", &R::product_id),
                      field("product_name", &R::product_name),
                      field("variants", &R::variants, DEFAULT_IF_MISSING),
                      field("unit_price_minor", &R::unit_price_minor),
                      field("qty", &R::qty),
                      field("vat_rate", &R::vat_rate),
                      field("line_total_minor", &R::line_total_minor),
                      field("note", &R::note, DEFAULT_IF_MISSING));
  }
};

// One order.
struct CafeteriaOrder {
  std::string id;
  std::string table_id;
  std::optional<std::string> table_code;
  CafeteriaOrderStatus status = CafeteriaOrderStatus::Placed;
  CafeteriaPaymentMethod payment_method = CafeteriaPaymentMethod::Cash;
  CafeteriaPaymentStatus payment_status = CafeteriaPaymentStatus::Pending;
  std::vector<CafeteriaOrderItem> items;
  std::int64_t subtotal_minor = 0;
  std::int64_t vat_total_minor = 0;
  std::int64_t total_minor = 0;
  std::string currency;
  std::optional<std::string> note;
  std::optional<std::string> customer_phone;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> paid_at;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> served_at;

  bool operator==(CafeteriaOrder const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaOrder const*) { return "CafeteriaOrder"; }
  friend constexpr auto fields(CafeteriaOrder const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaOrder;
    return field_list(field("id", &R::id),
                      field("table_id", &R::table_id),
                      field("table_code", &R::table_code),
                      field("status", &R::status),
                      field("payment_method", &R::payment_method),
                      field("payment_status", &R::payment_status),
                      field("items", &R::items),
                      field("subtotal_minor", &R::subtotal_minor),
                      field("vat_total_minor", &R::vat_total_minor),
                      field("total_minor", &R::total_minor),
                      field("currency", &R::currency),
                      field("note", &R::note),
                      field("customer_phone", &R::customer_phone),
                      field("created_at", &R::created_at),
                      field("paid_at", &R::paid_at, DEFAULT_IF_MISSING),
                      field("ready_at", &R::ready_at, DEFAULT_IF_MISSING),
                      field("served_at", &R::served_at, DEFAULT_IF_MISSING));
  }
};

// The reader of an order from a parsed JSON value: the generic rules, with the
// time stamps read flexibly (`created_at` by deser_epoch_flexible, the three
// optional ones by deser_epoch_optional_flexible).
Result<void> vz_json_decode(nlohmann::json const& in, CafeteriaOrder& out);

// A time stamp in seconds from an integer (every number is seconds), a number
// with a fraction (truncated, clamped, NaN as 0) or a text in the RFC 3339
// form or "%Y-%m-%dT%H:%M:%S" with an optional fraction and no offset (UTC).
// Anything else gives none; a text of digits alone is not read as a number.
std::optional<std::int64_t> parse_epoch_flexible(nlohmann::json const& v);
// A required time stamp; fails with "expected integer epoch or ISO 8601
// timestamp, got " and the value's compact JSON text.
Result<std::int64_t> deser_epoch_flexible(nlohmann::json const& v);
// An optional time stamp: missing (nullptr), null or unreadable give none.
std::optional<std::int64_t> deser_epoch_optional_flexible(nlohmann::json const* v);

}  // namespace veradazud_types::types::cafeteria
