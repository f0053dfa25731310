#pragma once
// How long the cafe's sessions last: the average length of the closed
// sessions of the last seven days, and the number and average length of the
// sessions that ended in a window. PC and console sessions alike; only
// sessions with a positive length count. Only reads.

#include <cstdint>
#include <optional>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_db::sessions::queries {

// Whole minutes, rounded half away from zero; none without a session of
// the last seven days or when the average rounds to 0.
[[nodiscard]] veradazud_types::Result<std::optional<std::int64_t>> get_average_session_minutes(Connection& c);

struct CompletedSessionSummary {
  std::uint32_t count = 0;
  std::optional<std::int64_t> avg_seconds;  // none without a session
  bool operator==(CompletedSessionSummary const&) const = default;
};
// The sessions whose end lies in [from, to].
[[nodiscard]] veradazud_types::Result<CompletedSessionSummary> get_completed_session_summary(Connection& c,
                                                                                           std::int64_t from,
                                                                                           std::int64_t to);

}  // namespace veradazud_db::sessions::queries
