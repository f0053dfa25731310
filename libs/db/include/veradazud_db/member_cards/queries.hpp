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
inline constexpr char CARD_ALREADY_IN_STOCK[] = "cardAlreadyInStock";
inline constexpr char CARD_STATUS_INVALID[] = "cardStatusInvalid";
inline constexpr char CARD_WAS_IN_CIRCULATION[] = "cardWasInCirculation";
// The most cards one list returns.
inline constexpr std::int64_t CARD_LIST_LIMIT = 500;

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
[[nodiscard]] Result<std::optional<MemberCard>> get_by_id(Connection& c, std::int64_t id);
// Newest issue first, then highest id. A card back in stock has no holder
// and is not listed.
[[nodiscard]] Result<std::vector<MemberCard>> cards_for_member(Connection& c, std::string const& member_id);
// At most CARD_LIST_LIMIT cards, newest first. The search (trimmed; blanks
// search nothing) matches label, holder names and usernames, and the number;
// without `may_see_staff_numbers` the number of a card that was ever a staff
// card is not searched, so that its number cannot be probed. "%", "_" and
// "\" in the search match themselves.
[[nodiscard]] Result<std::vector<MemberCard>> list(Connection& c, std::optional<std::string> const& status,
                                                   std::optional<std::string> const& search,
                                                   bool may_see_staff_numbers);
struct CardStats {
  std::int64_t total = 0;
  std::int64_t in_stock = 0;
  std::int64_t assigned = 0;
  std::int64_t lost = 0;
  std::int64_t disabled = 0;
};
[[nodiscard]] Result<CardStats> stats(Connection& c);
// A new card in stock; a number already in the table (any letter case) is
// refused by its card's state and left as it is.
[[nodiscard]] Result<MemberCard> add_to_stock(Connection& c, std::string const& uid,
                                              std::optional<std::string> const& label,
                                              std::optional<std::string> const& acting_cashier_id);
// Gives the card to the member from stock (or from an assigned row whose
// holder was removed); with allow_unknown a number not in the table enters
// stock first. A card already the member's is returned unchanged.
[[nodiscard]] Result<MemberCard> assign_to_member(Connection& c, std::string const& uid, std::string const& member_id,
                                                  bool allow_unknown,
                                                  std::optional<std::string> const& acting_cashier_id);
// Why an assignment of the number changed nothing.
[[nodiscard]] std::string assign_failure_key(Connection& c, std::string const& uid);
// Back to stock without a holder; lost and disabled cards are refused.
[[nodiscard]] Result<MemberCard> release(Connection& c, std::int64_t id);
// "in_stock" releases without the state check, "lost" and "disabled" keep the
// holder; "assigned" (or any other text) is "cardStatusInvalid".
[[nodiscard]] Result<MemberCard> set_status(Connection& c, std::int64_t id, std::string const& status);
// No check that the card exists.
[[nodiscard]] Result<void> update_label(Connection& c, std::int64_t id, std::optional<std::string> const& label);
// Only a card never assigned and never used goes; others are
// "cardWasInCirculation".
[[nodiscard]] Result<void> delete_card(Connection& c, std::int64_t id);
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
