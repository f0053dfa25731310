#pragma once
// Card payments captured at a terminal whose sale could not be booked nor the
// payment cancelled: they wait, per station, for a person to reconcile them.
// A row without cleared_at is an open lock on its station's card captures.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/integrations/checkbox.hpp"

namespace veradazud_db::integrations::queries {

using veradazud_types::Result;
using veradazud_types::types::integrations::UnreconciledSettlement;

// Records an open lock; the new row's id.
[[nodiscard]] Result<std::int64_t> open_unreconciled_settlement(Connection& c, std::string_view reference,
                                                                std::string_view mac, std::int64_t amount_minor,
                                                                std::optional<std::string_view> receipt_no,
                                                                std::string_view error_code, std::int64_t created_at);

// Clears one open row: 1, or 0 when there is no such row or it was cleared
// already (its first clear's who and note stay).
[[nodiscard]] Result<std::int64_t> clear_unreconciled_settlement(Connection& c, std::int64_t id,
                                                                 std::optional<std::string_view> cleared_by,
                                                                 std::optional<std::string_view> note,
                                                                 std::int64_t cleared_at);

// Whether the station has an unreconciled card settlement not yet cleared.
[[nodiscard]] Result<bool> has_open_unreconciled_settlement(Connection& c, std::string_view mac);

// The open rows, newest first; one unreadable row fails the list.
[[nodiscard]] Result<std::vector<UnreconciledSettlement>> list_open_unreconciled_settlements(Connection& c);

// One row, its ten columns read by name.
[[nodiscard]] Result<UnreconciledSettlement> map_unreconciled_settlement_row(Stmt const& s);

}  // namespace veradazud_db::integrations::queries
