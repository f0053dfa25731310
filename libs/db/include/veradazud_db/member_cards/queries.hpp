#pragma once
// The card table as the staff side uses it: cards issued to cashiers, the
// look-up of a card presented at the staff sign-in, and its use count. The
// same table holds the members' cards; a card has one holder at most.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::member_cards::queries {

inline constexpr char CARD_NOT_FOUND[] = "cardNotFound";
inline constexpr char CARD_NOT_IN_STOCK[] = "cardNotInStock";
inline constexpr char CARD_ALREADY_ASSIGNED[] = "cardAlreadyAssigned";
inline constexpr char CARD_REPORTED_LOST[] = "cardReportedLost";
inline constexpr char CARD_DISABLED[] = "cardDisabled";

struct MemberCard {
  std::int64_t id = 0;
  std::string uid;
  std::optional<std::string> label;
  std::string status;  // "in_stock", "assigned", "lost", "disabled"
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
};

// Only ASCII letters and digits, letters upper-cased.
std::string normalize_card_uid(std::string_view uid);
// 8 to 32 characters.
bool is_plausible_card_uid(std::string_view uid);
// "..." and the last four characters; "..." alone for four or fewer.
std::string mask_card_uid_tail(std::string_view uid);

[[nodiscard]] Result<std::optional<MemberCard>> get_by_uid(Connection& c, std::string const& uid);
// Newest issue first, then highest id.
[[nodiscard]] Result<std::vector<MemberCard>> cards_for_cashier(Connection& c, std::string const& cashier_id);
// Issues the card to the cashier from stock (or, with allow_unknown, a
// number not yet in the table); a card already issued to that cashier is
// returned unchanged. Refusals name the card's state.
[[nodiscard]] Result<MemberCard> assign_to_cashier(Connection& c, std::string const& uid,
                                                   std::string const& cashier_id, bool allow_unknown,
                                                   std::optional<std::string> const& acting_cashier_id);

enum class LoginLookupKind { Member, Staff, NotAssigned, Revoked, Unknown };
struct LoginLookup {
  LoginLookupKind kind = LoginLookupKind::Unknown;
  std::string holder_id;  // the member or cashier id
};
[[nodiscard]] Result<LoginLookup> lookup_for_login(Connection& c, std::string const& uid);
[[nodiscard]] Result<bool> mark_used(Connection& c, std::string const& uid);

}  // namespace veradazud_db::member_cards::queries
