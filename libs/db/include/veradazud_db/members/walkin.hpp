#pragma once
// Members made for walk-in guests and app users who arrive without a local
// account, and the small marks that let each guest session sign up once,
// carry at most one gift within the station's daily gift limit, and show the
// signup card once.
//
// The provisioning and creation calls that name a transaction below open and
// end their own (so the caller must not be inside one); the others run in
// the caller's. Every failure leaves the database as it was before the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::members::queries {

inline constexpr std::string_view MOBILE_LOGIN_BLOCKED = "mobile_login_blocked";
inline constexpr std::string_view INVALID_USERNAME = "invalidUsername";
inline constexpr std::string_view PASSWORD_TOO_WEAK = "passwordTooWeak";

inline constexpr char WALKIN_DEFAULT_DISPLAY_NAME[] = "Member";
inline constexpr char WALKIN_USERNAME_BASE[] = "member";
inline constexpr char WALKIN_MEMO[] = "Created from walk-in signup";
inline constexpr char APP_MEMBER_MEMO[] = "Provisioned from VeradAzud app";
inline constexpr std::size_t WALKIN_USERNAME_MAX_CHARS = 255;
inline constexpr std::size_t WALKIN_DISPLAY_NAME_MAX_CHARS = 120;
// Card marks older than this are pruned when a new one is written.
inline constexpr std::int64_t WALKIN_CARD_MARK_LIFETIME_SECS = 7 * 86400;

struct WalkinMember {
  std::string member_id;
  std::string display_name;
  bool created = false;  // this call inserted the member row

  bool operator==(WalkinMember const&) const = default;
};

// The optional fields of the walk-in form; blank means not given.
struct WalkinMemberExtras {
  std::string email;
  std::optional<std::string> date_of_birth;
  std::string gender;
  std::string national_id;

  bool operator==(WalkinMemberExtras const&) const = default;
};

// ---- provisioning ------------------------------------------------------------

// The member behind an app identity redeemed at a walk-in signup: found by
// its link token (active members only), else by its verified e-mail, else
// created; the token is then linked and the mobile set. Own transaction.
// Errors: "mobile_login_blocked", "alreadyLinked", "phoneAlreadyLinked",
// "passwordHashFailed" or the database's message.
[[nodiscard]] Result<WalkinMember> provision_walkin_member(Connection& c, std::optional<std::string_view> email,
                                                           std::optional<std::string_view> display_name,
                                                           std::optional<std::string_view> mobile,
                                                           std::optional<std::string_view> cloud_link_token);
// The active member with this verified e-mail, or a new one for it; the
// member id. Runs in the caller's transaction.
[[nodiscard]] Result<std::string> provision_app_member(Connection& c, std::string_view email,
                                                       std::optional<std::string_view> display_name,
                                                       std::string_view mobile);

// ---- members from the walk-in form -------------------------------------------------

// Checks the typed credentials and creates the member, in the caller's
// transaction. Errors, the first that applies: "usernameRequired",
// "invalidUsername" (a ticket's name or prefix), "passwordTooWeak" (blank),
// "usernameTaken", then those of the creation and of the mobile.
[[nodiscard]] Result<WalkinMember> insert_walkin_member_with_credentials(Connection& c, std::string_view username,
                                                                         std::string_view password,
                                                                         std::string_view display_name,
                                                                         std::string_view mobile);
// The same checks and insert, always rolled back: nothing when a creation
// would succeed now. Own transaction.
[[nodiscard]] Result<void> check_walkin_member_credentials(Connection& c, std::string_view username,
                                                           std::string_view password, std::string_view display_name,
                                                           std::string_view mobile);
// Creates the member with the form's self-declared e-mail, gender, date of
// birth and national id, all or nothing. Own transaction.
[[nodiscard]] Result<WalkinMember> create_walkin_member_with_extras(Connection& c, std::string_view username,
                                                                    std::string_view password,
                                                                    std::string_view display_name,
                                                                    std::string_view mobile,
                                                                    WalkinMemberExtras const& extras);

// ---- signup marks --------------------------------------------------------------------

[[nodiscard]] Result<bool> walkin_signup_used(Connection& c, std::string_view session_id);
// True when this call wrote the mark; false when the session had one.
[[nodiscard]] Result<bool> claim_walkin_signup(Connection& c, std::string_view session_id, std::string_view mac);
[[nodiscard]] Result<void> release_walkin_signup(Connection& c, std::string_view session_id);
// Reserves the gift on the session's mark, in one statement: only when the
// mark exists, holds no gift yet, and fewer than `limit` marks of the same
// station claimed at or after `window_start` hold one.
[[nodiscard]] Result<bool> reserve_walkin_gift(Connection& c, std::string_view session_id, std::string_view mac,
                                               std::uint32_t gift_minutes, std::int64_t window_start,
                                               std::uint32_t limit);
[[nodiscard]] Result<void> release_walkin_gift(Connection& c, std::string_view session_id);
[[nodiscard]] Result<std::vector<std::string>> walkin_card_shown_ids(Connection& c);
// The number of old card marks pruned; 0 when the session was marked already.
[[nodiscard]] Result<std::uint64_t> mark_walkin_card_shown(Connection& c, std::string_view session_id);

}  // namespace veradazud_db::members::queries
