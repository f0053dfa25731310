#pragma once
// The order of the pricing plans and their removal from use. A removed plan
// keeps its row (deleted 1, active 0) and can no longer be reordered. Every
// call runs under the caller's database lock; errors are the database's text.

#include <cstdint>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/pricing_plan.hpp"

namespace veradazud_db::pricing_plans::queries {

// Positions 0, 1, ... in the listed order (an id given twice ends at its last
// place), all or none; unknown and removed plans are skipped.
[[nodiscard]] Result<void> reorder(Connection& c, std::vector<std::string> const& ids);
// Removes the plan from use; the rows changed (0 for an unknown id).
[[nodiscard]] Result<std::int64_t> soft_delete(Connection& c, std::string const& id);

using veradazud_types::types::general::PricingPlan;

// A new plan with a fresh id, its name trimmed; answers the id.
[[nodiscard]] Result<std::string> insert(Connection& c, PricingPlan const& plan,
                                         std::optional<std::string> const& cashier_id);
// Name (trimmed), duration, price, position and active flag of the plan with
// that id unless it was removed; the rows changed (0 or 1).
[[nodiscard]] Result<std::int64_t> update(Connection& c, PricingPlan const& plan);
// Plans not removed, by position then name; only the active ones, or all.
[[nodiscard]] Result<std::vector<PricingPlan>> list_active(Connection& c);
[[nodiscard]] Result<std::vector<PricingPlan>> list_all(Connection& c);

}  // namespace veradazud_db::pricing_plans::queries
