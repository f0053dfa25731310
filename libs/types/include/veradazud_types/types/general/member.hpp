#pragma once
// A member account as the server passes it around: to the management UI as
// JSON and to client PCs inside the login and session records, in the client
// link's binary form (its 19 fields in order, nothing else).
//
// JSON: every key written, absent optionals as null. Read from an object
// (missing optionals absent, `gender` "unknown", `member_discount_bps` 0) or
// from an array of 16 to 19 values (`avatar_url`, `gender`,
// `member_discount_bps` and `manual_tier_code` may be missing there).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

using namespace std::string_view_literals;

// `plain_password` is input only: a new password in clear text when a member
// is created or edited; every member the server produces carries it empty.
struct Member {
  std::optional<std::string> id;
  std::string username;
  std::string plain_password;
  std::string display_name;
  std::string email;
  std::optional<std::string> avatar_url;
  std::string mobile;
  bool active = false;
  std::string tier;
  std::string memo;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  bool can_login = false;
  std::uint32_t max_connection = 0;
  std::optional<std::string> cashier_id;
  std::optional<std::int64_t> last_seen;
  std::string gender = "unknown";
  std::int64_t member_discount_bps = 0;
  std::optional<std::string> manual_tier_code;

  bool operator==(Member const&) const = default;
  friend constexpr std::string_view record_name(Member const*) { return "Member"; }
  friend constexpr auto fields(Member const*) {
    using namespace veradazud_types::record;
    using R = Member;
    return field_list(field("id", &R::id),
                      field("username", &R::username),
                      field("plain_password", &R::plain_password, DEBUG_SECRET),
                      field("display_name", &R::display_name),
                      field("email", &R::email),
                      field("avatar_url", &R::avatar_url, DEFAULT_IF_MISSING),
                      field("mobile", &R::mobile),
                      field("active", &R::active),
                      field("tier", &R::tier),
                      field("memo", &R::memo),
                      field("created_at", &R::created_at),
                      field("updated_at", &R::updated_at),
                      field("can_login", &R::can_login),
                      field("max_connection", &R::max_connection),
                      field("cashier_id", &R::cashier_id),
                      field("last_seen", &R::last_seen),
                      field("gender", &R::gender, DEFAULT_IF_MISSING),
                      field("member_discount_bps", &R::member_discount_bps, DEFAULT_IF_MISSING),
                      field("manual_tier_code", &R::manual_tier_code, DEFAULT_IF_MISSING));
  }
};

}  // namespace veradazud_types::types::general
