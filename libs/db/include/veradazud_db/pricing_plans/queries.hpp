#pragma once
// The order of the pricing plans and their removal from use. A removed plan
// keeps its row (deleted 1, active 0) and can no longer be reordered. Every
// call runs under the caller's database lock; errors are the database's text.

#include <cstdint>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::pricing_plans::queries {

// Positions 0, 1, ... in the listed order (an id given twice ends at its last
// place), all or none; unknown and removed plans are skipped.
[[nodiscard]] Result<void> reorder(Connection& c, std::vector<std::string> const& ids);
// Removes the plan from use; the rows changed (0 for an unknown id).
[[nodiscard]] Result<std::int64_t> soft_delete(Connection& c, std::string const& id);

}  // namespace veradazud_db::pricing_plans::queries
