#pragma once
// The figures of one daily or monthly period as the contribution report sends
// them to the vendor cloud. Money is in minor units; package identifiers
// leave the server only as hashes (`id_hash`). The key order of the JSON form
// is that of the field tables; every absent optional is written as null,
// except `window_minutes`, which is left out when no window was measured.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/site_stats/cloud_row.hpp"

namespace veradazud_types::types::telemetry {

// One of the period's top items: `kind` is "product", "game" or "app".
struct TelemetryItem {
  std::string kind;
  std::string key;
  std::int64_t amount = 0;
  std::int64_t count = 0;

  bool operator==(TelemetryItem const&) const = default;
};
constexpr std::string_view record_name(TelemetryItem const*) { return "TelemetryItem"; }
constexpr auto fields(TelemetryItem const*) {
  using namespace veradazud_types::record;
  using R = TelemetryItem;
  return field_list(field("kind", &R::kind), field("key", &R::key), field("amount", &R::amount),
                    field("count", &R::count));
}

// The sales of one package in the period.
struct TelemetryCampaignSale {
  std::string id_hash;
  std::int64_t sales_count = 0;
  std::int64_t revenue_minor = 0;

  bool operator==(TelemetryCampaignSale const&) const = default;
};
constexpr std::string_view record_name(TelemetryCampaignSale const*) { return "TelemetryCampaignSale"; }
constexpr auto fields(TelemetryCampaignSale const*) {
  using namespace veradazud_types::record;
  using R = TelemetryCampaignSale;
  return field_list(field("id_hash", &R::id_hash), field("sales_count", &R::sales_count),
                    field("revenue_minor", &R::revenue_minor));
}

struct TelemetryPeriodReport {
  // "daily" or "monthly".
  std::string period_type;
  // "%Y-%m-%d"; a monthly period is dated by the first day of its month.
  std::string metric_date;
  std::optional<std::string> currency;
  std::optional<std::string> country;
  std::int64_t revenue_minor = 0;
  std::int64_t expenses_minor = 0;
  std::int64_t session_count = 0;
  std::int64_t occupied_minutes = 0;
  std::optional<std::int64_t> window_minutes;
  std::int64_t distinct_pcs = 0;
  // By local hour of the day, index 0 to 23.
  std::vector<std::int64_t> hourly_histogram;
  std::vector<TelemetryItem> items;
  std::optional<std::vector<std::int64_t>> revenue_histogram_minor;
  std::optional<std::int64_t> pc_session_count;
  std::optional<std::int64_t> console_session_count;
  std::optional<std::int64_t> pc_occupied_minutes;
  std::optional<std::int64_t> console_occupied_minutes;
  std::optional<std::int64_t> new_members;
  std::optional<std::int64_t> member_revenue_minor;
  std::optional<std::vector<TelemetryCampaignSale>> campaign_sales;
  std::optional<std::int64_t> session_revenue_minor;
  std::optional<std::int64_t> console_revenue_minor;
  std::optional<std::int64_t> order_revenue_minor;
  std::optional<std::int64_t> ticket_revenue_minor;
  std::optional<std::int64_t> order_count;
  std::optional<std::int64_t> tickets_sold;
  std::optional<std::int64_t> tickets_used;
  std::optional<std::int64_t> ticket_minutes_sold;
  std::optional<std::int64_t> loyalty_points_earned;
  std::optional<std::int64_t> loyalty_points_redeemed;
  std::optional<std::vector<site_stats::SiteStatsCloudRow>> top_domains;
  // Unix seconds when the report was built.
  std::int64_t generated_at = 0;

  bool operator==(TelemetryPeriodReport const&) const = default;
};
constexpr std::string_view record_name(TelemetryPeriodReport const*) { return "TelemetryPeriodReport"; }
constexpr auto fields(TelemetryPeriodReport const*) {
  using namespace veradazud_types::record;
  using R = TelemetryPeriodReport;
  return field_list(
      field("period_type", &R::period_type), field("metric_date", &R::metric_date), field("currency", &R::currency),
      field("country", &R::country), field("revenue_minor", &R::revenue_minor),
      field("expenses_minor", &R::expenses_minor), field("session_count", &R::session_count),
      field("occupied_minutes", &R::occupied_minutes), field("window_minutes", &R::window_minutes, SKIP_IF_NONE),
      field("distinct_pcs", &R::distinct_pcs), field("hourly_histogram", &R::hourly_histogram),
      field("items", &R::items), field("revenue_histogram_minor", &R::revenue_histogram_minor),
      field("pc_session_count", &R::pc_session_count), field("console_session_count", &R::console_session_count),
      field("pc_occupied_minutes", &R::pc_occupied_minutes),
      field("console_occupied_minutes", &R::console_occupied_minutes), field("new_members", &R::new_members),
      field("member_revenue_minor", &R::member_revenue_minor), field("campaign_sales", &R::campaign_sales),
      field("session_revenue_minor", &R::session_revenue_minor),
      field("console_revenue_minor", &R::console_revenue_minor),
      field("order_revenue_minor", &R::order_revenue_minor), field("ticket_revenue_minor", &R::ticket_revenue_minor),
      field("order_count", &R::order_count), field("tickets_sold", &R::tickets_sold),
      field("tickets_used", &R::tickets_used), field("ticket_minutes_sold", &R::ticket_minutes_sold),
      field("loyalty_points_earned", &R::loyalty_points_earned),
      field("loyalty_points_redeemed", &R::loyalty_points_redeemed), field("top_domains", &R::top_domains),
      field("generated_at", &R::generated_at));
}

}  // namespace veradazud_types::types::telemetry
