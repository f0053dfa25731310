/*
 * Carries a statistics request and its answer as plain records. A StatsFilter says what to select;
 * a ConsoleStats brings back overall totals, one ConsoleUsageRow per console and a list of
 * DailyDataPoint values. The structs do no arithmetic and check nothing, so agreement between
 * totals and rows rests with the code that fills them. Each struct lists its members in fields()
 * under the key strings that generic code sees.
 */
#pragma once
// The report filter of the statistics screens and the console statistics
// it answers: per console its takings, play time, utilisation and extra
// equipment, and a day-by-day series of play seconds and session starts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::insight {

// A named period ("today", "thisMonth"...) or "custom" with `from` and `to`
// (Unix seconds, both included), and the narrowing fields of the reports.
struct StatsFilter {
  // Each member of the filter is optional, so a default-made filter sets no condition. No rule is
  // enforced here: a "custom" key without from or to can be built, and code reading the filter has
  // to deal with it.
  std::optional<std::string> date_key;
  std::optional<std::int64_t> from;
  // Part of the period itself: from 1000 to 1059 spans 60 seconds, not 59.
  std::optional<std::int64_t> to;
  std::optional<std::string> cashier_id;
  std::optional<std::string> member_id;
  std::optional<std::string> mac;
  // Unset and 0 are different values, also for the comparison below.
  std::optional<std::uint32_t> limit;

  bool operator==(StatsFilter const&) const = default;
  friend constexpr std::string_view record_name(StatsFilter const*) { return "StatsFilter"; }
  friend constexpr auto fields(StatsFilter const*) {
    using namespace veradazud_types::record;
    using R = StatsFilter;
    return field_list(field("date_key", &R::date_key), field("from", &R::from), field("to", &R::to),
                      field("cashier_id", &R::cashier_id), field("member_id", &R::member_id), field("mac", &R::mac),
                      field("limit", &R::limit));
  }
};

struct ConsoleUsageRow {
  std::int64_t console_id = 0;
  std::string name;
  std::string device_type;
  std::uint32_t session_count = 0;
  std::int64_t total_revenue = 0;   // minor units
  std::int64_t total_duration = 0;  // seconds
  // A percentage and not a fraction, so half is 50.0 and not 0.5.
  double utilization_pct = 0.0;     // 0 to 100
  std::int64_t equipment_amount = 0;

  bool operator==(ConsoleUsageRow const&) const = default;
  friend constexpr std::string_view record_name(ConsoleUsageRow const*) { return "ConsoleUsageRow"; }
  friend constexpr auto fields(ConsoleUsageRow const*) {
    using namespace veradazud_types::record;
    using R = ConsoleUsageRow;
    return field_list(field("console_id", &R::console_id), field("name", &R::name),
                      field("device_type", &R::device_type), field("session_count", &R::session_count),
                      field("total_revenue", &R::total_revenue), field("total_duration", &R::total_duration),
                      field("utilization_pct", &R::utilization_pct),
                      field("equipment_amount", &R::equipment_amount));
  }
};

// Generic on purpose of its keys: in the console series, value holds play seconds and count the
// sessions started. The member report uses the same type, so a change to a key here changes both
// reports.
struct DailyDataPoint {
  std::string date;  // "YYYY-MM-DD", a business day
  std::int64_t value = 0;
  std::uint32_t count = 0;

  bool operator==(DailyDataPoint const&) const = default;
  friend constexpr std::string_view record_name(DailyDataPoint const*) { return "DailyDataPoint"; }
  friend constexpr auto fields(DailyDataPoint const*) {
    using namespace veradazud_types::record;
    return field_list(field("date", &DailyDataPoint::date), field("value", &DailyDataPoint::value),
                      field("count", &DailyDataPoint::count));
  }
};

struct ConsoleStats {
  std::uint32_t total_consoles = 0;
  std::int64_t total_revenue = 0;
  std::uint32_t total_sessions = 0;
  std::int64_t total_duration = 0;
  std::vector<ConsoleUsageRow> consoles;
  std::vector<DailyDataPoint> daily_series;
  // Declared and listed last, apart from the other totals; the order in fields() follows the
  // declarations.
  std::int64_t total_equipment = 0;

  bool operator==(ConsoleStats const&) const = default;
  friend constexpr std::string_view record_name(ConsoleStats const*) { return "ConsoleStats"; }
  friend constexpr auto fields(ConsoleStats const*) {
    using namespace veradazud_types::record;
    using R = ConsoleStats;
    return field_list(field("total_consoles", &R::total_consoles), field("total_revenue", &R::total_revenue),
                      field("total_sessions", &R::total_sessions), field("total_duration", &R::total_duration),
                      field("consoles", &R::consoles), field("daily_series", &R::daily_series),
                      field("total_equipment", &R::total_equipment));
  }
};

}  // namespace veradazud_types::types::insight
