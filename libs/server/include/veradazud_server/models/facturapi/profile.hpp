#pragma once
// The cafe's one Facturapi tax profile, kept as JSON text in the app setting
// "facturapi.profile".

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/integrations/facturapi.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::facturapi {

using veradazud_types::types::integrations::FacturapiProfile;

// The stored profile, validated and normalised; the whole default profile
// when the row is missing or cannot be read, its text does not parse, or it
// fails validation. Never fails.
FacturapiProfile load_profile(veradazud_db::DbConn& db);

// Validates the profile (its first error code is returned and nothing is
// written), stores it as compact JSON and returns what was stored.
[[nodiscard]] veradazud_types::Result<FacturapiProfile> save_profile(veradazud_db::DbConn& db,
                                                                     FacturapiProfile const& profile);

}  // namespace veradazud_server::models::facturapi
