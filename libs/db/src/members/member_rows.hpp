#pragma once
// The one mapping of a `members` row to a Member, shared by every read of the
// member store, and the column list those reads select.

#include <nlohmann/json.hpp>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/queries.hpp"

namespace veradazud_db::members::queries::detail {

// The columns every member read selects first, in this order (the mapping
// reads them by place).
inline constexpr std::string_view MEMBER_COLUMNS =
    "id, username, display_name, email, avatar_url, mobile, tier, gender, memo, active, created_at, updated_at, "
    "can_login, cashier_id, max_connection, last_seen, COALESCE(member_discount_bps,0) AS member_discount_bps, "
    "manual_tier_code";

// Compact JSON of a cloud-sync notice, its keys in byte order (nlohmann's
// default object); texts that are not valid UTF-8 are written with
// replacement characters rather than failing the notice.
std::string sync_payload(nlohmann::json const& j);

inline std::optional<std::string_view> view_of(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Fails with the database-style message of the first column that does not
// fit (a NULL username or display name, a text where a number belongs).
Result<Member> map_member_row(Stmt const& s);

}  // namespace veradazud_db::members::queries::detail
