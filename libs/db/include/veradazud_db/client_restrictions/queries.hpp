#pragma once
// Attempts to start a program that a station's restriction policy blocked.

#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::client_restrictions::queries {

using veradazud_types::Result;

inline constexpr std::int64_t BLOCKED_ATTEMPT_RETENTION_SECS = 15552000;  // 180 days

// Stores one attempt and returns its row id. At most once an hour (one caller
// claims the turn) rows older than 180 days before this one are removed; a
// failure of that removal is ignored.
[[nodiscard]] Result<std::int64_t> insert_blocked_attempt(Connection& c, std::int64_t created_at,
                                                          std::string_view client_mac, std::string_view pc_name,
                                                          std::optional<std::string_view> member_id,
                                                          std::string_view member_name,
                                                          std::optional<std::string_view> session_id,
                                                          std::string_view exe, std::string_view path);

[[nodiscard]] Result<void> prune_blocked_attempts_older_than(Connection& c, std::int64_t cutoff);

}  // namespace veradazud_db::client_restrictions::queries
