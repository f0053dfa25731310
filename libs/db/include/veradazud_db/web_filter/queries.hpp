#pragma once
// Visits the web filter of a station blocked.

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

// Inserts one blocked visit; the new row id.
[[nodiscard]] Result<std::int64_t> insert_block(Connection& c, std::int64_t created_at, std::string_view client_mac,
                                                std::string_view pc_name, std::string_view domain,
                                                std::string_view reason, std::string_view via);

// Stored blocks newest first (by time, then id), of one station when `mac`
// is given.
[[nodiscard]] Result<std::vector<veradazud_types::types::web_filter::WebFilterBlockRow>> list_blocks(
    Connection& c, std::optional<std::string_view> mac, std::uint32_t limit, std::uint32_t offset);

// Blocks stored at or after `since` (Unix seconds).
[[nodiscard]] Result<std::int64_t> count_since(Connection& c, std::int64_t since);

// The same blocks counted by reason, largest count first.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> count_by_reason_since(Connection& c,
                                                                                              std::int64_t since);

}  // namespace veradazud_db::web_filter::queries
