#pragma once
// The cafeteria's tables (read from the ordering cloud, listed for the
// window) and the open orders of a bill as the window and bill printing take
// them. Money in minor units; times in seconds since the epoch.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::cafeteria {

enum class CafeteriaTableShape : std::uint8_t { Square, RectangleH, RectangleV, Round };
constexpr std::string_view record_name(CafeteriaTableShape const*) { return "CafeteriaTableShape"; }
constexpr auto enum_names(CafeteriaTableShape const*) {
  using S = CafeteriaTableShape;
  return std::array{std::pair{S::Square, std::string_view{"square"}},
                    std::pair{S::RectangleH, std::string_view{"rectangle_h"}},
                    std::pair{S::RectangleV, std::string_view{"rectangle_v"}},
                    std::pair{S::Round, std::string_view{"round"}}};
}

enum class CafeteriaTableState : std::uint8_t { Idle, InUse, OutOfOrder };
constexpr std::string_view record_name(CafeteriaTableState const*) { return "CafeteriaTableState"; }
constexpr auto enum_names(CafeteriaTableState const*) {
  using S = CafeteriaTableState;
  return std::array{std::pair{S::Idle, std::string_view{"idle"}}, std::pair{S::InUse, std::string_view{"in_use"}},
                    std::pair{S::OutOfOrder, std::string_view{"out_of_order"}}};
}

// The lenient readings of the local mirror's own columns: an unknown shape is
// square (the older "rectangle" lies horizontally), an unknown state idle.
CafeteriaTableShape table_shape_from_db(std::string_view stored);
CafeteriaTableState table_state_from_db(std::string_view stored);

struct CafeteriaTable {
  std::string id;
  std::string code;
  std::string display_name;
  std::string qr_token;
  bool active = false;
  std::int32_t sort_order = 0;
  std::optional<std::int64_t> security_code_expires_at;
  std::int32_t seat_count = 2;
  std::int32_t size = 2;
  std::int32_t pos_x = 0;
  std::int32_t pos_y = 0;
  CafeteriaTableShape shape = CafeteriaTableShape::Square;
  std::optional<std::string> floor_id;
  CafeteriaTableState state = CafeteriaTableState::Idle;

  bool operator==(CafeteriaTable const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaTable const*) { return "CafeteriaTable"; }
  friend constexpr auto fields(CafeteriaTable const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaTable;
    return field_list(field("id", &R::id), field("code", &R::code), field("display_name", &R::display_name),
                      field("qr_token", &R::qr_token), field("active", &R::active),
                      field("sort_order", &R::sort_order),
                      field("security_code_expires_at", &R::security_code_expires_at, DEFAULT_IF_MISSING),
                      field("seat_count", &R::seat_count, DEFAULT_IF_MISSING),
                      field("size", &R::size, DEFAULT_IF_MISSING), field("pos_x", &R::pos_x, DEFAULT_IF_MISSING),
                      field("pos_y", &R::pos_y, DEFAULT_IF_MISSING), field("shape", &R::shape, DEFAULT_IF_MISSING),
                      field("floor_id", &R::floor_id, DEFAULT_IF_MISSING),
                      field("state", &R::state, DEFAULT_IF_MISSING));
  }
};
// The generic reader, with `security_code_expires_at` read flexibly (a value
// that is no time stamp is absent, never an error).
Result<void> vz_json_decode(nlohmann::json const& in, CafeteriaTable& out);

struct BillItem {
  std::string product_name;
  double qty = 0;
  std::int64_t line_total_minor = 0;
  std::vector<std::string> variants;
  std::optional<std::string> note;

  bool operator==(BillItem const&) const = default;
  friend constexpr std::string_view record_name(BillItem const*) { return "BillItem"; }
  friend constexpr auto fields(BillItem const*) {
    using namespace veradazud_types::record;
    using R = BillItem;
    return field_list(field("product_name", &R::product_name), field("qty", &R::qty),
                      field("line_total_minor", &R::line_total_minor),
                      field("variants", &R::variants, DEFAULT_IF_MISSING), field("note", &R::note, DEFAULT_IF_MISSING));
  }
};

// One open order as a bill shows it.
struct BillOrder {
  std::vector<BillItem> items;
  std::int64_t total_minor = 0;
  std::int64_t subtotal_minor = 0;
  std::int64_t vat_total_minor = 0;
  std::string currency;
  std::optional<std::string> source;
  std::optional<std::string> service_label;
  std::optional<std::int64_t> service_units;
  std::optional<std::int64_t> order_id;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> delivered_at;

  bool operator==(BillOrder const&) const = default;
  friend constexpr std::string_view record_name(BillOrder const*) { return "BillOrder"; }
  friend constexpr auto fields(BillOrder const*) {
    using namespace veradazud_types::record;
    using R = BillOrder;
    return field_list(field("items", &R::items), field("total_minor", &R::total_minor),
                      field("subtotal_minor", &R::subtotal_minor, DEFAULT_IF_MISSING),
                      field("vat_total_minor", &R::vat_total_minor, DEFAULT_IF_MISSING),
                      field("currency", &R::currency), field("source", &R::source, DEFAULT_IF_MISSING),
                      field("service_label", &R::service_label, DEFAULT_IF_MISSING),
                      field("service_units", &R::service_units, DEFAULT_IF_MISSING),
                      field("order_id", &R::order_id, DEFAULT_IF_MISSING),
                      field("created_at", &R::created_at, DEFAULT_IF_MISSING),
                      field("delivered_at", &R::delivered_at, DEFAULT_IF_MISSING));
  }
};

}  // namespace veradazud_types::types::cafeteria
