#pragma once
// Visits the web filter of a station blocked (table web_filter_blocks). The
// table keeps itself to 30 days: an insert prunes, at most once per hour of
// block time, every row more than 30 days older than the new one.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/web_filter/records.hpp"

namespace veradazud_db::web_filter::queries {

using veradazud_types::Result;

inline constexpr std::int64_t PRUNE_EVERY_SECS = 3600;
inline constexpr std::int64_t KEEP_SECS = 30 * 86400;
// The `created_at` of the insert that last pruned; 0 when the process
// starts, so that its first insert prunes. Never stored.
extern std::atomic<std::int64_t> LAST_PRUNE_AT;

// Inserts one blocked visit; the new row id. When the block's time is an
// hour or more past LAST_PRUNE_AT, the one insert that moves the marker
// prunes rows older than 30 days before it; the prune's outcome never
// changes the insert's.
[[nodiscard]] Result<std::int64_t> insert_block(Connection& c, std::int64_t created_at, std::string_view client_mac,
                                                std::string_view pc_name, std::string_view domain,
                                                std::string_view reason, std::string_view via);

// Deletes the blocks stored before `cutoff`; how many went.
[[nodiscard]] Result<std::int64_t> prune_older_than(Connection& c, std::int64_t cutoff);

// Stored blocks newest first (by time, then id), of one station when `mac`
// is given and not blank (compared trimmed, exactly). The limit is held to
// 1..500.
[[nodiscard]] Result<std::vector<veradazud_types::types::web_filter::WebFilterBlockRow>> list_blocks(
    Connection& c, std::optional<std::string_view> mac, std::uint32_t limit, std::uint32_t offset);

// The same with a time range (both ends inclusive) and a search of the
// domain: the trimmed text anywhere in it, without regard to case, "%" and
// "_" matching only themselves; a blank search finds all.
struct BlockFilter {
  std::optional<std::string_view> mac;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::string_view> search;
  std::uint32_t limit = 100;
  std::uint32_t offset = 0;
};
[[nodiscard]] Result<std::vector<veradazud_types::types::web_filter::WebFilterBlockRow>> list_blocks_filtered(
    Connection& c, BlockFilter const& filter);

// The reason of the domain's newest block (domain compared as given), or
// none without a block.
[[nodiscard]] Result<std::optional<std::string>> latest_reason(Connection& c, std::string_view domain);

// Blocks stored at or after `since` (Unix seconds).
[[nodiscard]] Result<std::int64_t> count_since(Connection& c, std::int64_t since);

// The same blocks counted by reason, largest count first.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> count_by_reason_since(Connection& c,
                                                                                              std::int64_t since);

}  // namespace veradazud_db::web_filter::queries
