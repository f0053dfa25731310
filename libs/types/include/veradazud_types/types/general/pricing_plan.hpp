#pragma once
// A pricing plan: a named offer of station time (minutes for a price) kept
// in an ordered list that staff switch on and off; prepaid tickets record the
// plan they were made from. One shape in JSON and in the rows of
// `pricing_plans`, every field named after its column.
//
// JSON: every key in field order, an absent optional as null. Reading needs
// `name`, `duration_minutes` and `price_minor`; a missing `sort_order` is 0,
// `active` true and `deleted` false, and the array of the values in field
// order may end after `price_minor`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

struct PricingPlan {
  std::optional<std::string> id;
  std::string name;
  std::int64_t duration_minutes = 0;
  std::int64_t price_minor = 0;
  std::int64_t sort_order = 0;
  bool active = true;
  bool deleted = false;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  std::optional<std::string> cashier_id;

  bool operator==(PricingPlan const&) const = default;
};
constexpr std::string_view record_name(PricingPlan const*) { return "PricingPlan"; }
constexpr auto fields(PricingPlan const*) {
  using namespace veradazud_types::record;
  using R = PricingPlan;
  return field_list(field("id", &R::id), field("name", &R::name), field("duration_minutes", &R::duration_minutes),
                    field("price_minor", &R::price_minor), field("sort_order", &R::sort_order, DEFAULT_IF_MISSING),
                    field("active", &R::active, DEFAULT_IF_MISSING), field("deleted", &R::deleted, DEFAULT_IF_MISSING),
                    field("created_at", &R::created_at, DEFAULT_IF_MISSING),
                    field("updated_at", &R::updated_at, DEFAULT_IF_MISSING),
                    field("cashier_id", &R::cashier_id, DEFAULT_IF_MISSING));
}

}  // namespace veradazud_types::types::general
