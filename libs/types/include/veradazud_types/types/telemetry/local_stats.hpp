#pragma once
// The figures of the contribution report as the window shows them locally
// ("get_local_stats_overview"): yesterday's daily report with its package
// sales, member counts and the weekday-by-hour occupancy of the last 90 days.
// Only written (to the window), never read back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/telemetry/period_report.hpp"

namespace veradazud_types::types::telemetry {

// The sales of one package; unlike the pushed form it names the package.
struct LocalCampaignSaleStat {
  std::int64_t package_id = 0;
  std::string name;
  std::int64_t sales_count = 0;
  std::int64_t revenue_minor = 0;

  bool operator==(LocalCampaignSaleStat const&) const = default;
};
constexpr std::string_view record_name(LocalCampaignSaleStat const*) { return "LocalCampaignSaleStat"; }
constexpr auto fields(LocalCampaignSaleStat const*) {
  using namespace veradazud_types::record;
  using R = LocalCampaignSaleStat;
  return field_list(field("package_id", &R::package_id), field("name", &R::name),
                    field("sales_count", &R::sales_count), field("revenue_minor", &R::revenue_minor));
}

struct LocalStatsOverview {
  TelemetryPeriodReport yesterday;
  std::vector<LocalCampaignSaleStat> campaign_sales_yesterday;
  std::int64_t member_count = 0;
  std::int64_t active_member_count_30d = 0;
  // Seven rows (Monday first) of 24 hours: occupied minutes of that weekday
  // and hour, averaged over the weekday's occurrences in the window.
  std::vector<std::vector<std::int64_t>> weekday_hour_matrix;
  // Days the matrix covers.
  std::int64_t matrix_days = 0;
  // Hours 0 to 23; weekdays 1 (Monday) to 7 (Sunday).
  std::optional<std::uint8_t> busiest_hour;
  std::optional<std::uint8_t> quietest_hour;
  std::optional<std::uint8_t> busiest_weekday;
  std::optional<std::uint8_t> quietest_weekday;

  bool operator==(LocalStatsOverview const&) const = default;
};
constexpr std::string_view record_name(LocalStatsOverview const*) { return "LocalStatsOverview"; }
constexpr auto fields(LocalStatsOverview const*) {
  using namespace veradazud_types::record;
  using R = LocalStatsOverview;
  return field_list(field("yesterday", &R::yesterday), field("campaign_sales_yesterday", &R::campaign_sales_yesterday),
                    field("member_count", &R::member_count),
                    field("active_member_count_30d", &R::active_member_count_30d),
                    field("weekday_hour_matrix", &R::weekday_hour_matrix), field("matrix_days", &R::matrix_days),
                    field("busiest_hour", &R::busiest_hour), field("quietest_hour", &R::quietest_hour),
                    field("busiest_weekday", &R::busiest_weekday), field("quietest_weekday", &R::quietest_weekday));
}

// The overview as compact JSON text, keys in field order.
std::string local_stats_overview_json(LocalStatsOverview const& overview);

}  // namespace veradazud_types::types::telemetry
