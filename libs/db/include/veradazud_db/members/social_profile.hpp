#pragma once
// A member's photo reference: the file itself lies in the members folder
// and never enters the database (so neither backups nor the copy sent to the
// cloud carry a member's face); the row keeps its asset id, media type and
// checksum. The callers read the previous id and write under one hold of the
// connection lock, and prune the previous file when no member uses it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::members::social_profile {

inline constexpr char MEMBER_NOT_FOUND[] = "memberNotFound";

// The member's photo asset id; none for no member or no photo.
[[nodiscard]] Result<std::optional<std::string>> member_photo_asset_id(Connection& c, std::string_view member_id);
// Sets the three columns; "memberNotFound" for an unknown member. The
// previous asset id when it differs from the new one, else none.
[[nodiscard]] Result<std::optional<std::string>> set_member_photo(Connection& c, std::string_view member_id,
                                                                  std::string_view asset_id, std::string_view mime,
                                                                  std::string_view checksum);
// Clears the three columns; the previous asset id, or none (also for an
// unknown member, which changes nothing).
[[nodiscard]] Result<std::optional<std::string>> clear_member_photo(Connection& c, std::string_view member_id);
// Member id → photo asset id of every member with a non-empty asset id.
[[nodiscard]] Result<std::map<std::string, std::string>> member_photo_refs(Connection& c);

}  // namespace veradazud_db::members::social_profile
