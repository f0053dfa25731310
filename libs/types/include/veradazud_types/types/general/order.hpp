/*
 * Plain value records that carry orders, their lines, list-row previews and parked baskets, with
 * no logic beyond comparison. Each struct pairs its data with a `record_name` and a `fields`
 * overload, which hand the record's name and a list of key-to-member pairs to code built on
 * `record.hpp`. A basket owns its lines by value, while order items and previews point to their
 * order only through `order_id`.
 */
#pragma once
// An order of cafeteria products or service charges, as the order store reads
// it back. Money in minor units; `status` is one of "open", "closed",
// "cancelled", "refunded".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

// `status` has no initialiser, so a fresh Order holds empty text, which is none of the four status
// words; whoever fills the record must set it.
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
  // The unnamed pointer only selects the overload by type and is never read, so a null `Order
  // const*` will do. As a friend defined inside the struct, it is found only through that
  // argument's type.
  friend constexpr auto fields(Order const*) {
    using namespace veradazud_types::record;
    using R = Order;
    // A member added to the struct must be added here by hand; if forgotten, it still counts in
    // `operator==` but is absent from this list.
    return field_list(field("id", &R::id), field("created_at", &R::created_at), field("cashier_id", &R::cashier_id),
                      field("member_id", &R::member_id), field("ticket_id", &R::ticket_id), field("mac", &R::mac),
                      field("status", &R::status), field("total_amount", &R::total_amount), field("note", &R::note),
                      field("delivered_at", &R::delivered_at), field("tab_id", &R::tab_id),
                      field("source", &R::source));
  }
};

// One line of an order. Money in minor units; `qty` may be fractional.
struct OrderItem {
  std::optional<std::int64_t> id;
  std::int64_t order_id = 0;
  std::optional<std::int64_t> product_id;
  std::string product_name;
  std::int64_t unit_price = 0;
  double qty = 0;
  double vat_rate = 0;
  std::int64_t discount_amount = 0;
  // Held as its own value, not computed here. Half a unit at 333 comes to 166.5, which an integer
  // cannot hold, so the code that fills this has to round.
  std::int64_t line_total = 0;

  // `qty` and `vat_rate` compare exactly as doubles: 0.1 + 0.2 does not equal 0.3.
  bool operator==(OrderItem const&) const = default;
  friend constexpr std::string_view record_name(OrderItem const*) { return "OrderItem"; }
  friend constexpr auto fields(OrderItem const*) {
    using namespace veradazud_types::record;
    using R = OrderItem;
    return field_list(field("id", &R::id), field("order_id", &R::order_id), field("product_id", &R::product_id),
                      field("product_name", &R::product_name), field("unit_price", &R::unit_price),
                      field("qty", &R::qty), field("vat_rate", &R::vat_rate),
                      field("discount_amount", &R::discount_amount), field("line_total", &R::line_total));
  }
};

// A short description of one order for list rows: its first lines, how many
// there are, the member's name and whether the order may still be cancelled.
struct OrderItemPreview {
  std::int64_t order_id = 0;
  std::string summary;
  std::int64_t item_count = 0;
  std::optional<std::string> member_name;
  // Starts false, so a preview whose filler never sets it does not offer cancelling.
  bool cancellable = false;

  bool operator==(OrderItemPreview const&) const = default;
  friend constexpr std::string_view record_name(OrderItemPreview const*) { return "OrderItemPreview"; }
  friend constexpr auto fields(OrderItemPreview const*) {
    using namespace veradazud_types::record;
    using R = OrderItemPreview;
    return field_list(field("order_id", &R::order_id), field("summary", &R::summary),
                      field("item_count", &R::item_count), field("member_name", &R::member_name),
                      field("cancellable", &R::cancellable));
  }
};

// A till sale parked before it is paid: product ids and unit counts only.
struct HeldBasketLine {
  std::int64_t product_id = 0;
  // Whole units only, unlike the `qty` of an order item: converting 1.5 to this type leaves 1.
  std::int32_t qty = 0;

  bool operator==(HeldBasketLine const&) const = default;
  friend constexpr std::string_view record_name(HeldBasketLine const*) { return "HeldBasketLine"; }
  friend constexpr auto fields(HeldBasketLine const*) {
    using namespace veradazud_types::record;
    using R = HeldBasketLine;
    return field_list(field("product_id", &R::product_id), field("qty", &R::qty));
  }
};

struct HeldBasket {
  std::int64_t id = 0;
  std::optional<std::string> label;
  std::vector<HeldBasketLine> lines;
  std::optional<std::string> cashier_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // Line order and `updated_at` count too, so the same basket with a later update time compares
  // unequal.
  bool operator==(HeldBasket const&) const = default;
  friend constexpr std::string_view record_name(HeldBasket const*) { return "HeldBasket"; }
  friend constexpr auto fields(HeldBasket const*) {
    using namespace veradazud_types::record;
    using R = HeldBasket;
    return field_list(field("id", &R::id), field("label", &R::label), field("lines", &R::lines),
                      field("cashier_id", &R::cashier_id), field("created_at", &R::created_at),
                      field("updated_at", &R::updated_at));
  }
};

}  // namespace veradazud_types::types::general
