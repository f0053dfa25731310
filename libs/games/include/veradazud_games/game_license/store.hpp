#pragma once
// The game-account pool as lending needs it: providers, checking an account
// out to a station, heartbeats, releases, suspensions that run out, stale
// leases and members waiting for an account. Plain synchronous functions on
// a connection the caller holds; every change is one transaction. `now` is
// the caller's clock in UTC epoch seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/game_license/provider.hpp"

namespace veradazud_games::game_license {

using veradazud_db::Connection;
using veradazud_types::Result;
using veradazud_types::types::game_license::GameLicenseProvider;

// The reason recorded when a lease is taken back because its heartbeats stopped.
inline constexpr char HEARTBEAT_TIMEOUT[] = "heartbeat_timeout";

struct LicenseCheckoutGrant {
  std::int64_t license_id = 0;
  std::string provider_key;
  std::string username;
  std::vector<std::uint8_t> password_ciphertext;
  std::vector<std::uint8_t> password_nonce;
  std::string launch_args_template;
  std::string process_name;
  std::string lease_token;
  std::int64_t provider_id = 0;
  std::int64_t suspension_timeout_seconds = 0;
  std::int64_t heartbeat_timeout_seconds = 0;
};

enum class CheckoutRefusal { NoCapacity, ProviderDisabled, ReservedForOther, ClientAlreadyHasLicense };
using CheckoutOutcome = std::variant<LicenseCheckoutGrant, CheckoutRefusal>;

struct CheckoutRequest {
  std::int64_t provider_id = 0;
  std::string client_mac;
  std::optional<std::string> member_id;
  std::optional<std::string> session_id;
  std::string process_name;
  std::string menu_app_id;
};

struct StaleHeartbeatRelease {
  std::optional<std::string> client_mac;
  std::int64_t license_id = 0;
  bool suspended = false;
};

// The station and lease a heartbeat or release must come from.
struct LeaseHolder {
  std::string client_mac;
  std::string lease_token;
};

[[nodiscard]] Result<std::optional<GameLicenseProvider>> get_provider_by_key(Connection& c, std::string_view key);
// Every provider, by display name ignoring case.
[[nodiscard]] Result<std::vector<GameLicenseProvider>> list_providers(Connection& c);

// Resumes the account the station holds for the provider (in use or
// suspended), else takes a free one no other member's reservation holds
// (one reserved for this member first); marks it busy for the station with
// a new lease token and records a 'checkout' event.
[[nodiscard]] Result<CheckoutOutcome> try_checkout_license(Connection& c, CheckoutRequest const& req, std::int64_t now);

// Ends a lease. With the session no longer active the account is free at
// once; with the session still active it is suspended for the station for
// the provider's suspension time (free at once when that is 0). Given a
// holder, only a busy lease of that station and token is ended. Returns
// whether a lease was ended.
[[nodiscard]] Result<bool> release_license(Connection& c, std::int64_t license_id, std::string_view reason,
                                           bool session_still_active, std::int64_t now,
                                           LeaseHolder const* holder = nullptr);

// A heartbeat of a busy lease from its station with its token restarts its
// clock; returns false (nothing changed) for any other.
[[nodiscard]] Result<bool> record_heartbeat(Connection& c, std::int64_t license_id, LeaseHolder const& holder,
                                            std::int64_t process_pid, std::int64_t now);

// At start-up: heartbeat clocks of busy accounts restart from now, and
// suspensions begun by a heartbeat time-out restart their full period.
[[nodiscard]] Result<void> restart_heartbeat_clocks_on_start(Connection& c, std::int64_t now);
// Suspensions that ran out become free; their ids.
[[nodiscard]] Result<std::vector<std::int64_t>> expire_suspensions(Connection& c, std::int64_t now);
// Busy accounts whose heartbeats stopped and whose station has no running
// session are suspended or freed.
[[nodiscard]] Result<std::vector<StaleHeartbeatRelease>> sweep_stale_heartbeats(Connection& c, std::int64_t now);
// Gives a free account to the oldest unexpired pending reservation of its provider.
[[nodiscard]] Result<void> promote_pending_reservation(Connection& c, std::int64_t license_id, std::int64_t now);

}  // namespace veradazud_games::game_license
