#pragma once
// Campaigns and the prepaid packages sold under them: a package is bought
// at a fixed price and credits minutes of play or wallet money (the base),
// optionally with a bonus on top. Both records have one shape in JSON and in
// the rows of the `campaigns` and `packages` tables; every field is named
// after its column.
//
// JSON: every key is written in field order, an absent optional as null; the
// one-byte flags and the week mask are numbers, never booleans. Reading
// refuses a missing required key, a wrong type or a value outside its width,
// and also accepts the array of the field values in order (a package's last
// two new-member fields may be left off the end of it).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general {

// The unit of a package amount. JSON spells the values capitalised
// ("Minutes"); the database and display texts are the lower-case words.
enum class PackageType { Minutes, Money, None };
constexpr auto enum_names(PackageType const*) {
  using T = PackageType;
  return std::array{std::pair{T::Minutes, std::string_view{"Minutes"}}, std::pair{T::Money, std::string_view{"Money"}},
                    std::pair{T::None, std::string_view{"None"}}};
}
constexpr std::string_view record_name(PackageType const*) { return "PackageType"; }

inline constexpr char INVALID_PACKAGE_TYPE[] = "Invalid package_type value";

// "minutes", "money" or "none": the column text, also shown to people.
constexpr std::string_view package_type_text(PackageType t) {
  switch (t) {
    case PackageType::Minutes: return "minutes";
    case PackageType::Money: return "money";
    case PackageType::None: return "none";
  }
  return "none";
}
// Exactly one of the three lower-case words (no trimming, no case folding);
// anything else "Invalid package_type value".
[[nodiscard]] Result<PackageType> package_type_from_column(std::string_view text);

// A named, optionally dated promotion grouping packages. `deleted` and
// `active` are 0 or 1.
struct Campaign {
  std::optional<std::uint32_t> id;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> expires_at;
  std::string name;
  std::string description;
  std::optional<std::uint8_t> deleted;
  std::optional<std::uint8_t> active;
  std::optional<std::string> cashier_id;

  bool operator==(Campaign const&) const = default;
  friend constexpr std::string_view record_name(Campaign const*) { return "Campaign"; }
  friend constexpr auto fields(Campaign const*) {
    using namespace veradazud_types::record;
    using R = Campaign;
    return field_list(field("id", &R::id), field("created_at", &R::created_at), field("expires_at", &R::expires_at),
                      field("name", &R::name), field("description", &R::description), field("deleted", &R::deleted),
                      field("active", &R::active), field("cashier_id", &R::cashier_id));
  }
};

// A sellable bundle. Quantities are minutes or minor units as their type
// says; `pay_price` is in minor units; `campaign_id` is the owning
// campaign's id as decimal text. `device_scope` is one of "both", "client",
// "console", "client_only", "console_only"; `validity_mode` "days" or
// "business_day_end"; the flags are 0 or 1; the week mask is one byte whose
// bits the server keeps but never reads.
struct Package {
  std::optional<std::uint32_t> id;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> expires_at;
  std::string name;
  std::string description;
  std::optional<std::string> campaign_id;
  PackageType base_type = PackageType::Minutes;
  PackageType bonus_type = PackageType::None;
  std::int64_t base_qty = 0;
  std::int64_t bonus_qty = 0;
  std::int64_t pay_price = 0;
  std::optional<std::string> currency;
  std::optional<std::uint8_t> deleted;
  std::optional<std::uint8_t> active;
  std::optional<std::string> cashier_id;
  std::optional<std::string> device_scope;
  std::optional<std::int64_t> valid_days;
  std::optional<std::string> validity_mode;
  std::optional<std::uint8_t> valid_week_mask;
  std::optional<std::string> wallet_category;
  std::optional<std::uint8_t> cross_category_spend;
  std::optional<std::uint8_t> allow_member_discount_stack;
  std::optional<std::uint8_t> new_member_only;
  std::optional<std::int64_t> new_member_window_days;

  bool operator==(Package const&) const = default;
  friend constexpr std::string_view record_name(Package const*) { return "Package"; }
  friend constexpr auto fields(Package const*) {
    using namespace veradazud_types::record;
    using R = Package;
    return field_list(
        field("id", &R::id), field("created_at", &R::created_at), field("expires_at", &R::expires_at),
        field("name", &R::name), field("description", &R::description), field("campaign_id", &R::campaign_id),
        field("base_type", &R::base_type), field("bonus_type", &R::bonus_type), field("base_qty", &R::base_qty),
        field("bonus_qty", &R::bonus_qty), field("pay_price", &R::pay_price), field("currency", &R::currency),
        field("deleted", &R::deleted), field("active", &R::active), field("cashier_id", &R::cashier_id),
        field("device_scope", &R::device_scope), field("valid_days", &R::valid_days),
        field("validity_mode", &R::validity_mode), field("valid_week_mask", &R::valid_week_mask),
        field("wallet_category", &R::wallet_category), field("cross_category_spend", &R::cross_category_spend),
        field("allow_member_discount_stack", &R::allow_member_discount_stack),
        // Older windows send the array form without the two new-member fields.
        field("new_member_only", &R::new_member_only, DEFAULT_IF_MISSING),
        field("new_member_window_days", &R::new_member_window_days, DEFAULT_IF_MISSING));
  }
};

}  // namespace veradazud_types::types::general
