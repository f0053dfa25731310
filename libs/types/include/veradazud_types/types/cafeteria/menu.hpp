#pragma once
// The table-service cafeteria's menu as the ordering cloud publishes it (read
// only): the menu, its categories with their products, product variants, and
// the flat category the local copy keeps. Money in hundredths of the currency.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::cafeteria {

struct CafeteriaVariant {
  std::string id;
  std::string product_id;
  std::string name;
  std::int64_t price_delta_minor = 0;
  std::string variant_group;
  bool required = false;
  bool active = false;
  std::int32_t sort_order = 0;

  bool operator==(CafeteriaVariant const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaVariant const*) { return "CafeteriaVariant"; }
  friend constexpr auto fields(CafeteriaVariant const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaVariant;
    return field_list(field("id", &R::id), field("product_id", &R::product_id), field("name", &R::name),
                      field("price_delta_minor", &R::price_delta_minor), field("variant_group", &R::variant_group),
                      field("required", &R::required), field("active", &R::active),
                      field("sort_order", &R::sort_order));
  }
};

struct CafeteriaProduct {
  std::string id;
  std::string category_id;
  std::string name;
  std::string description;
  std::string ingredients;
  std::int64_t base_price_minor = 0;
  std::string currency;
  std::optional<std::string> unit;
  float vat_rate = 0;
  std::optional<std::string> photo_asset_id;
  std::optional<std::string> photo_asset_mime;
  std::optional<std::string> photo_asset_checksum;
  std::optional<std::string> photo_url;
  std::optional<std::string> thumbnail_url;
  bool track_stock = false;
  double in_stock = 0;
  bool active = false;
  std::int32_t sort_order = 0;
  std::optional<std::string> slot_mask_hex;
  std::optional<std::int32_t> preparation_time_minutes;
  std::vector<CafeteriaVariant> variants;

  bool operator==(CafeteriaProduct const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaProduct const*) { return "CafeteriaProduct"; }
  friend constexpr auto fields(CafeteriaProduct const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaProduct;
    return field_list(field("id", &R::id), field("category_id", &R::category_id), field("name", &R::name),
                      field("description", &R::description, DEFAULT_IF_MISSING),
                      field("ingredients", &R::ingredients, DEFAULT_IF_MISSING),
                      field("base_price_minor", &R::base_price_minor),
                      field("currency", &R::currency, DEFAULT_IF_MISSING), field("unit", &R::unit),
                      field("vat_rate", &R::vat_rate), field("photo_asset_id", &R::photo_asset_id),
                      field("photo_asset_mime", &R::photo_asset_mime),
                      field("photo_asset_checksum", &R::photo_asset_checksum), field("photo_url", &R::photo_url),
                      field("thumbnail_url", &R::thumbnail_url), field("track_stock", &R::track_stock),
                      field("in_stock", &R::in_stock, DEFAULT_IF_MISSING), field("active", &R::active),
                      field("sort_order", &R::sort_order),
                      field("slot_mask_hex", &R::slot_mask_hex, DEFAULT_IF_MISSING),
                      field("preparation_time_minutes", &R::preparation_time_minutes, DEFAULT_IF_MISSING),
                      field("variants", &R::variants, DEFAULT_IF_MISSING));
  }
};

struct CafeteriaCategoryWithProducts {
  std::string id;
  std::string name;
  std::string icon;
  std::int32_t sort_order = 0;
  std::vector<CafeteriaProduct> products;

  bool operator==(CafeteriaCategoryWithProducts const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaCategoryWithProducts const*) {
    return "CafeteriaCategoryWithProducts";
  }
  friend constexpr auto fields(CafeteriaCategoryWithProducts const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaCategoryWithProducts;
    return field_list(field("id", &R::id), field("name", &R::name), field("icon", &R::icon),
                      field("sort_order", &R::sort_order), field("products", &R::products));
  }
};

struct CafeteriaMenu {
  std::string cafe_slug;
  std::string cafe_display_name;
  std::string currency;
  std::vector<CafeteriaCategoryWithProducts> categories;
  std::int64_t updated_at = 0;

  bool operator==(CafeteriaMenu const&) const = default;
  friend constexpr std::string_view record_name(CafeteriaMenu const*) { return "CafeteriaMenu"; }
  friend constexpr auto fields(CafeteriaMenu const*) {
    using namespace veradazud_types::record;
    using R = CafeteriaMenu;
    return field_list(field("cafe_slug", &R::cafe_slug), field("cafe_display_name", &R::cafe_display_name),
                      field("currency", &R::currency), field("categories", &R::categories),
                      field("updated_at", &R::updated_at));
  }
};

// The flat category of the local copy of the menu. It has no JSON form.
struct CafeteriaCategory {
  std::string id;
  std::string name;
  std::string icon;
  std::int32_t sort_order = 0;
  bool active = true;

  bool operator==(CafeteriaCategory const&) const = default;
};

// The category without its products, active.
inline CafeteriaCategory flat_category(CafeteriaCategoryWithProducts const& c) {
  return CafeteriaCategory{c.id, c.name, c.icon, c.sort_order, true};
}

}  // namespace veradazud_types::types::cafeteria
