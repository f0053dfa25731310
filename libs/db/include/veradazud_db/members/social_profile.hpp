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
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/server_ui/member_profile.hpp"

namespace veradazud_db::members::social_profile {

inline constexpr char MEMBER_NOT_FOUND[] = "memberNotFound";
inline constexpr char SOCIAL_LINK_URL_TOO_LONG[] = "socialLinkUrlTooLong";
inline constexpr char SOCIAL_LINK_URL_INVALID[] = "socialLinkUrlInvalid";
inline constexpr char SOCIAL_LINK_TOO_MANY[] = "socialLinkTooMany";
inline constexpr std::size_t SOCIAL_LINK_URL_MAX_BYTES = 500;
inline constexpr std::size_t SOCIAL_LINKS_MAX = 12;

using veradazud_types::types::server_ui::MemberSocialLink;
using veradazud_types::types::server_ui::MemberSocialProfile;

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


// The photo reference, links and mobile-app state of the member; none when
// no member has the id. The link token itself is only tested for being set.
[[nodiscard]] Result<std::optional<MemberSocialProfile>> get_member_social_profile(Connection& c,
                                                                                   std::string_view member_id);
// The stored links; no text, a blank one or anything but a JSON array of
// link objects gives an empty list.
std::vector<MemberSocialLink> parse_social_links(std::optional<std::string_view> stored);
// Normalises the links (platform trimmed and lower-cased, "website" when
// empty; URL trimmed, dropped when empty, "https://" put before a URL without
// a scheme) and stores them, NULL for none; the first faulty link refuses
// the whole list and nothing is written. Answers the list as stored.
[[nodiscard]] Result<std::vector<MemberSocialLink>> set_member_social_links(Connection& c, std::string_view member_id,
                                                                            std::vector<MemberSocialLink> const& links);
// Sets or lifts the bar on the member's mobile-app actions.
[[nodiscard]] Result<void> set_member_mobile_login_blocked(Connection& c, std::string_view member_id, bool blocked);
// Whether the bar is set; false for an unknown member or a failed read.
bool member_mobile_login_blocked(Connection& c, std::string_view member_id);
// Drops the member's link token and answers the former one (an empty token
// counts as a link); none, with nothing written, when there was none.
[[nodiscard]] Result<std::optional<std::string>> clear_member_cloud_link_token(Connection& c,
                                                                               std::string_view member_id);

}  // namespace veradazud_db::members::social_profile
