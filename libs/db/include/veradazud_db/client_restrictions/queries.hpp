#pragma once
// Attempts to start a program that a station's restriction policy blocked:
// stored as the stations report them, read by the operator's view.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <tuple>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_db::client_restrictions {

struct BlockedAppAttemptRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  std::string client_mac;
  std::string pc_name;
  std::string member_name;
  std::string exe;
  std::string path;
  bool operator==(BlockedAppAttemptRow const&) const = default;
};
constexpr std::string_view record_name(BlockedAppAttemptRow const*) { return "BlockedAppAttemptRow"; }
constexpr auto fields(BlockedAppAttemptRow const*) {
  using veradazud_types::record::field;
  using R = BlockedAppAttemptRow;
  return std::tuple{field("id", &R::id),           field("created_at", &R::created_at),
                    field("client_mac", &R::client_mac), field("pc_name", &R::pc_name),
                    field("member_name", &R::member_name), field("exe", &R::exe),
                    field("path", &R::path)};
}

struct BlockedAttemptFilter {
  std::optional<std::string> mac;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::string> search;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
};

inline constexpr std::uint32_t BLOCKED_ATTEMPTS_MAX_LIMIT = 500;

namespace queries {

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

// Newest first (then highest id). `mac` and `search` are trimmed and a blank
// one is no filter; `mac` matches exactly, `search` is a literal substring of
// the executable or its path. The limit is held to 1..500.
[[nodiscard]] Result<std::vector<BlockedAppAttemptRow>> list_blocked_attempts(Connection& c,
                                                                             BlockedAttemptFilter const& f);
[[nodiscard]] Result<std::int64_t> count_blocked_attempts_since(Connection& c, std::int64_t since);

}  // namespace queries

}  // namespace veradazud_db::client_restrictions
