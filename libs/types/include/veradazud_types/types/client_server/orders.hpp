/*
 * Holds the shapes for placing an order, for showing the orders of a session, and for the smaller
 * notices around them. A placed order is a list of lines with an optional note, and the second
 * form wraps that same record together with an identifier. Session orders use their own line type,
 * which adds a stored total and drops the product id and VAT rate. Prices are integers while
 * quantities are floating point, so code that multiplies them has to decide how to round.
 */
#pragma once
// Orders placed at stations and the orders of a running session.
// Money in minor units.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

// One order line as a station or the management UI sends it.
struct PlaceOrderItem {
  // Unsigned and 32 bits wide, while StartOrderLine uses a signed 64-bit id. Check the range
  // before converting: 4294967296 would become 0 here.
  std::uint32_t product_id = 0;
  std::string product_name;
  std::int64_t unit_price = 0;
  // A double allows part quantities. A unit_price of 333 times 1.5 gives 499.5, which must be
  // rounded before it fits an integer amount.
  double qty = 0;
  double vat_rate = 0;

  // Compares qty and vat_rate exactly, without a tolerance, so 0.1 + 0.2 does not match 0.3. A NaN
  // makes a line unequal even to itself, and with it any order holding that line.
  bool operator==(PlaceOrderItem const&) const = default;
  friend constexpr std::string_view record_name(PlaceOrderItem const*) { return "PlaceOrderItem"; }
  friend constexpr auto fields(PlaceOrderItem const*) {
    using namespace veradazud_types::record;
    using R = PlaceOrderItem;
    return field_list(field("product_id", &R::product_id),
                      field("product_name", &R::product_name),
                      field("unit_price", &R::unit_price),
                      field("qty", &R::qty),
                      field("vat_rate", &R::vat_rate));
  }
};

struct PlaceOrderRequest {
  // May be empty: the record accepts an order without lines, so a receiver that needs at least one
  // has to test for it.
  std::vector<PlaceOrderItem> items;
  std::optional<std::string> note;

  bool operator==(PlaceOrderRequest const&) const = default;
  friend constexpr std::string_view record_name(PlaceOrderRequest const*) { return "PlaceOrderRequest"; }
  friend constexpr auto fields(PlaceOrderRequest const*) {
    using namespace veradazud_types::record;
    using R = PlaceOrderRequest;
    return field_list(field("items", &R::items),
                      field("note", &R::note));
  }
};

// The same order with an identifier chosen by the station, answered once.
struct PlaceOrderV2Request {
  std::string client_order_id;
  // Nested whole rather than copied member by member, so a member added to PlaceOrderRequest
  // reaches both forms of the order. It also appears as one entry in the field list.
  PlaceOrderRequest order;

  bool operator==(PlaceOrderV2Request const&) const = default;
  friend constexpr std::string_view record_name(PlaceOrderV2Request const*) { return "PlaceOrderV2Request"; }
  friend constexpr auto fields(PlaceOrderV2Request const*) {
    using namespace veradazud_types::record;
    using R = PlaceOrderV2Request;
    return field_list(field("client_order_id", &R::client_order_id),
                      field("order", &R::order));
  }
};

struct ClientSessionOrderItem {
  std::string product_name;
  double qty = 0;
  std::int64_t unit_price = 0;
  // Assigned by the producer, not calculated. Setting qty to 2 and unit_price to 150 leaves this
  // at 0 until 300 is written.
  std::int64_t line_total = 0;

  bool operator==(ClientSessionOrderItem const&) const = default;
  friend constexpr std::string_view record_name(ClientSessionOrderItem const*) { return "ClientSessionOrderItem"; }
  friend constexpr auto fields(ClientSessionOrderItem const*) {
    using namespace veradazud_types::record;
    using R = ClientSessionOrderItem;
    return field_list(field("product_name", &R::product_name),
                      field("qty", &R::qty),
                      field("unit_price", &R::unit_price),
                      field("line_total", &R::line_total));
  }
};

struct ClientSessionOrder {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  bool delivered = false;
  // Also stored separately from the lines, so adding to or removing from items does not change it.
  std::int64_t total_amount = 0;
  std::vector<ClientSessionOrderItem> items;

  bool operator==(ClientSessionOrder const&) const = default;
  friend constexpr std::string_view record_name(ClientSessionOrder const*) { return "ClientSessionOrder"; }
  friend constexpr auto fields(ClientSessionOrder const*) {
    using namespace veradazud_types::record;
    using R = ClientSessionOrder;
    return field_list(field("id", &R::id),
                      field("created_at", &R::created_at),
                      field("delivered", &R::delivered),
                      field("total_amount", &R::total_amount),
                      field("items", &R::items));
  }
};

struct PrepaidOrderDeductedData {
  std::int64_t amount_minor = 0;
  // The deduction is given both as money and as seconds. The record holds no rate to convert
  // between them, so the producer supplies both.
  std::int64_t seconds = 0;
  std::string currency;

  bool operator==(PrepaidOrderDeductedData const&) const = default;
  friend constexpr std::string_view record_name(PrepaidOrderDeductedData const*) { return "PrepaidOrderDeductedData"; }
  friend constexpr auto fields(PrepaidOrderDeductedData const*) {
    using namespace veradazud_types::record;
    using R = PrepaidOrderDeductedData;
    return field_list(field("amount_minor", &R::amount_minor),
                      field("seconds", &R::seconds),
                      field("currency", &R::currency));
  }
};

struct CallCashierRequest {
  // A call without a message is valid and leaves this empty, which differs from sending empty
  // text.
  std::optional<std::string> message;

  bool operator==(CallCashierRequest const&) const = default;
  friend constexpr std::string_view record_name(CallCashierRequest const*) { return "CallCashierRequest"; }
  friend constexpr auto fields(CallCashierRequest const*) {
    using namespace veradazud_types::record;
    using R = CallCashierRequest;
    return field_list(field("message", &R::message));
  }
};

// One product line passed with a session start (JSON only).
struct StartOrderLine {
  // Carries only an id and a quantity, so name, price and VAT rate have to come from elsewhere.
  std::int64_t product_id = 0;
  double qty = 0;

  bool operator==(StartOrderLine const&) const = default;
  friend constexpr std::string_view record_name(StartOrderLine const*) { return "StartOrderLine"; }
  friend constexpr auto fields(StartOrderLine const*) {
    using namespace veradazud_types::record;
    using R = StartOrderLine;
    return field_list(field("product_id", &R::product_id),
                      field("qty", &R::qty));
  }
};

}  // namespace veradazud_types::types::client_server
