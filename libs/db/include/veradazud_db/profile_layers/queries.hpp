#pragma once
// Whether a member's or cashier's profile-layer files are kept between
// visits (`profile_layer_prefs`, kept unless the owner turned it off).

#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::profile_layers::queries {

using veradazud_types::Result;

// `owner_kind` is "member" or "cashier".
[[nodiscard]] Result<bool> keeps_files(Connection& c, std::string_view owner_kind, std::string_view owner_id);
// Inserts or updates the owner's row; `updated_at` becomes now.
[[nodiscard]] Result<void> set_keeps_files(Connection& c, std::string_view owner_kind, std::string_view owner_id,
                                           bool keep);

}  // namespace veradazud_db::profile_layers::queries
