#pragma once
// The catalogue's side lists for the window: the categories and units with
// their product counts, the stock settings of every product, and a supplier
// of the directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

// One distinct category or unit and the number of products that carry it.
struct ProductCatUnit {
  std::string name;
  std::uint32_t count = 0;

  bool operator==(ProductCatUnit const&) const = default;
  friend constexpr std::string_view record_name(ProductCatUnit const*) { return "ProductCatUnit"; }
  friend constexpr auto fields(ProductCatUnit const*) {
    using namespace veradazud_types::record;
    using R = ProductCatUnit;
    return field_list(field("name", &R::name), field("count", &R::count));
  }
};

// The stock settings of one product that the product record does not carry.
struct ProductStockMeta {
  std::uint32_t product_id = 0;
  double min_stock = 0;
  std::optional<std::int64_t> cost_price;
  bool track_stock = true;
  bool sold_out = false;

  bool operator==(ProductStockMeta const&) const = default;
  friend constexpr std::string_view record_name(ProductStockMeta const*) { return "ProductStockMeta"; }
  friend constexpr auto fields(ProductStockMeta const*) {
    using namespace veradazud_types::record;
    using R = ProductStockMeta;
    return field_list(field("product_id", &R::product_id), field("min_stock", &R::min_stock),
                      field("cost_price", &R::cost_price), field("track_stock", &R::track_stock),
                      field("sold_out", &R::sold_out));
  }
};

// A supplier of the directory. `name` and `active` are required when read.
struct Supplier {
  std::optional<std::uint32_t> id;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  std::string name;
  std::optional<std::string> contact_person;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> notes;
  std::optional<std::uint32_t> payment_term_days;
  bool active = true;
  std::optional<std::string> tax_authority;
  std::optional<std::string> tax_identity;

  bool operator==(Supplier const&) const = default;
  friend constexpr std::string_view record_name(Supplier const*) { return "Supplier"; }
  friend constexpr auto fields(Supplier const*) {
    using namespace veradazud_types::record;
    using R = Supplier;
    return field_list(field("id", &R::id), field("created_at", &R::created_at), field("updated_at", &R::updated_at),
                      field("name", &R::name), field("contact_person", &R::contact_person),
                      field("phone", &R::phone), field("email", &R::email), field("address", &R::address),
                      field("notes", &R::notes), field("payment_term_days", &R::payment_term_days),
                      field("active", &R::active), field("tax_authority", &R::tax_authority),
                      field("tax_identity", &R::tax_identity));
  }
};

}  // namespace veradazud_types::types::general
