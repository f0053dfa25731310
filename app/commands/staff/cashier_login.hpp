#pragma once
// Cashier sign-in: the per-username lock-out after repeated failures, and the
// completion that makes an accepted cashier the signed-in one (shared by the
// password and the staff-card sign-in).
//
// CASHIER_LOGIN_ATTEMPTS lives in memory only: a restart forgets every
// failure and every lock.
//
// Include from .cpp files only (Asio).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/types/general/cashier.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

using LoginClock = std::chrono::steady_clock;

// A failure counts for 600 s (one exactly 600 s old still counts); the fifth
// counted failure locks the username for 900 s.
inline constexpr std::chrono::seconds LOGIN_FAILURE_WINDOW{600};
inline constexpr std::chrono::seconds LOGIN_LOCK_DURATION{900};
inline constexpr std::size_t LOGIN_FAILURES_BEFORE_LOCK = 5;

inline constexpr char USER_OR_PWD_EMPTY[] = "userOrPwdEmpty";
inline constexpr char CASHIER_LOGIN_LOCKED[] = "cashierLoginLocked";
inline constexpr char CASHIER_LOGIN_FAILED[] = "cashierLoginFailed";

// The username trimmed and with ASCII A-Z lowered.
std::string normalize_login_username(std::string_view username);

// Whole seconds of the lock still to run, or none (an expired lock is
// cleared and expired failures dropped).
std::optional<std::int64_t> get_cashier_login_lock_remaining(std::string_view username,
                                                             LoginClock::time_point now = LoginClock::now());
// Adds one failure; 900 when it started a lock, else 0.
std::int64_t record_cashier_login_failure(std::string_view username, LoginClock::time_point now = LoginClock::now());
void clear_cashier_login_failures(std::string_view username);
// Forgets every record (the state a fresh process starts with).
void reset_cashier_login_attempts();

// Makes the accepted cashier the signed-in one: clears the username's
// failures, then replaces the signed-in cashier of the station server object
// and writes the "cashierLogin" action-log line. Returns the record.
boost::asio::awaitable<veradazud_types::types::general::Cashier> complete_cashier_sign_in(
    veradazud_server::state::AppState const& state, veradazud_types::types::general::Cashier cashier,
    std::string username);

}  // namespace VeradAzud::commands
