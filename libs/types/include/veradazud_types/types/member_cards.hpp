#pragma once
// Contactless login cards: the card as the window shows it, the count of cards
// by state, who holds a card, and the rules for card identifiers (UIDs). The
// system never writes to a card; it keeps only the UID the reader reports.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/general/member.hpp"

namespace veradazud_types::types::member_cards {

enum class MemberCardStatus : std::uint8_t { InStock, Assigned, Lost, Disabled };
constexpr std::string_view record_name(MemberCardStatus const*) { return "MemberCardStatus"; }
constexpr auto enum_names(MemberCardStatus const*) {
  using S = MemberCardStatus;
  return std::array{std::pair{S::InStock, std::string_view{"in_stock"}},
                    std::pair{S::Assigned, std::string_view{"assigned"}}, std::pair{S::Lost, std::string_view{"lost"}},
                    std::pair{S::Disabled, std::string_view{"disabled"}}};
}
// A stored status text, compared exactly; every other text is in stock.
MemberCardStatus from_str_or_default(std::string_view text);

// One card as the window shows it. Written only.
struct MemberCard {
  std::int64_t id = 0;
  std::string uid;
  std::optional<std::string> label;
  MemberCardStatus status = MemberCardStatus::InStock;
  std::optional<std::string> member_id;
  std::optional<std::string> member_name;
  std::optional<std::string> member_username;
  std::optional<std::string> staff_id;
  bool ever_staff = false;
  std::optional<std::string> staff_name;
  std::optional<std::string> staff_username;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> assigned_at;
  std::optional<std::int64_t> released_at;
  std::optional<std::int64_t> last_used_at;
  std::int64_t use_count = 0;

  bool operator==(MemberCard const&) const = default;
};
constexpr std::string_view record_name(MemberCard const*) { return "MemberCard"; }
constexpr auto fields(MemberCard const*) {
  using namespace veradazud_types::record;
  using R = MemberCard;
  return std::tuple{field("id", &R::id), field("uid", &R::uid), field("label", &R::label),
                    field("status", &R::status), field("member_id", &R::member_id),
                    field("member_name", &R::member_name), field("member_username", &R::member_username),
                    field("staff_id", &R::staff_id), field("ever_staff", &R::ever_staff),
                    field("staff_name", &R::staff_name), field("staff_username", &R::staff_username),
                    field("created_at", &R::created_at), field("assigned_at", &R::assigned_at),
                    field("released_at", &R::released_at), field("last_used_at", &R::last_used_at),
                    field("use_count", &R::use_count)};
}

// The number of cards in each state. Written only.
struct MemberCardStats {
  std::int64_t total = 0;
  std::int64_t in_stock = 0;
  std::int64_t assigned = 0;
  std::int64_t lost = 0;
  std::int64_t disabled = 0;

  bool operator==(MemberCardStats const&) const = default;
};
constexpr std::string_view record_name(MemberCardStats const*) { return "MemberCardStats"; }
constexpr auto fields(MemberCardStats const*) {
  using namespace veradazud_types::record;
  using R = MemberCardStats;
  return field_list(field("total", &R::total), field("in_stock", &R::in_stock), field("assigned", &R::assigned),
                    field("lost", &R::lost), field("disabled", &R::disabled));
}

// Who holds a card. Written only, as an object whose first key `kind` names
// the holder: {"kind":"member","member":{...}} or
// {"kind":"cashier","id":..,"username":..,"display_name":..}.
struct CardHolderLookup {
  struct MemberHolder {
    veradazud_types::types::general::Member member;
    bool operator==(MemberHolder const&) const = default;
  };
  struct CashierHolder {
    std::string id;
    std::string username;
    std::optional<std::string> display_name;
    bool operator==(CashierHolder const&) const = default;
  };
  std::variant<MemberHolder, CashierHolder> holder;

  bool operator==(CardHolderLookup const&) const = default;
};
void vz_json_encode(nlohmann::json& out, CardHolderLookup const& v);
void vz_json_encode(nlohmann::ordered_json& out, CardHolderLookup const& v);

// The UID with only its ASCII letters and digits kept, letters upper-cased.
std::string normalize_card_uid(std::string_view uid);
// True for 8 to 32 characters (Unicode scalar values).
bool is_plausible_card_uid(std::string_view uid);
// "..." and the last 4 characters for a text of more than 4 characters,
// "..." alone otherwise; the text is not normalised first.
std::string mask_card_uid_tail(std::string_view uid);

}  // namespace veradazud_types::types::member_cards
