#pragma once
// The one holder of the cloud access token, the credential of the live link
// and of every cloud HTTP request of the server.
//
// The token is kept in the app setting "cloud.access_token", sealed under the
// installation key (handed down at start-up), so that a copy of the database,
// a backup or an SQL dump alone carries no usable credential. A row written
// in the clear (by an earlier version, or by hand) is read and sealed where it
// stands. Nothing here ever writes the token to a log line.
//
// Readiness: a process-wide flag, false at start, set once when the holder has
// a current token and never cleared; tasks that talk to the cloud wait for it
// a bounded time (`wait_ready`) and then go on with whatever token is stored.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/crypto.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::models::cloud_credential {

inline constexpr std::string_view CLOUD_ACCESS_TOKEN_KEY = "cloud.access_token";
// A renewal asked for while no flow that obtains tokens is installed.
inline constexpr std::string_view TOKEN_RENEWAL_UNAVAILABLE = "cloudTokenRenewalUnavailable";
// Storing needs the installation key, which start-up hands down.
inline constexpr std::string_view INSTALLATION_KEY_UNAVAILABLE = "installationKeyUnavailable";
// A blank token is not stored (clear_cloud_access_token removes one).
inline constexpr std::string_view TOKEN_BLANK = "cloudAccessTokenBlank";

// The key that seals and opens the stored token; set once at start-up (a
// later call replaces it, which tests use to play another installation).
void set_installation_key(veradazud_types::crypto::InstallationKey const& key);

// Seals the token (trimmed) with the installation key, writes the row and
// marks the credential ready. The caller holds the connection's guard.
[[nodiscard]] veradazud_types::Result<void> store_cloud_access_token(veradazud_db::Connection& c,
                                                                     std::string_view token);
// The stored token, or none when the row is absent, blank, or cannot be
// read or opened (another installation's key, a damaged seal). A row found
// in the clear is sealed in place when the key is at hand; the token it held
// is given either way. Never fails and logs no token.
std::optional<std::string> cloud_access_token(veradazud_db::Connection& c);
// The same, taking and releasing the database lock itself.
std::optional<std::string> cloud_access_token(veradazud_db::DbConn& db);
// Removes the stored token; an absent row is no error. Readiness stays.
[[nodiscard]] veradazud_types::Result<void> clear_cloud_access_token(veradazud_db::Connection& c);

// The flow that obtains a fresh token (installed later by whoever signs the
// cafe in to the cloud). It runs on the caller's thread: call the renewal
// from the blocking pool, never with the database lock held.
using TokenRenewer = std::function<veradazud_types::Result<std::string>()>;
void set_token_renewer(TokenRenewer renewer);
// Asks the installed renewer for a new token and stores it; without one the
// answer is TOKEN_RENEWAL_UNAVAILABLE. Gives the stored token.
[[nodiscard]] veradazud_types::Result<std::string> renew_cloud_access_token(veradazud_db::DbConn& db);

// Readiness.
void mark_ready();
bool is_ready();
// True at once when ready; else waits until mark_ready or until `limit` has
// passed (false). Any number of tasks may wait at once.
boost::asio::awaitable<bool> wait_ready(std::chrono::steady_clock::duration limit);
// Tests only: back to not ready, no renewer, no installation key.
void reset_for_tests();

}  // namespace veradazud_server::models::cloud_credential
