/*
 * Bundles the member figures of a period into one MemberUsageStats. Two separate rankings sit side
 * by side, MemberUsageRow for play and MemberPurchaseRow for purchases, and member_id is what
 * links a member found in both. The daily series borrows DailyDataPoint from the console
 * statistics, which is why that header is included. As plain records, the structs neither rank nor
 * total anything themselves.
 */
#pragma once
// The member report of a period: how many members there are and how many
// played, their play time and spending, the members who played and bought
// most, and a day-by-day series of member play.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_types::types::insight {

struct MemberUsageRow {
  // The stable way to match rows; the two name fields are there for display and nothing here makes
  // them unique.
  std::string member_id;
  std::string username;
  std::string display_name;
  std::uint32_t session_count = 0;
  std::int64_t total_duration = 0;  // seconds
  std::int64_t total_spent = 0;     // minor units
  // Can be unset, so check it before formatting it as a time.
  std::optional<std::int64_t> last_seen;

  bool operator==(MemberUsageRow const&) const = default;
  friend constexpr std::string_view record_name(MemberUsageRow const*) { return "MemberUsageRow"; }
  friend constexpr auto fields(MemberUsageRow const*) {
    using namespace veradazud_types::record;
    using R = MemberUsageRow;
    return field_list(field("member_id", &R::member_id), field("username", &R::username),
                      field("display_name", &R::display_name), field("session_count", &R::session_count),
                      field("total_duration", &R::total_duration), field("total_spent", &R::total_spent),
                      field("last_seen", &R::last_seen));
  }
};

// Splits a member's payments into three kinds and repeats the names, so a purchase row can be
// shown without looking up the usage row.
struct MemberPurchaseRow {
  std::string member_id;
  std::string username;
  std::string display_name;
  std::int64_t topup_minor = 0;
  std::int64_t package_minor = 0;
  std::int64_t debt_payment_minor = 0;
  // Kept as a value of its own: changing one of the three parts above does not change it.
  std::int64_t total_minor = 0;

  bool operator==(MemberPurchaseRow const&) const = default;
  friend constexpr std::string_view record_name(MemberPurchaseRow const*) { return "MemberPurchaseRow"; }
  friend constexpr auto fields(MemberPurchaseRow const*) {
    using namespace veradazud_types::record;
    using R = MemberPurchaseRow;
    return field_list(field("member_id", &R::member_id), field("username", &R::username),
                      field("display_name", &R::display_name), field("topup_minor", &R::topup_minor),
                      field("package_minor", &R::package_minor), field("debt_payment_minor", &R::debt_payment_minor),
                      field("total_minor", &R::total_minor));
  }
};

struct MemberUsageStats {
  std::uint32_t total_members = 0;
  // Nothing here holds this at or below total_members, so a share worked out from the two needs a
  // guard for zero members.
  std::uint32_t active_members = 0;
  std::int64_t total_revenue = 0;
  std::int64_t total_duration = 0;
  std::uint32_t total_sessions = 0;
  // The position in the vector is the only sign of rank, as the rows carry no rank number. Code
  // that reorders it loses the ranking.
  std::vector<MemberUsageRow> top_members;
  std::vector<DailyDataPoint> daily_series;
  std::int64_t total_topup = 0;
  // Top-ups and packages have overall totals, but debt payments appear only in the purchaser rows.
  std::int64_t total_package = 0;
  std::vector<MemberPurchaseRow> top_purchasers;

  bool operator==(MemberUsageStats const&) const = default;
  friend constexpr std::string_view record_name(MemberUsageStats const*) { return "MemberUsageStats"; }
  friend constexpr auto fields(MemberUsageStats const*) {
    using namespace veradazud_types::record;
    using R = MemberUsageStats;
    return field_list(field("total_members", &R::total_members), field("active_members", &R::active_members),
                      field("total_revenue", &R::total_revenue), field("total_duration", &R::total_duration),
                      field("total_sessions", &R::total_sessions), field("top_members", &R::top_members),
                      field("daily_series", &R::daily_series), field("total_topup", &R::total_topup),
                      field("total_package", &R::total_package), field("top_purchasers", &R::top_purchasers));
  }
};

}  // namespace veradazud_types::types::insight
