#pragma once
// The age ratings of menu applications (table client_menu_app_age_ratings),
// as the age gate of the stations reads them.

#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/age_restriction/rating.hpp"

namespace veradazud_db::client_menu::queries {

// Every rating, in the order the table gives them.
[[nodiscard]] Result<std::vector<veradazud_types::types::age_restriction::MenuAppAgeRating>> list_app_age_ratings(
    Connection& c);

// The paths of the menu applications that have a rating (the applications
// the age gate may have to block), in no particular order.
[[nodiscard]] Result<std::vector<veradazud_types::types::age_restriction::RatedAppPaths>> rated_app_paths(
    Connection& c);

}  // namespace veradazud_db::client_menu::queries
