#pragma once
// The token that links a member to a member account of the vendor's cloud,
// and the two lookups between a member and the station of the member's
// running session. The token is never logged or shown by these operations.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::members::queries {

inline constexpr std::string_view ALREADY_LINKED = "alreadyLinked";

// None for a NULL token or an unknown member; an empty token is returned as
// it is.
[[nodiscard]] Result<std::optional<std::string>> member_cloud_link_token(Connection& c, std::string_view member_id);
// Every linked member (token neither NULL nor empty): id to token.
[[nodiscard]] Result<std::unordered_map<std::string, std::string>> member_cloud_link_tokens(Connection& c);
// Links the member when it has no token yet; "alreadyLinked" when it has one
// or no member has the id. A token is never replaced.
[[nodiscard]] Result<void> set_member_cloud_link_token(Connection& c, std::string_view member_id,
                                                       std::string_view token);
// The active member with this token; none otherwise or on error.
std::optional<std::string> member_id_by_cloud_link_token(Connection& c, std::string_view token);
// The member of the most recently started running session at the station.
std::optional<std::string> member_active_id_by_mac(Connection& c, std::string_view mac);
// The station of the member's most recently started running session.
std::optional<std::string> member_active_session_mac(Connection& c, std::string_view member_id);

}  // namespace veradazud_db::members::queries
