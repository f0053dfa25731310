#pragma once
// The journal of pushed telemetry periods: one row per daily or monthly
// period holding its latest outcome; only ok = 1 counts as pushed, so a
// failure is retried on a later cycle and a success is not sent again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::telemetry::queries {

using veradazud_types::Result;

// Replaces the period's row with this outcome, stamped now.
[[nodiscard]] Result<void> record_push(Connection& c, std::string_view period_type, std::string_view metric_date,
                                       bool ok, std::optional<std::string_view> error);

[[nodiscard]] Result<bool> is_period_pushed(Connection& c, std::string_view period_type, std::string_view metric_date);

// The days of the list with no successful daily push, in the list's order,
// repeats kept. A read that fails part way counts the days read so far as
// pushed and the rest as due.
[[nodiscard]] Result<std::vector<std::string>> list_unpushed_dailies(Connection& c,
                                                                     std::span<std::string const> days);

// When the latest successful push was recorded; none without one.
[[nodiscard]] Result<std::optional<std::int64_t>> get_last_successful_push(Connection& c);

}  // namespace veradazud_db::telemetry::queries
