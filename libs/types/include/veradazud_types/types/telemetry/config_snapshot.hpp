/*
 * Defines plain value types that form a tree with TelemetryConfigSnapshot at its root and
 * describes how they become JSON. Most types come with two free functions: record_name gives a
 * fixed name, and fields pairs each JSON key with a pointer to the member holding its value. Both
 * take a pointer whose value is not used; its type alone selects the overload.
 * TelemetryConsoleTypeCount has its own encoder instead. Nothing here collects, hashes or checks
 * values, so whoever fills the structs must keep their rules.
 */
#pragma once
// The cafe's configuration at one moment as the contribution report sends it:
// station and console counts, prices, packages, campaigns, pricing plans,
// loyalty and the time-of-day schedule. Identifiers of packages, campaigns
// and pricing plans appear only as hashes (`id_hash`). The key order of the
// JSON form is that of the field tables; an absent optional is written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::telemetry {

// One console type and how many consoles have it; written as the pair
// [type, count].
struct TelemetryConsoleTypeCount {
  std::string console_type;
  std::int64_t count = 0;

  // Compares member by member, so a new member joins the comparison by itself, while the encoder
  // below has to be extended by hand.
  bool operator==(TelemetryConsoleTypeCount const&) const = default;
};
// A template, so this header needs no JSON library: J must offer a static array(), push_back and
// construction from both member types. A type "a" with count 3 becomes ["a", 3].
template <class J>
void vz_json_encode(J& out, TelemetryConsoleTypeCount const& v) {
  // Replaces whatever out held, so both pushes start from an empty array. Their order is the
  // format, because a pair carries no keys.
  out = J::array();
  out.push_back(J(v.console_type));
  out.push_back(J(v.count));
}

// An active package.
struct TelemetryCampaignDef {
  std::string id_hash;
  std::string kind;
  // Kept apart from bonus_qty and not added up here: 10 base and 2 bonus stay 10 and 2, not 12.
  std::int64_t base_qty = 0;
  std::int64_t bonus_qty = 0;
  std::int64_t price_minor = 0;
  // Absent and 0 are different values: they compare unequal.
  std::optional<std::int64_t> valid_days;

  bool operator==(TelemetryCampaignDef const&) const = default;
};
// The returned text is a literal, so the view stays valid for the whole program and does not
// follow a renaming of the type.
constexpr std::string_view record_name(TelemetryCampaignDef const*) { return "TelemetryCampaignDef"; }
// The return type is deduced, so the body must be visible before the first use and has to stay in
// the header.
constexpr auto fields(TelemetryCampaignDef const*) {
  using namespace veradazud_types::record;
  using R = TelemetryCampaignDef;
  // Key and member are matched by hand. Swapping the pointers of base_qty and bonus_qty would
  // still compile, since both have the same type, and would put each number under the wrong key.
  return field_list(field("id_hash", &R::id_hash), field("kind", &R::kind), field("base_qty", &R::base_qty),
                    field("bonus_qty", &R::bonus_qty), field("price_minor", &R::price_minor),
                    field("valid_days", &R::valid_days));
}

// A package of a campaign.
struct TelemetryPackageCatalog {
  std::string id_hash;
  std::string name;
  std::string description;
  std::string base_type;
  std::int64_t base_qty = 0;
  // Not optional, so a package without a bonus is expressed by empty text and a quantity of 0
  // rather than by null.
  std::string bonus_type;
  std::int64_t bonus_qty = 0;
  std::int64_t price_minor = 0;
  std::optional<std::int64_t> valid_days;
  std::string device_scope;

  bool operator==(TelemetryPackageCatalog const&) const = default;
};
constexpr std::string_view record_name(TelemetryPackageCatalog const*) { return "TelemetryPackageCatalog"; }
constexpr auto fields(TelemetryPackageCatalog const*) {
  using namespace veradazud_types::record;
  using R = TelemetryPackageCatalog;
  return field_list(field("id_hash", &R::id_hash), field("name", &R::name), field("description", &R::description),
                    field("base_type", &R::base_type), field("base_qty", &R::base_qty),
                    field("bonus_type", &R::bonus_type), field("bonus_qty", &R::bonus_qty),
                    field("price_minor", &R::price_minor), field("valid_days", &R::valid_days),
                    field("device_scope", &R::device_scope));
}

// A campaign with its packages.
struct TelemetryCampaignCatalog {
  std::string id_hash;
  std::string name;
  std::string description;
  // Independent of expires_at: nothing here clears the flag once that time has passed.
  bool active = false;
  // Unix seconds.
  std::optional<std::int64_t> expires_at;
  // Held by value, so copying a campaign copies its packages. Order counts in the comparison: the
  // same packages in another order make the campaigns unequal.
  std::vector<TelemetryPackageCatalog> packages;

  bool operator==(TelemetryCampaignCatalog const&) const = default;
};
constexpr std::string_view record_name(TelemetryCampaignCatalog const*) { return "TelemetryCampaignCatalog"; }
constexpr auto fields(TelemetryCampaignCatalog const*) {
  using namespace veradazud_types::record;
  using R = TelemetryCampaignCatalog;
  return field_list(field("id_hash", &R::id_hash), field("name", &R::name), field("description", &R::description),
                    field("active", &R::active), field("expires_at", &R::expires_at),
                    field("packages", &R::packages));
}

struct TelemetryPricingPlanDef {
  std::string id_hash;
  std::int64_t duration_minutes = 0;
  std::int64_t price_minor = 0;
  std::string payment_type;

  bool operator==(TelemetryPricingPlanDef const&) const = default;
};
constexpr std::string_view record_name(TelemetryPricingPlanDef const*) { return "TelemetryPricingPlanDef"; }
constexpr auto fields(TelemetryPricingPlanDef const*) {
  using namespace veradazud_types::record;
  using R = TelemetryPricingPlanDef;
  return field_list(field("id_hash", &R::id_hash), field("duration_minutes", &R::duration_minutes),
                    field("price_minor", &R::price_minor), field("payment_type", &R::payment_type));
}

// The two vectors run in parallel, so add, remove or sort entries in both together. With
// thresholds {100, 500} and discounts {300, 500}, the tier at 500 points has index 1 and gives 500
// basis points, which is 5 percent.
struct TelemetryLoyaltyConfig {
  std::int64_t minor_per_point = 0;
  bool earn_on_spend = false;
  bool earn_on_topup = false;
  bool earn_on_package = false;
  // Points.
  std::vector<std::int64_t> tier_thresholds;
  // Basis points, one per threshold.
  std::vector<std::int64_t> tier_discounts_bps;

  bool operator==(TelemetryLoyaltyConfig const&) const = default;
};
constexpr std::string_view record_name(TelemetryLoyaltyConfig const*) { return "TelemetryLoyaltyConfig"; }
constexpr auto fields(TelemetryLoyaltyConfig const*) {
  using namespace veradazud_types::record;
  using R = TelemetryLoyaltyConfig;
  return field_list(field("minor_per_point", &R::minor_per_point), field("earn_on_spend", &R::earn_on_spend),
                    field("earn_on_topup", &R::earn_on_topup), field("earn_on_package", &R::earn_on_package),
                    field("tier_thresholds", &R::tier_thresholds),
                    field("tier_discounts_bps", &R::tier_discounts_bps));
}

// A slot carries no weekday or hour, only a multiplier and a number of cells. As 10000 basis
// points are a factor of 1, 12500 means 1.25, and the default 0 is a factor of zero, not a neutral
// one.
struct TelemetryScheduleSlot {
  // Basis points.
  std::int64_t multiplier_bps = 0;
  std::int64_t cells = 0;

  bool operator==(TelemetryScheduleSlot const&) const = default;
};
constexpr std::string_view record_name(TelemetryScheduleSlot const*) { return "TelemetryScheduleSlot"; }
constexpr auto fields(TelemetryScheduleSlot const*) {
  using namespace veradazud_types::record;
  using R = TelemetryScheduleSlot;
  return field_list(field("multiplier_bps", &R::multiplier_bps), field("cells", &R::cells));
}

struct TelemetryPricingSchedule {
  // Separate from slots, so a disabled schedule can still carry them.
  bool enabled = false;
  std::vector<TelemetryScheduleSlot> slots;

  bool operator==(TelemetryPricingSchedule const&) const = default;
};
constexpr std::string_view record_name(TelemetryPricingSchedule const*) { return "TelemetryPricingSchedule"; }
constexpr auto fields(TelemetryPricingSchedule const*) {
  using namespace veradazud_types::record;
  using R = TelemetryPricingSchedule;
  return field_list(field("enabled", &R::enabled), field("slots", &R::slots));
}

// Stations per hardware bucket: `bucket_kind` "ram_band" (keys "4", "8",
// "16", "32", "64+") or "os_platform".
struct TelemetryHardwareBucket {
  std::string bucket_kind;
  // Text because "64+" is not a number; sorted as text, "16" comes before "4". A key has meaning
  // only together with bucket_kind.
  std::string bucket_key;
  std::int64_t client_count = 0;

  bool operator==(TelemetryHardwareBucket const&) const = default;
};
constexpr std::string_view record_name(TelemetryHardwareBucket const*) { return "TelemetryHardwareBucket"; }
constexpr auto fields(TelemetryHardwareBucket const*) {
  using namespace veradazud_types::record;
  using R = TelemetryHardwareBucket;
  return field_list(field("bucket_kind", &R::bucket_kind), field("bucket_key", &R::bucket_key),
                    field("client_count", &R::client_count));
}

// Counts and prices that are not optional start at 0, so an unfilled one looks like a real zero.
// The optional members can tell unknown from zero.
struct TelemetryConfigSnapshot {
  std::int64_t pc_count = 0;
  std::int64_t console_count = 0;
  // At most 10, most frequent first.
  std::vector<TelemetryConsoleTypeCount> console_types;
  std::optional<std::string> currency;
  std::optional<std::string> country;
  std::int64_t hourly_price_minor = 0;
  std::optional<std::int64_t> fraction_digits;
  std::optional<std::int64_t> console_hourly_price_minor;
  std::optional<std::int64_t> member_count;
  std::optional<std::int64_t> active_member_count_30d;
  std::optional<std::string> timezone;
  std::optional<std::string> locale;
  // An absent list and a present but empty one are distinct and compare unequal; the same holds
  // for the other optional lists below.
  std::optional<std::vector<TelemetryCampaignDef>> campaigns;
  std::optional<std::vector<TelemetryCampaignCatalog>> campaign_catalog;
  std::optional<std::vector<TelemetryHardwareBucket>> hardware;
  std::optional<std::vector<TelemetryPricingPlanDef>> pricing_plans;
  std::optional<TelemetryLoyaltyConfig> loyalty;
  std::optional<TelemetryPricingSchedule> pricing_schedule;
  // Set independently of cafe_longitude, so check both before using a position. A NaN in either
  // makes a snapshot unequal even to itself.
  std::optional<double> cafe_latitude;
  std::optional<double> cafe_longitude;
  // Unix seconds when the snapshot was taken.
  std::int64_t captured_at = 0;

  // Includes captured_at, so two snapshots of an unchanged configuration differ when taken at
  // different seconds. To detect a change, make the times equal first.
  bool operator==(TelemetryConfigSnapshot const&) const = default;
};
constexpr std::string_view record_name(TelemetryConfigSnapshot const*) { return "TelemetryConfigSnapshot"; }
constexpr auto fields(TelemetryConfigSnapshot const*) {
  using namespace veradazud_types::record;
  using R = TelemetryConfigSnapshot;
  // A member missing from this table would still take part in the comparison but would not be
  // written, so extend the struct and the table together.
  return field_list(
      field("pc_count", &R::pc_count), field("console_count", &R::console_count),
      field("console_types", &R::console_types), field("currency", &R::currency), field("country", &R::country),
      field("hourly_price_minor", &R::hourly_price_minor), field("fraction_digits", &R::fraction_digits),
      field("console_hourly_price_minor", &R::console_hourly_price_minor), field("member_count", &R::member_count),
      field("active_member_count_30d", &R::active_member_count_30d), field("timezone", &R::timezone),
      field("locale", &R::locale), field("campaigns", &R::campaigns), field("campaign_catalog", &R::campaign_catalog),
      field("hardware", &R::hardware), field("pricing_plans", &R::pricing_plans), field("loyalty", &R::loyalty),
      field("pricing_schedule", &R::pricing_schedule), field("cafe_latitude", &R::cafe_latitude),
      field("cafe_longitude", &R::cafe_longitude), field("captured_at", &R::captured_at));
}

}  // namespace veradazud_types::types::telemetry
