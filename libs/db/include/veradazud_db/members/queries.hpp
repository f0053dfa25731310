#pragma once
// The member accounts: the one mapping of a `members` row to a Member, the
// password hash, the credential checks and small lookups, create, update and
// delete with their cloud-sync notices, the single-field setters and the
// member list with its count.
//
// Every function runs on the connection whose lock the caller holds; only
// the multi-row operations (delete, and the add and update that carry
// identity extras) open a transaction of their own. Errors are the codes
// below or the database's own message.

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/member.hpp"
#include "veradazud_types/types/general/member_list.hpp"
#include "veradazud_types/types/general/membership_options.hpp"

namespace veradazud_db::members::queries {

using veradazud_types::types::general::Member;
using veradazud_types::types::general::MemberListFilter;
using veradazud_types::types::general::MemberListResponse;
using veradazud_types::types::general::MemberPricingMode;
using veradazud_types::types::general::MemberSort;

inline constexpr std::string_view MEMBER_NOT_FOUND = "memberNotFound";
inline constexpr std::string_view PASSWORD_HASH_FAILED = "passwordHashFailed";
inline constexpr std::string_view MEMBER_ID_REQUIRED = "memberIdRequired";
inline constexpr std::string_view USERNAME_REQUIRED = "usernameRequired";
inline constexpr std::string_view USERNAME_TAKEN = "usernameTaken";
inline constexpr std::string_view USERNAME_UNCHANGED = "usernameUnchanged";
inline constexpr std::string_view PHONE_REQUIRED = "phoneRequired";
inline constexpr std::string_view PHONE_ALREADY_LINKED = "phoneAlreadyLinked";
inline constexpr std::string_view INVALID_DATE_OF_BIRTH = "invalidDateOfBirth";

inline constexpr std::int64_t MAX_MEMBER_DISCOUNT_BPS = 10000;

// ---- row, normalisers, password hash ----------------------------------------

// "male" or "female" (trimmed, any letter case); everything else "unknown".
std::string normalize_gender(std::string_view gender);
// None for no value or blanks; otherwise the trimmed "%Y-%m-%d" date from
// 1900-01-01 up to today's local date, else "invalidDateOfBirth".
[[nodiscard]] Result<std::optional<std::string>> normalize_date_of_birth(std::optional<std::string_view> text);
// The member discount held to 0..10000.
std::int64_t clamp_discount_bps(std::int64_t bps);
// The Argon2id PHC string of the password exactly as given (the staff
// accounts' hash, same costs); empty text when hashing failed.
std::string hash_password(std::string_view password);
// The hash of a random password nobody learns: the account exists but no
// password opens it until one is set. Empty text when hashing failed.
std::string unusable_password_hash();

// What all members hold: wallet lots and time lots whatever their status,
// and the members' debt balances above 0 (a member in credit lowers nothing).
[[nodiscard]] Result<veradazud_types::types::general::MemberBalanceTotals> sum_member_balance_totals(Connection& c);

// The member with this id; "memberNotFound" for every failure.
[[nodiscard]] Result<Member> get_member_by_id(Connection& c, std::string_view id);

// ---- credentials and lookups ---------------------------------------------------

// The active member whose username (any letter case) and password match;
// none for every failure. A password with white space at its ends is also
// tried trimmed.
std::optional<Member> member_login(Connection& c, std::string_view username, std::string_view password);
// The two halves of member_login, for a caller that verifies the password
// away from the connection: the active member with that username and its
// stored hash, then the check of a password against that hash (also tried
// trimmed).
std::optional<std::pair<Member, std::string>> member_login_candidate(Connection& c, std::string_view username);
bool member_password_matches(std::string const& phc, std::string_view password);
[[nodiscard]] Result<void> update_last_seen(Connection& c, std::string_view member_id);
[[nodiscard]] Result<bool> verify_member_password(Connection& c, std::string_view member_id,
                                                  std::string_view password);
[[nodiscard]] Result<bool> member_has_password(Connection& c, std::string_view member_id);
[[nodiscard]] Result<std::optional<bool>> get_member_active_by_id(Connection& c, std::string_view member_id);
[[nodiscard]] Result<std::optional<bool>> get_member_active_by_username(Connection& c, std::string_view username);
// "memberNotFound" for every failure.
[[nodiscard]] Result<std::string> get_member_userid(Connection& c, std::string_view username);
[[nodiscard]] Result<bool> username_exists(Connection& c, std::string_view username);
// A database error reads as false.
bool member_username_exists(Connection& c, std::string_view username);
// Only an active member whose e-mail is not self-declared; none on error.
std::optional<std::string> get_member_id_by_email(Connection& c, std::string_view email);

using veradazud_types::types::general::MemberPricingRule;
// An unknown member gets the default rule (mode "member", no price).
[[nodiscard]] Result<MemberPricingRule> member_pricing_rule(Connection& c, std::string_view member_id);
// An unknown member may not run a debt.
[[nodiscard]] Result<bool> member_allows_debt(Connection& c, std::string_view member_id);

struct AgeGateDob {
  std::optional<std::string> date_of_birth;
  bool self_declared = false;
};
[[nodiscard]] Result<AgeGateDob> get_member_age_gate_dob(Connection& c, std::string_view member_id);

struct MemberIdentityDetails {
  std::optional<std::string> national_id;
  std::optional<std::string> id_document_type;
  std::optional<std::string> address;
  std::optional<std::string> date_of_birth;
  bool operator==(MemberIdentityDetails const&) const = default;
};
constexpr std::string_view record_name(MemberIdentityDetails const*) { return "MemberIdentityDetails"; }
constexpr auto fields(MemberIdentityDetails const*) {
  using veradazud_types::record::field;
  using R = MemberIdentityDetails;
  return std::tuple{field("national_id", &R::national_id), field("id_document_type", &R::id_document_type),
                    field("address", &R::address), field("date_of_birth", &R::date_of_birth)};
}
[[nodiscard]] Result<MemberIdentityDetails> get_member_identity_details(Connection& c, std::string_view member_id);

// ---- create, update, delete ------------------------------------------------------

// The identity columns written together with a member. For each field: none
// leaves the stored value alone; a value is written (the text trimmed, a
// blank one stored as NULL; the date already normalised).
struct MemberIdentityExtras {
  std::optional<std::optional<std::string>> national_id;
  std::optional<std::optional<std::string>> id_document_type;
  std::optional<std::optional<std::string>> address;
  std::optional<std::optional<std::string>> date_of_birth;
};

// Creates the member and returns its new id. An empty password gives an
// account that no password opens until one is set. With extras, the row and
// the extras are written in one transaction.
[[nodiscard]] Result<std::string> add_member(Connection& c, Member const& member,
                                             MemberIdentityExtras const& extras = {});
// Writes the edited member (its `id` names the row) and returns the id; with
// extras, in one transaction with the row.
[[nodiscard]] Result<std::string> update_member(Connection& c, Member const& member,
                                                MemberIdentityExtras const& extras = {});
// Removes the member in one transaction (sessions and logins keep their rows
// without the member; profile layers go) and returns the id.
[[nodiscard]] Result<std::string> delete_member(Connection& c, std::string_view member_id);

[[nodiscard]] Result<void> set_member_mobile(Connection& c, std::string_view member_id, std::string_view mobile);
[[nodiscard]] Result<void> set_member_address(Connection& c, std::string_view member_id,
                                              std::optional<std::string_view> address);
[[nodiscard]] Result<void> set_member_national_id(Connection& c, std::string_view member_id,
                                                  std::optional<std::string_view> national_id);
[[nodiscard]] Result<void> set_member_id_document_type(Connection& c, std::string_view member_id,
                                                       std::optional<std::string_view> kind);
[[nodiscard]] Result<void> set_member_date_of_birth(Connection& c, std::string_view member_id,
                                                    std::optional<std::string_view> date);
[[nodiscard]] Result<void> set_member_allow_debt(Connection& c, std::string_view member_id, bool allow);
[[nodiscard]] Result<void> set_member_pricing_rule(Connection& c, std::string_view member_id, MemberPricingMode mode,
                                                   std::optional<std::int64_t> price_minor);
[[nodiscard]] Result<void> update_member_password(Connection& c, std::string_view member_id,
                                                  std::string_view new_password);
[[nodiscard]] Result<void> update_member_username(Connection& c, std::string_view member_id,
                                                  std::string_view new_username);

// ---- list and count ---------------------------------------------------------------

struct MemberListQuery {
  std::optional<std::string> search;
  MemberListFilter filter = MemberListFilter::All;
  // When given, only these members; an empty list selects none.
  std::optional<std::vector<std::string>> restrict_ids;
};

// One page and the number of all matching members. A limit or offset beyond
// the largest signed 64-bit value is held at that value, never unlimited.
[[nodiscard]] Result<MemberListResponse> get_members(Connection& c, std::uint64_t limit, std::uint64_t offset,
                                                     MemberListQuery const& query,
                                                     std::optional<MemberSort> const& sort);
[[nodiscard]] Result<std::uint64_t> count_members(Connection& c, MemberListQuery const& query);
[[nodiscard]] Result<std::uint64_t> count_active_members(Connection& c);

}  // namespace veradazud_db::members::queries
