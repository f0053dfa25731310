#pragma once
// Visits the web filter of a station blocked.

#include <cstdint>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::web_filter::queries {

using veradazud_types::Result;

// Inserts one blocked visit; the new row id.
[[nodiscard]] Result<std::int64_t> insert_block(Connection& c, std::int64_t created_at, std::string_view client_mac,
                                                std::string_view pc_name, std::string_view domain,
                                                std::string_view reason, std::string_view via);

}  // namespace veradazud_db::web_filter::queries
