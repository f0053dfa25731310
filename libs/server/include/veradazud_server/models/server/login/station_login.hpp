#pragma once
// Logins typed at a station: the decision on the credentials by the cafe's
// rules, the failure counting with its lockout and alert, the login record
// the station runs its session from, and what the server binds to the
// station once the login went through.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/cashier.hpp"
#include "veradazud_types/types/general/member.hpp"
#include "veradazud_types/types/general/ticket.hpp"

namespace boost::asio {
class thread_pool;
}

namespace veradazud_server::models::session_pricing {
struct PricingSettingsView;
}

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;

// ---- answers to the station ----
inline constexpr std::string_view USER_OR_PWD_EMPTY = "userOrPwdEmpty";
inline constexpr std::string_view APP_STATE_NOT_INITIALIZED = "appStateNotInitialized";
inline constexpr std::string_view DEVICE_CHEAT_BANNED = "deviceCheatBanned";
inline constexpr std::string_view LOGIN_DEVICE_LOCKED = "loginDeviceLocked";
inline constexpr std::string_view INVALID_USERNAME_OR_PASSWORD = "invalidUsernameOrPassword";
inline constexpr std::string_view ACCOUNT_PASSIVE = "accountPassive";
inline constexpr std::string_view CASHIER_CLIENT_LOGIN_NOT_ALLOWED = "cashierClientLoginNotAllowed";
inline constexpr std::string_view MEMBER_LOGIN_BLOCKED_OPEN_SESSION = "memberLoginBlockedOpenSession";
inline constexpr std::string_view SEAT_RESERVED = "seatReserved";
inline constexpr std::string_view SEAT_RESERVED_NOW = "seatReservedNow";
inline constexpr std::string_view CARD_NOT_RECOGNIZED = "cardNotRecognized";
inline constexpr std::string_view CARD_NOT_ASSIGNED = "cardNotAssigned";
inline constexpr std::string_view CARD_REVOKED = "cardRevoked";
inline constexpr std::string_view CARD_LOOKUP_FAILED = "cardLookupFailed";
inline constexpr std::string_view TICKET_NOT_SOLD = "ticketNotSold";
inline constexpr std::string_view TICKET_INACTIVE = "ticketInactive";
inline constexpr std::string_view TICKET_ALREADY_USED = "ticketAlreadyUsed";
inline constexpr std::string_view TICKET_EXPIRED = "ticketExpired";
inline constexpr std::string_view TICKET_CANCELLED = "ticketCancelled";
inline constexpr std::string_view TICKET_ALREADY_ONLINE = "ticketAlreadyOnline";
inline constexpr std::string_view TICKET_NO_TIME_REMAINING = "ticketNoTimeRemaining";
inline constexpr std::string_view TICKET_BALANCE_EMPTY = "ticketBalanceEmpty";
inline constexpr std::string_view EVENT_LOGIN_SECURITY_ALERT = "login-security-alert";

// ---- lockout ----
inline constexpr std::uint8_t DEVICE_LOCK_THRESHOLD = 6;
inline constexpr std::uint64_t DEVICE_LOCK_SECONDS = 180;
inline constexpr std::uint8_t USERNAME_DEACTIVATE_THRESHOLD = 10;
inline constexpr std::uint64_t MANUAL_LOCK_SECONDS = 3153600000ULL;
// A station's unclosed session blocks a member login when it was updated
// this recently (or at all, in the first such span after the start).
inline constexpr std::int64_t OPEN_SESSION_WINDOW_SECS = 120;

struct DeviceFailureState {
  std::uint64_t locked_until = 0;  // 0: not locked
  std::uint8_t failed_attempts = 0;
};

// The failure counters of one station server, in memory only. Its mutex is
// held for a lookup or an update, never across a wait.
struct LoginSecurityState {
  std::mutex m;
  std::unordered_map<std::string, std::uint8_t> usernames;  // normalised username -> failures
  std::unordered_map<std::string, DeviceFailureState> devices;  // MAC as received -> state
};
// The state of this server object, created empty with its first use.
std::shared_ptr<LoginSecurityState> login_security_of(ServerHandle const& server);

// Trimmed of Unicode white space, then with the full Unicode lower-case mapping.
std::string sanitize_login_username(std::string_view typed);
// SHA-256 of the MAC text exactly as received, 64 lower-case hex digits.
std::string station_hardware_id(std::string_view mac);

// Whether a cashier's role lets it log in at stations; the database's text
// when its role cannot be read.
[[nodiscard]] Result<bool> cashier_has_client_login_permission(veradazud_db::Connection& c,
                                                               veradazud_types::types::general::Cashier const& cashier);
// Whether the station still has an unclosed session that keeps a member out.
bool should_block_member_open_session_login(veradazud_db::Connection& c, std::string_view mac,
                                            std::string_view username);

// ---- failure counting ----
// Seconds the station must still wait, none when it is not locked (a lock
// that ran out is cleared here).
boost::asio::awaitable<std::optional<std::uint64_t>> login_lock_remaining(ServerHandle server, std::string mac);
// Counts one failure of the station and the username; an error text that
// replaces the login's own answer when there is one.
boost::asio::awaitable<std::optional<std::string>> on_login_failure(ServerHandle server, std::string mac,
                                                                    std::string hostname, std::string ip,
                                                                    std::string username, std::string reason);
boost::asio::awaitable<void> on_login_success(ServerHandle server, std::string username, std::string mac);
// Publishes the counters on the station's record and tile.
boost::asio::awaitable<void> set_client_login_security_state(ServerHandle server, std::string mac,
                                                             std::uint64_t locked_until, std::uint32_t failed);
boost::asio::awaitable<void> lock_client_login(ServerHandle server, std::string mac);
boost::asio::awaitable<void> unlock_client_login_lock(ServerHandle server, std::string mac);

// ---- login records ----
cs::LoginData build_login_data_base(std::string username, cs::UserType user_type, cs::PaymentType payment_type,
                                    std::optional<veradazud_types::types::general::Member> member,
                                    std::int64_t hour_price, std::int64_t min_price, std::int64_t rounding,
                                    std::uint8_t fraction_digits, std::string currency);
cs::LoginData build_member_login_data(veradazud_types::types::general::Member member,
                                      session_pricing::PricingSettingsView const& s);
cs::LoginData build_ticket_login_data(veradazud_types::types::general::Ticket const& ticket, std::int64_t remaining,
                                      session_pricing::PricingSettingsView const& s);
cs::LoginData build_cashier_login_data(veradazud_types::types::general::Cashier const& cashier,
                                       session_pricing::PricingSettingsView const& s);
// The same record read under a connection the caller holds.
cs::LoginData member_login_data_at(veradazud_db::Connection& c, veradazud_types::types::general::Member member,
                                   std::string_view mac, session_pricing::PricingSettingsView const& s);
boost::asio::awaitable<cs::LoginData> build_member_login_data_for_client(ServerHandle server,
                                                                         veradazud_types::types::general::Member member,
                                                                         std::string mac);

// ---- card login ----
inline constexpr std::string_view CARD_LOGIN_THROTTLED = "cardLoginThrottled";
inline constexpr std::string_view CARD_LOGIN_DISABLED = "cardLoginDisabled";
inline constexpr std::uint64_t CARD_LOGIN_WINDOW_SECS = 60;
inline constexpr std::uint32_t CARD_LOGIN_MAX_FAILURES = 12;
// Seconds the address must still wait before its next card login.
std::optional<std::uint64_t> card_login_retry_after(std::string const& ip);
void note_card_login_failure(std::string const& ip);
void clear_card_login_failures(std::string const& ip);
// Whether a refused card login counts toward the address's throttle: not
// when the card was recognised but its holder may not log in now.
bool card_attempt_was_spent(std::string_view error);
// The UID as a log text may show it: in full for a revoked or unassigned
// card (the cashier must find it), else its tail only.
std::string mask_card_uid(std::string_view uid, std::string_view reason);
boost::asio::awaitable<Result<cs::LoginData>> login_user_with_card(ServerHandle server, std::string uid,
                                                                   std::string ip, std::string mac,
                                                                   std::string hostname);

// ---- the login ----
// The pool on which typed passwords and ticket passwords are verified
// (Argon2id, slow on purpose), away from the runtime's workers.
boost::asio::thread_pool& password_verify_pool();
// The key that opens the sealed ticket password secret; without one, only
// tickets with a stored hash can be checked.
void set_ticket_credential_key(veradazud_types::crypto::InstallationKey const& key);

boost::asio::awaitable<Result<cs::LoginData>> login_user_inner(ServerHandle server, cs::UserLoginData login,
                                                               std::string ip, std::string mac, std::string hostname,
                                                               std::optional<std::string> card_uid);
boost::asio::awaitable<Result<cs::LoginData>> login_user(ServerHandle server, cs::UserLoginData login, std::string ip,
                                                         std::string mac, std::string hostname);
// What the server binds to the station once a login record is produced:
// the session marked as server-issued, a member's session link.
// `member_linked`: the login already opened the link with its own rows (a
// typed or card login through login_user_inner).
boost::asio::awaitable<void> after_client_login(ServerHandle server, std::string mac, cs::LoginData const& login,
                                                bool member_linked = false);

}  // namespace veradazud_server::models::server
