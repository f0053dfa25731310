#pragma once
// The member report of a period, computed from sessions, the ledger and the
// membership purchases. Only reads; the caller holds the connection for the
// whole call, so no write falls between its statements.

#include <cstdint>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/member_stats.hpp"

namespace veradazud_db::members::queries {

// The period comes from the filter's `date_key` (or "custom" with `from` and
// `to`), both bounds included; `member_id` narrows every figure but the
// member counts. Sums of the purchase categories saturate.
[[nodiscard]] Result<veradazud_types::types::insight::MemberUsageStats> get_member_usage_stats(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint8_t week_start,
    std::uint8_t day_start_hour);

}  // namespace veradazud_db::members::queries
