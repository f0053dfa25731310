#pragma once
// Ticket credentials: generated usernames (or Wi-Fi codes), random passwords
// kept twice - as an Argon2id hash for logins and sealed under the
// installation's ticket password key for printing again - and QR tokens;
// inserting one ticket with credentials prepared beforehand; reading a
// password back; the lookup and check at station login.
//
// The ticket password key (32 random bytes) is kept in app_settings sealed
// under the per-installation key, which lives outside the database file, so a
// copy of the database alone opens no ticket password. Every function that
// needs the key takes the installation key from its caller. A key row found
// in the clear (written before the key was sealed) is sealed on first use;
// its value is kept, so earlier ciphertexts stay readable.
//
// Hashing costs ~19 MiB and two Argon2 passes: prepare secrets on a blocking
// pool, outside the database lock, then insert under it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_db/tickets/usernames.hpp"
#include "veradazud_types/crypto.hpp"

namespace veradazud_db::tickets::queries {

using veradazud_types::crypto::InstallationKey;
using veradazud_types::types::general::TicketWithSecret;

// The app_settings key under which the sealed ticket password key is kept.
inline constexpr std::string_view TICKET_PASSWORD_KEY_SETTING = "hbmonvu.zumxtrdo_pumwnujxdf_stt.g3";
// Put before the key's hex text to make the key material handed to the
// cipher; fixed for the life of a database.
inline constexpr std::string_view TICKET_KEY_MATERIAL_PREFIX = "veradazud-ticket-password-v1:";
static_assert(TICKET_KEY_MATERIAL_PREFIX.size() == 29);

inline constexpr std::string_view PASSWORD_ALPHABET = "23456789BCDFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t PASSWORD_LEN = 8;
inline constexpr std::string_view WIFI_CODE_LETTERS = "ACDEFGHJKMNPQRTUVWXY";
inline constexpr int INSERT_ATTEMPTS = 5;

struct PreparedTicketSecret {
  std::string password;
  std::string password_hash;  // empty when hashing failed
  std::string password_ciphertext;
};

struct NewWifiTicketLimits {
  std::optional<std::string> wifi_plan_id;
  std::optional<std::int64_t> data_mb;
  std::int64_t max_devices = 1;
  std::optional<std::int64_t> down_kbps;
  std::optional<std::int64_t> up_kbps;
  std::optional<std::string> member_id;
};

struct NewTicket {
  std::optional<std::string> mac;
  std::optional<std::string> display_name;
  std::int64_t duration_minutes = 0;
  std::int64_t price_minor = 0;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> expires_in_hours;
  std::optional<std::string> cashier_id;
  std::optional<std::string> pricing_plan_id;
  std::optional<std::string> package_id;
  std::optional<std::string> username_prefix;
  bool single_use = true;
  bool qr_enabled = true;
  TicketKind kind = TicketKind::Minutes;
  TicketStatus status = TicketStatus::Pending;
  std::uint8_t code_letters = 4;  // letters of a Wi-Fi code, held to 2..6
  std::optional<NewWifiTicketLimits> wifi;
};

// What an insert made.
struct InsertedTicket {
  std::string id;
  std::string username;
  std::string password;
  std::optional<std::string> qr_token;
};

struct TicketCredentialMaterial {
  Ticket ticket;
  std::optional<std::string> password_hash;
  std::optional<std::string> password_ciphertext;
  // The key material, fetched only when the login must fall back to the
  // ciphertext (no usable hash).
  std::optional<std::string> password_secret;
};

// ---- the ticket password key --------------------------------------------------

// The key material: the fixed prefix and the key's 64 hex characters. Makes
// the key when missing and seals a clear one; a sealed key the installation
// key cannot open is an error and is never replaced (that would orphan every
// stored ciphertext).
[[nodiscard]] Result<std::string> ticket_password_secret(Connection& c, InstallationKey const& installation_key);
[[nodiscard]] Result<std::string> password_secret_for_ticket_generation(Connection& c,
                                                                        InstallationKey const& installation_key);

// ---- pure generation ---------------------------------------------------------------

[[nodiscard]] Result<PreparedTicketSecret> prepare_ticket_secret(std::string_view key_material);
// `count` secrets in order; the first error ends it.
[[nodiscard]] Result<std::vector<PreparedTicketSecret>> prepare_ticket_secrets(std::size_t count,
                                                                               std::string_view key_material);
// Argon2id PHC string (v19, 19456 KiB, 2 passes, 1 lane, 32 bytes); empty
// text when hashing fails.
std::string hash_password(std::string_view password);
std::string random_password();
std::string random_digits();
// The prefix's ASCII letters and digits, at most 12, upper-cased; none when
// nothing is left.
std::optional<std::string> normalize_username_prefix(std::optional<std::string_view> prefix);
// "ticket-" and 6 digits.
std::string generate_username();
// The normalised prefix and 6 digits, or "ticket-" and 6 digits.
std::string generate_username_with_prefix(std::optional<std::string_view> prefix);
// `code_letters` (held to 2..6) letters of WIFI_CODE_LETTERS and 6 digits.
std::string generate_wifi_code(std::uint8_t code_letters);

// ---- inserting ---------------------------------------------------------------

// True when a cashier or a member has this username (letter case ignored).
[[nodiscard]] Result<bool> username_collides_with_account(Connection& c, std::string_view name);
// Inserts the ticket with its credentials, and its Wi-Fi limits, in one
// transaction (a savepoint, so it also nests in a caller's). Username or QR
// token collisions are retried, 5 attempts in all.
[[nodiscard]] Result<InsertedTicket> insert_with_prepared_secret(Connection& c, NewTicket const& t,
                                                                 PreparedTicketSecret const& secret);

// ---- reading passwords back ---------------------------------------------------------

// None for no row, a null or an empty ciphertext.
[[nodiscard]] Result<std::optional<std::string>> password_ciphertext_for_ticket(Connection& c, std::string_view id);
[[nodiscard]] Result<std::string> decrypt_password_with_secret(std::string_view ciphertext,
                                                               std::string_view key_material);
[[nodiscard]] Result<std::string> decrypt_ticket_password_ciphertext(std::string_view key_material,
                                                                     std::string_view ciphertext);
// None when the ticket has no ciphertext.
[[nodiscard]] Result<std::optional<std::string>> decrypt_ticket_password(Connection& c, std::string_view id,
                                                                         InstallationKey const& installation_key);
[[nodiscard]] Result<std::optional<TicketWithSecret>> get_with_secret(Connection& c, std::string_view id,
                                                                      InstallationKey const& installation_key);

// ---- station login -----------------------------------------------------------------

// The ticket (never a Wi-Fi ticket) with this username, letter case ignored.
[[nodiscard]] Result<std::optional<TicketCredentialMaterial>> credential_material_for_username(
    Connection& c, std::string_view username, InstallationKey const& installation_key);
// The hash when there is one, else the ciphertext; run it off the database
// lock.
bool verify_credential_material_password(TicketCredentialMaterial const& m, std::string_view password);

}  // namespace veradazud_db::tickets::queries
