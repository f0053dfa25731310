#pragma once
// The age ratings of menu applications (table client_menu_app_age_ratings),
// as the age gate of the stations reads them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/age_restriction/rating.hpp"

namespace veradazud_db::client_menu::queries {

inline constexpr char INVALID_AGE_RATING[] = "invalidAgeRating";
inline constexpr char INVALID_PROCESS_EXE[] = "invalidProcessExe";

// The five levels a rating may take: 3, 7, 12, 16 and 18.
bool is_allowed_min_age(std::uint32_t age);

// Sets or clears one application's rating. No age deletes the rating (also
// when there is none; the executable is then not looked at). Another age
// than the five levels is "invalidAgeRating"; an executable that is given
// and not blank is stored in its normal form, or refused with
// "invalidProcessExe". Refusals write nothing. A blank or absent executable
// is stored as NULL, so a write without one clears one stored before.
[[nodiscard]] Result<void> set_app_age_rating(Connection& c, std::string_view app_id,
                                              std::optional<std::uint8_t> min_age,
                                              std::optional<std::string_view> process_exe);
// Rates the application only when it has no rating; true when a row went
// in. An age that is no level is nothing to do (false, no statement).
[[nodiscard]] Result<bool> set_app_age_rating_if_absent(Connection& c, std::string_view app_id,
                                                        std::uint8_t min_age);

// Every rating, in the order the table gives them.
[[nodiscard]] Result<std::vector<veradazud_types::types::age_restriction::MenuAppAgeRating>> list_app_age_ratings(
    Connection& c);

// The paths of the menu applications that have a rating (the applications
// the age gate may have to block), in no particular order.
[[nodiscard]] Result<std::vector<veradazud_types::types::age_restriction::RatedAppPaths>> rated_app_paths(
    Connection& c);

}  // namespace veradazud_db::client_menu::queries
