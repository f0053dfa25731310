#pragma once
// The floors of the floor plan: listed by position, added at the end,
// renamed, reordered and deleted (their stations and consoles keep no floor).
// Every call runs under the caller's database lock; errors are the
// database's text unless a code is named.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/station_directory.hpp"

namespace veradazud_db::floors::queries {

using veradazud_types::types::general::Floor;

inline constexpr char FLOOR_NOT_FOUND[] = "floorNotFound";
inline constexpr char FLOOR_NAME_REQUIRED[] = "floorNameRequired";

// The name trimmed of white space; "floorNameRequired" when nothing is left.
[[nodiscard]] Result<std::string> normalize_name(std::string_view name);
[[nodiscard]] Result<std::vector<Floor>> list_floors(Connection& c);
[[nodiscard]] Result<Floor> add_floor(Connection& c, std::string_view name);
[[nodiscard]] Result<void> rename_floor(Connection& c, std::int32_t id, std::string_view name);
// Positions 0, 1, ... in the listed order, all or none; unknown ids are skipped.
[[nodiscard]] Result<void> reorder_floors(Connection& c, std::vector<std::int32_t> const& ids);
[[nodiscard]] Result<void> delete_floor(Connection& c, std::int32_t id);

}  // namespace veradazud_db::floors::queries
