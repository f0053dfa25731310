#pragma once
// The cafe's configuration as the contribution reports carry it, and what
// anonymises and normalises everything that leaves the cafe: identifier
// hashes in place of row ids, cleaned keys and free texts, the currency code,
// the operating-system bucket and the executable stem. The hash of a
// snapshot leaves out the moment it was taken, so an unchanged
// configuration keeps its hash.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/telemetry/config_snapshot.hpp"

namespace veradazud_db {
class DbConn;
}
namespace veradazud_types::types::settings {
struct Settings;
}

namespace veradazud_server::models::telemetry {

namespace tt = veradazud_types::types::telemetry;

// The fixed labels that keep the kinds of hashed identifiers apart; the
// cloud compares the hashes across deliveries, so they never change.
inline constexpr std::string_view PLAN_LABEL = "plan";
inline constexpr std::string_view PACKAGE_LABEL = "package:";
inline constexpr std::string_view CAMPAIGN_LABEL = "campaign:";

// The first 8 bytes of SHA-256 as 16 lowercase hex digits: of the label, ':'
// and the text; of the package label and the id (8 bytes little-endian); of
// the campaign label and the id.
std::string text_id_hash(std::string_view label, std::string_view text);
std::string package_id_hash(std::int64_t id);
std::string campaign_id_hash(std::int64_t id);

// Control characters as spaces, runs of white space as one space, trimmed;
// the key is none when empty and at most 64 characters; the free text at
// most `max_chars` characters.
std::optional<std::string> sanitize_key(std::string_view text);
std::string sanitize_free_text(std::string_view text, std::size_t max_chars);
// Three ASCII letters upper-cased, or the currency of a known sign ("$",
// "€", "£", "₺", "TL", "tl"); otherwise none.
std::optional<std::string> normalize_currency(std::optional<std::string> code);
// "windows", "macos", "linux" or "other".
std::string os_platform_bucket(std::string_view platform);
// The file name without its last extension, lower-cased; none when empty.
std::optional<std::string> exec_stem_lower(std::string_view path);

// The median of the positive values (the rounded-down mean of the two middle
// ones for an even count); none without a positive value.
std::optional<std::int64_t> positive_median(std::vector<std::int64_t> values);
// A minute package as the hourly price sees it.
struct MinutePackageOffer {
  std::string kind;
  std::int64_t minutes = 0;
  std::int64_t bonus_minutes = 0;
  std::int64_t price = 0;
};
// Minor units per hour: the configured price when above 0, else the median
// of the group prices, of the plans' rates, of the minute packages' rates,
// of the recent prices, else 0.
std::int64_t derive_hourly_price(std::int64_t configured, std::vector<std::int64_t> group_prices,
                                 std::vector<std::pair<std::int64_t, std::int64_t>> const& plan_inputs,
                                 std::vector<MinutePackageOffer> const& packages,
                                 std::vector<std::int64_t> recent_prices);

// What the snapshot takes from the settings document.
struct ConfigSnapshotInputs {
  std::optional<std::string> country;
  std::optional<std::string> locale;
  std::optional<std::string> currency;
  std::int64_t base_hourly_price = 0;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::vector<std::int64_t> group_prices;
  std::int64_t console_hourly_price = 0;
  std::uint8_t fraction_digits = 0;
  tt::TelemetryPricingSchedule pricing_schedule;
};
// From one copy of the settings (texts trimmed, empty as none, negative
// prices as 0; the enabled tiers of the time-of-day scheme as slots).
ConfigSnapshotInputs config_snapshot_inputs(veradazud_types::types::settings::Settings const& s);

// The operating system's IANA time-zone name: TZ when it names a zone, else
// the link target of /etc/localtime below "zoneinfo/", else /etc/timezone.
std::optional<std::string> local_timezone_name();

// Takes the database lock itself and holds it for the reads only.
[[nodiscard]] veradazud_types::Result<tt::TelemetryConfigSnapshot> build_config_snapshot(
    veradazud_db::DbConn& db, ConfigSnapshotInputs const& in);
// 64 lowercase hex digits; "captured_at" is not part of it.
std::string config_hash(tt::TelemetryConfigSnapshot const& s);

}  // namespace veradazud_server::models::telemetry
