#pragma once
// Stretches of station and console use, and how their minutes and seconds
// fall into any time range. A session's use is cut into windows; the use
// carried from its earlier windows makes minute boundaries run on across
// them, so a session's n-th minute falls where its cumulative use crosses
// n × 60 seconds. Every share is the difference of one running integer
// total, so the parts of adjacent ranges add up exactly to their union.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace veradazud_types::types::client_server {
struct SessionInfo;
}

namespace veradazud_server::models::telemetry {

struct UsageWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;  // always after start
  std::int64_t used_seconds = 0;
  std::int64_t carried_seconds = 0;

  // Of the window's use, the whole minutes and the seconds in [from, to).
  std::int64_t allocated_minutes(std::int64_t from, std::int64_t to) const;
  std::int64_t allocated_seconds(std::int64_t from, std::int64_t to) const;
  bool operator==(UsageWindow const&) const = default;
};

// A running station session's windows from its start `a` to `now` (b), from
// its snapshot, the status of its row and its segments (start, open end).
std::vector<UsageWindow> runtime_usage_windows(veradazud_types::types::client_server::SessionInfo const& info,
                                               std::string_view status, std::int64_t a, std::int64_t b,
                                               std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> const&
                                                   segments);

// A finished console session's windows from its play intervals, when the
// intervals clipped to the session add up exactly to its used time (at most
// its length); otherwise none.
std::optional<std::vector<UsageWindow>> exact_console_usage_windows(
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals, std::int64_t start, std::int64_t end,
    std::int64_t used_seconds);

// A running console session's windows: its segments sorted and clipped one
// after the other to [session start, now].
std::vector<UsageWindow> running_console_windows(std::vector<std::pair<std::int64_t, std::int64_t>> segments,
                                                 std::int64_t session_start, std::int64_t now);

}  // namespace veradazud_server::models::telemetry
