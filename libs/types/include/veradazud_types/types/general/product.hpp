#pragma once
// Catalogue products as client PCs receive them: the list of products in
// answer to `GetProducts` and the list of product photos in answer to
// `GetProductPhotos`, in the client link's binary form, and as JSON to the
// management UI.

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

namespace veradazud_types::types::general {

using namespace std::string_view_literals;

// One catalogue item. Money in minor units; `vat` in percent.
struct Product {
  std::optional<std::uint32_t> id;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  float in_stock = 0;
  std::string name;
  std::optional<std::string> category;
  std::string unit;
  std::optional<std::string> barcode;
  std::int64_t sale_price = 0;
  float vat = 0;
  std::string description;
  // The VAT rate as the double nearest to the decimal that `vat` stands for
  // (8.1 gives exactly 8.1, not 8.100000381469727).
  double vat_rate() const;

  bool operator==(Product const&) const = default;
  friend constexpr std::string_view record_name(Product const*) { return "Product"; }
  friend constexpr auto fields(Product const*) {
    using namespace veradazud_types::record;
    using R = Product;
    return field_list(field("id", &R::id),
                      field("created_at", &R::created_at),
                      field("updated_at", &R::updated_at),
                      field("in_stock", &R::in_stock),
                      field("name", &R::name),
                      field("category", &R::category),
                      field("unit", &R::unit),
                      field("barcode", &R::barcode),
                      field("sale_price", &R::sale_price),
                      field("vat", &R::vat),
                      field("description", &R::description));
  }
};

// The image of one product, registered as a client menu asset.
struct ProductPhotoRef {
  std::uint32_t product_id = 0;
  std::string asset_id;
  std::string mime;
  std::string checksum;

  bool operator==(ProductPhotoRef const&) const = default;
  friend constexpr std::string_view record_name(ProductPhotoRef const*) { return "ProductPhotoRef"; }
  friend constexpr auto fields(ProductPhotoRef const*) {
    using namespace veradazud_types::record;
    using R = ProductPhotoRef;
    return field_list(field("product_id", &R::product_id),
                      field("asset_id", &R::asset_id),
                      field("mime", &R::mime),
                      field("checksum", &R::checksum));
  }
};

}  // namespace veradazud_types::types::general
