#pragma once
// The body of one contribution-report push to the vendor cloud: the period
// reports that are due, the configuration snapshot when one goes with this
// push (null otherwise), and the stations with their prices (left out when
// none are sent). The records are only written, never read back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/telemetry/config_snapshot.hpp"
#include "veradazud_types/types/telemetry/period_report.hpp"

namespace veradazud_types::types::telemetry {

// One station with its price.
struct TelemetryPcEntry {
  std::string pc_id;
  std::string label;
  std::int64_t sort = 0;
  std::int64_t hourly_price_minor = 0;
  std::string price_currency;
  std::optional<std::string> pricing_group_id;
  std::optional<std::string> pricing_group_name;

  bool operator==(TelemetryPcEntry const&) const = default;
};
constexpr std::string_view record_name(TelemetryPcEntry const*) { return "TelemetryPcEntry"; }
constexpr auto fields(TelemetryPcEntry const*) {
  using namespace veradazud_types::record;
  using R = TelemetryPcEntry;
  return field_list(field("pc_id", &R::pc_id), field("label", &R::label), field("sort", &R::sort),
                    field("hourly_price_minor", &R::hourly_price_minor), field("price_currency", &R::price_currency),
                    field("pricing_group_id", &R::pricing_group_id),
                    field("pricing_group_name", &R::pricing_group_name));
}

struct TelemetryPush {
  std::vector<TelemetryPeriodReport> reports;
  std::optional<TelemetryConfigSnapshot> config;
  std::optional<std::vector<TelemetryPcEntry>> pcs;

  bool operator==(TelemetryPush const&) const = default;
};
constexpr std::string_view record_name(TelemetryPush const*) { return "TelemetryPush"; }
constexpr auto fields(TelemetryPush const*) {
  using namespace veradazud_types::record;
  using R = TelemetryPush;
  return field_list(field("reports", &R::reports), field("config", &R::config),
                    field("pcs", &R::pcs, SKIP_IF_NONE));
}

// The push as compact JSON text, keys in field order.
std::string telemetry_push_json(TelemetryPush const& push);

}  // namespace veradazud_types::types::telemetry
