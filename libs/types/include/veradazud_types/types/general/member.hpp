#pragma once
// A member account as the server passes it around: 19 fields in a fixed
// order, which is the order of the JSON keys and of the client link's form.
// The record never holds the password hash or the member's identity data;
// those stay in the members table.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general {

inline constexpr std::string_view DEFAULT_MEMBER_GENDER = "unknown";

// The gender a member gets when none is given: "unknown".
std::string default_member_gender();

struct Member {
  std::optional<std::string> id;
  std::string username;
  // Input only: every member the server produces carries the empty text.
  std::string plain_password;
  std::string display_name;
  std::string email;
  std::optional<std::string> avatar_url;
  std::string mobile;
  bool active = true;
  std::string tier;
  std::string memo;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  bool can_login = true;
  std::uint32_t max_connection = 1;
  std::optional<std::string> cashier_id;
  std::optional<std::int64_t> last_seen;
  std::string gender = std::string(DEFAULT_MEMBER_GENDER);
  std::int64_t member_discount_bps = 0;
  std::optional<std::string> manual_tier_code;

  bool operator==(Member const&) const = default;
};

constexpr std::string_view record_name(Member const*) { return "Member"; }
constexpr auto fields(Member const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  return std::tuple{field("id", &Member::id),
                    field("username", &Member::username),
                    field("plain_password", &Member::plain_password, record::DEBUG_SECRET),
                    field("display_name", &Member::display_name),
                    field("email", &Member::email),
                    // May be left off a short positional form.
                    field("avatar_url", &Member::avatar_url, DEFAULT_IF_MISSING),
                    field("mobile", &Member::mobile),
                    field("active", &Member::active),
                    field("tier", &Member::tier),
                    field("memo", &Member::memo),
                    field("created_at", &Member::created_at),
                    field("updated_at", &Member::updated_at),
                    field("can_login", &Member::can_login),
                    field("max_connection", &Member::max_connection),
                    field("cashier_id", &Member::cashier_id),
                    field("last_seen", &Member::last_seen),
                    field("gender", &Member::gender, DEFAULT_IF_MISSING),
                    field("member_discount_bps", &Member::member_discount_bps, DEFAULT_IF_MISSING),
                    field("manual_tier_code", &Member::manual_tier_code, DEFAULT_IF_MISSING)};
}

// Which tariff bills a member; the text is both the stored and the JSON form.
enum class MemberPricingMode { Standard, Member, Free, Custom };

constexpr auto enum_names(MemberPricingMode const*) {
  return std::array{std::pair{MemberPricingMode::Standard, std::string_view{"standard"}},
                    std::pair{MemberPricingMode::Member, std::string_view{"member"}},
                    std::pair{MemberPricingMode::Free, std::string_view{"free"}},
                    std::pair{MemberPricingMode::Custom, std::string_view{"custom"}}};
}

// The mode a stored text stands for: NULL and every text but "standard",
// "free" and "custom" (after trimming white space) give Member.
MemberPricingMode member_pricing_mode_from_stored(std::optional<std::string_view> stored);

// One page of the member list.
struct MemberListResponse {
  std::vector<Member> items;
  std::uint64_t total = 0;
};
constexpr std::string_view record_name(MemberListResponse const*) { return "MemberListResponse"; }
constexpr auto fields(MemberListResponse const*) {
  using record::field;
  return std::tuple{field("items", &MemberListResponse::items), field("total", &MemberListResponse::total)};
}

// JSON text of a member: 19 keys in field order, absent optionals as null.
std::string member_to_json_text(Member const& m);
// Reads a member from JSON text (object or positional array); a key of the
// record given twice fails with "duplicate field `key`".
[[nodiscard]] Result<Member> member_from_json_text(std::string_view text);

}  // namespace veradazud_types::types::general
