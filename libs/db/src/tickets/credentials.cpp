// Ticket credentials: generation, the sealed ticket password key, the insert
// with retries on collisions, reading passwords back and the login check.

#include "veradazud_db/tickets/credentials.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "store_rows.hpp"
#include "tickets/ticket_rows.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::tickets::queries {

namespace {

namespace crypto = veradazud_types::crypto;
namespace gen = veradazud_types::types::general;
using detail::TICKET_FROM;
using detail::TICKET_SELECT;

// Names the value side outright. Errors in this file are text too, so a bare string would not show
// whether it is a result or a failure.
Result<std::string> ok_text(std::string s) { return Result<std::string>(boost::system::in_place_value, std::move(s)); }

// A uniform index below n from the cryptographic generator: bytes at or
// above the largest multiple of n are drawn again, so no symbol is favoured.
std::size_t random_below(std::size_t n) {
  // For n = 10, 256 % 10 = 6 and the limit is 250: bytes 250 to 255 are drawn again, and each
  // digit keeps exactly 25 of the accepted bytes. n has to lie between 1 and 256; 0 would divide
  // by zero, and above 256 the limit becomes 0 and the loop never ends.
  std::size_t const limit = 256 - (256 % n);
  for (;;) {
    unsigned char b = 0;
    // Throws where most of this file returns an error, because the generators built on it return
    // plain strings.
    if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("random source failed");
    if (b < limit) return b % n;
  }
}

std::string random_from(std::string_view alphabet, std::size_t len) {
  std::string out;
  out.reserve(len);
  for (std::size_t i = 0; i < len; ++i) out.push_back(alphabet[random_below(alphabet.size())]);
  return out;
}

// Spelled out by range so that the result does not depend on the C locale, and bytes outside ASCII
// are rejected.
bool is_ascii_alnum(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

// Recognises a collision by the text of the database message, which may name the index or the
// column. Renaming either one in the schema means changing this list, or
// insert_with_prepared_secret stops retrying and returns the collision as an error.
bool is_uniqueness_failure(std::string_view message) {
  for (std::string_view const marker :
       {"idx_tickets_username", "idx_tickets_qr_token", "tickets.username", "tickets.qr_token"}) {
    if (message.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// 32 random bytes as 64 lower-case hex characters.
Result<std::string> new_key_hex() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {in_error, "random source failed"};
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  // High half first: byte 0x3F becomes "3f".
  for (auto const b : bytes) {
    hex.push_back(HEX[b >> 4]);
    hex.push_back(HEX[b & 0xF]);
  }
  return ok_text(std::move(hex));
}

Result<void> store_sealed_key(Connection& c, InstallationKey const& installation_key, std::string_view key_hex) {
  auto sealed = crypto::seal_with_installation_key(installation_key, key_hex);
  if (!sealed) return {in_error, sealed.error()};
  VZ_DB_TRY(app_settings::set(c, TICKET_PASSWORD_KEY_SETTING, *sealed));
  return {};
}

// Puts the label in front of the key text. All paths out of ticket_password_secret go through
// here, so encrypting and decrypting use the same material.
std::string key_material(std::string_view key_hex) {
  return std::string(TICKET_KEY_MATERIAL_PREFIX) + std::string(key_hex);
}

}  // namespace

// ---- the ticket password key --------------------------------------------------

Result<std::string> ticket_password_secret(Connection& c, InstallationKey const& installation_key) {
  // Three cases follow: a sealed key is opened, a key in the clear is sealed and used, and a
  // missing or empty setting gets a new key. This call can therefore write to the settings, even
  // when the caller only wants to read a password.
  auto stored = app_settings::get(c, TICKET_PASSWORD_KEY_SETTING);
  if (!stored) return {in_error, to_text(stored.error())};
  if (*stored && !(*stored)->empty()) {
    std::string const& value = **stored;
    if (crypto::is_sealed_with_installation_key(value)) {
      auto opened = crypto::open_with_installation_key(installation_key, value);
      // A key that does not open is an error and never a reason to make a new one: replacing it
      // would leave the stored ticket passwords without the key that reads them.
      if (!opened) return {in_error, "ticket password key could not be opened: " + opened.error()};
      return ok_text(key_material(*opened));
    }
    // A key written in the clear: seal it where it stands, same value.
    if (auto r = store_sealed_key(c, installation_key, value); !r) return {in_error, r.error()};
    veradazud_types::log::info("tickets", "ticket password key sealed under the installation key");
    return ok_text(key_material(value));
  }
  // The new key is stored before it is returned, so no password gets encrypted under a key that
  // failed to save.
  auto hex = new_key_hex();
  if (!hex) return {in_error, hex.error()};
  if (auto r = store_sealed_key(c, installation_key, *hex); !r) return {in_error, r.error()};
  return ok_text(key_material(*hex));
}

Result<std::string> password_secret_for_ticket_generation(Connection& c, InstallationKey const& installation_key) {
  return ticket_password_secret(c, installation_key);
}

// ---- pure generation ---------------------------------------------------------------

std::string hash_password(std::string_view password) {
  // A failed hash becomes an empty string. insert_with_prepared_secret stores that as NULL, and
  // the login check then falls back on the encrypted password.
  auto h = cashiers::queries::hash_password(password);
  return h ? std::move(*h) : std::string{};
}

std::string random_password() { return random_from(PASSWORD_ALPHABET, PASSWORD_LEN); }

// Drawn digit by digit, so leading zeros stay: "000417" is as likely as any other of the million
// values.
std::string random_digits() { return random_from("0123456789", 6); }

// Produces one password in three forms: plain for the caller, encrypted for reading back and
// hashed for login. Failed encryption is an error, while a failed hash only leaves that field
// empty.
Result<PreparedTicketSecret> prepare_ticket_secret(std::string_view key_material) {
  PreparedTicketSecret s;
  s.password = random_password();
  auto sealed = crypto::encrypt_with_key(s.password, key_material);
  if (!sealed) return {in_error, sealed.error()};
  s.password_ciphertext = std::move(*sealed);
  s.password_hash = hash_password(s.password);
  return s;
}

// Uses one key for the whole batch, and the first failure discards the secrets already made.
Result<std::vector<PreparedTicketSecret>> prepare_ticket_secrets(std::size_t count, std::string_view key_material) {
  std::vector<PreparedTicketSecret> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto s = prepare_ticket_secret(key_material);
    if (!s) return {in_error, s.error()};
    out.push_back(std::move(*s));
  }
  return out;
}

// Keeps ASCII letters and digits, raises them to upper case and stops at 12 characters: "ab-c 9"
// becomes "ABC9". Skipped characters do not count towards the 12. A prefix with nothing usable,
// such as "--", counts as no prefix.
std::optional<std::string> normalize_username_prefix(std::optional<std::string_view> prefix) {
  if (!prefix) return std::nullopt;
  std::string out;
  for (char const ch : *prefix) {
    if (!is_ascii_alnum(ch)) continue;
    if (out.size() == 12) break;
    out.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string generate_username() { return std::string(TICKET_USERNAME_PREFIX) + random_digits(); }

// Without a usable prefix the standard one from generate_username applies.
std::string generate_username_with_prefix(std::optional<std::string_view> prefix) {
  auto const p = normalize_username_prefix(prefix);
  if (!p) return generate_username();
  return *p + random_digits();
}

std::string generate_wifi_code(std::uint8_t code_letters) {
  // Holds the letter count between 2 and 6, so 0 gives 2 and 9 gives 6; with the six digits a code
  // is 8 to 12 characters long.
  std::size_t const letters = std::clamp<std::size_t>(code_letters, 2, 6);
  return random_from(WIFI_CODE_LETTERS, letters) + random_digits();
}

// ---- inserting ---------------------------------------------------------------

Result<bool> username_collides_with_account(Connection& c, std::string_view name) {
  // NOCASE makes "Anna" and "anna" the same name, for ASCII letters only. Cashiers and members are
  // both checked, so a ticket cannot take the name of either.
  auto v = c.query_int64(
      "SELECT EXISTS (SELECT 1 FROM cashiers WHERE username = ?1 COLLATE NOCASE) "
      "OR EXISTS (SELECT 1 FROM members WHERE username = ?1 COLLATE NOCASE)",
      name);
  if (!v) return {in_error, to_text(v.error())};
  return v->value_or(0) != 0;
}

// Writes the ticket and, where given, its Wi-Fi limits inside one savepoint. The id and the secret
// stay fixed over all attempts, while the username and QR token are drawn anew each time. The
// plain password goes back in the result, since the tables receive only its hash and ciphertext.
Result<InsertedTicket> insert_with_prepared_secret(Connection& c, NewTicket const& t,
                                                   PreparedTicketSecret const& secret) {
  bool const wifi = t.kind == TicketKind::Wifi;
  // Wi-Fi tickets are never single-use and never carry a QR token, whatever the request says.
  bool const single_use = wifi ? false : t.single_use;
  bool const qr = wifi ? false : t.qr_enabled;
  // The ticket and its limits stand or fall together.
  auto sp = Savepoint::begin(c, "ticket_insert");
  if (!sp) return {in_error, to_text(sp.error())};

  InsertedTicket out;
  out.id = veradazud_types::new_uuid_v4();
  out.password = secret.password;
  // Kept for the final error. If every attempt ended at a name check, no insert ever failed and
  // NO_ROWS is returned instead.
  std::optional<std::string> last_uniqueness_error;
  bool inserted = false;
  std::optional<std::string_view> const prefix =
      t.username_prefix ? std::optional<std::string_view>(*t.username_prefix) : std::nullopt;
  for (int attempt = 0; attempt < INSERT_ATTEMPTS && !inserted; ++attempt) {
    std::string username = wifi ? generate_wifi_code(t.code_letters) : generate_username_with_prefix(prefix);
    auto account = username_collides_with_account(c, username);
    if (!account) return {in_error, account.error()};
    // A taken name uses up an attempt too, so the loop ends after INSERT_ATTEMPTS draws even when
    // the names under a prefix are nearly exhausted.
    if (*account) continue;
    auto taken = ticket_username_exists(c, username);
    if (!taken) return {in_error, taken.error()};
    if (*taken) continue;
    std::optional<std::string> qr_token;
    if (qr) qr_token = veradazud_types::new_uuid_v4();
    auto r = c.exec(
        "INSERT INTO tickets (id, mac, display_name, duration_minutes, price_minor, username, password_hash, "
        "password_ciphertext, qr_token, status, expires_at, expires_in_hours, cashier_id, pricing_plan_id, "
        "package_id, single_use, qr_enabled, ticket_kind) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
        out.id, t.mac, t.display_name, t.duration_minutes, t.price_minor, username,
        secret.password_hash.empty() ? std::optional<std::string>{} : std::optional<std::string>{secret.password_hash},
        secret.password_ciphertext, qr_token, gen::ticket_status_word(t.status), t.expires_at, t.expires_in_hours,
        t.cashier_id, t.pricing_plan_id, t.package_id, single_use, qr, gen::ticket_kind_word(t.kind));
    // The name check above does not cover the QR token, so the insert itself can still collide.
    // Only such collisions are retried; any other error would come back the same and ends the
    // call.
    if (!r) {
      if (is_uniqueness_failure(r.error().message)) {
        last_uniqueness_error = r.error().message;
        continue;
      }
      return {in_error, to_text(r.error())};
    }
    // Handed over only after the insert succeeded, so the result never names a rejected draw.
    out.username = std::move(username);
    out.qr_token = std::move(qr_token);
    inserted = true;
  }
  if (!inserted) return {in_error, last_uniqueness_error.value_or(veradazud_db::detail::NO_ROWS)};

  // member_sale is derived, not passed in: it is true exactly when a member id is present.
  if (t.wifi) {
    auto const& w = *t.wifi;
    VZ_DB_TRY(c.exec("INSERT INTO ticket_wifi_limits (ticket_id, wifi_plan_id, data_mb, max_devices, down_kbps, "
                     "up_kbps, member_id, member_sale) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     out.id, w.wifi_plan_id, w.data_mb, w.max_devices, w.down_kbps, w.up_kbps, w.member_id,
                     w.member_id.has_value()));
  }
  // Reached only when both inserts went through; every failure above returns before the release.
  VZ_DB_TRY(sp->release());
  return out;
}

// ---- reading passwords back ---------------------------------------------------------

Result<std::optional<std::string>> password_ciphertext_for_ticket(Connection& c, std::string_view id) {
  auto v = c.query_text("SELECT password_ciphertext FROM tickets WHERE id = ?1", id);
  if (!v) return {in_error, to_text(v.error())};
  // An absent and an empty ciphertext give the same answer, so callers have one case for "nothing
  // to read back".
  if (!*v || (*v)->empty()) return std::optional<std::string>{};
  return std::move(*v);
}

namespace {

// What open_password found, and whether the stored ciphertext still needs renewing.
struct OpenedPassword {
  std::string plain;
  // Sealed before the key text took its label: seal it anew.
  bool older_form = false;
};

// Tries the labelled key first. Only DECRYPT_FAILED, which a wrong key may cause, leads to the
// unlabelled attempt; other errors go straight back. When both attempts fail, the first error is
// reported, as it concerns the current form.
Result<OpenedPassword> open_password(std::string_view ciphertext, std::string_view key_material) {
  auto plain = crypto::decrypt_with_key(ciphertext, key_material);
  if (plain) return OpenedPassword{std::move(*plain), false};
  if (plain.error() != crypto::DECRYPT_FAILED) return {in_error, plain.error()};
  auto older = crypto::decrypt_with_unlabelled_key(ciphertext, key_material);
  if (!older) return {in_error, plain.error()};
  return OpenedPassword{std::move(*older), true};
}

// Renews the stored ciphertext on a best-effort basis. The caller already has the password, so a
// failure is only logged and the older form can be tried again on the next read.
void reseal_password(Connection& c, std::string_view id, std::string_view plain, std::string_view key_material) {
  auto sealed = crypto::encrypt_with_key(plain, key_material);
  if (!sealed) {
    veradazud_types::log::warn("tickets", "ticket password left in its older sealed form", {{"error", sealed.error()}});
    return;
  }
  if (auto r = c.exec("UPDATE tickets SET password_ciphertext = ?1 WHERE id = ?2", *sealed, id); !r)
    veradazud_types::log::warn("tickets", "ticket password left in its older sealed form",
                               {{"error", to_text(r.error())}});
}

}  // namespace

// Opens both forms but has no connection, so an older ciphertext stays as it is in the table.
Result<std::string> decrypt_password_with_secret(std::string_view ciphertext, std::string_view key_material) {
  auto opened = open_password(ciphertext, key_material);
  if (!opened) return {in_error, opened.error()};
  return ok_text(std::move(opened->plain));
}

// Same as above with the arguments the other way round. Both are string views, so the compiler
// will not notice a mix-up.
Result<std::string> decrypt_ticket_password_ciphertext(std::string_view key_material, std::string_view ciphertext) {
  return decrypt_password_with_secret(ciphertext, key_material);
}

Result<std::optional<std::string>> decrypt_ticket_password(Connection& c, std::string_view id,
                                                           InstallationKey const& installation_key) {
  // The ciphertext is looked up before the key, so a ticket without one does not cause a key to be
  // created or sealed.
  auto ct = password_ciphertext_for_ticket(c, id);
  if (!ct) return {in_error, ct.error()};
  if (!*ct) return std::optional<std::string>{};
  auto material = ticket_password_secret(c, installation_key);
  if (!material) return {in_error, material.error()};
  auto opened = open_password(**ct, *material);
  if (!opened) return {in_error, opened.error()};
  if (opened->older_form) reseal_password(c, id, opened->plain, *material);
  return std::optional<std::string>{std::move(opened->plain)};
}

// Joins the ticket with its readable password. A ticket without a stored password still comes
// back, with empty text and print_ok false; one whose password cannot be decrypted fails the call.
Result<std::optional<TicketWithSecret>> get_with_secret(Connection& c, std::string_view id,
                                                        InstallationKey const& installation_key) {
  auto t = get_by_id(c, id);
  if (!t) return {in_error, t.error()};
  if (!*t) return std::optional<TicketWithSecret>{};
  auto password = decrypt_ticket_password(c, id, installation_key);
  if (!password) return {in_error, password.error()};
  TicketWithSecret out;
  out.ticket = std::move(**t);
  out.password_plain = password->value_or(std::string{});
  out.print_ok = !out.password_plain.empty();
  return std::optional<TicketWithSecret>{std::move(out)};
}

// ---- station login -----------------------------------------------------------------

Result<std::optional<TicketCredentialMaterial>> credential_material_for_username(
    Connection& c, std::string_view username, InstallationKey const& installation_key) {
  // Adds the two secret columns to the usual ticket columns. Wi-Fi codes are excluded, so they
  // cannot serve as a station login.
  auto s = c.prepare(std::string(TICKET_SELECT) + ", password_hash, password_ciphertext" + TICKET_FROM +
                     " WHERE username = ?1 COLLATE NOCASE AND ticket_kind != 'wifi' LIMIT 1");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, username);
  auto has = s->step();
  if (!has) return {in_error, to_text(has.error())};
  if (!*has) return std::optional<TicketCredentialMaterial>{};
  TicketCredentialMaterial m;
  auto t = detail::read_ticket(*s);
  if (!t) return {in_error, t.error()};
  m.ticket = std::move(*t);
  detail::RowReader const r(*s);
  m.password_hash = r.lenient_text("password_hash");
  m.password_ciphertext = r.lenient_text("password_ciphertext");
  // Ends the read once all columns are copied out, before ticket_password_secret below, which may
  // write to the settings on the same connection.
  s->reset();
  bool const no_hash = !m.password_hash || m.password_hash->empty();
  bool const has_ciphertext = m.password_ciphertext && !m.password_ciphertext->empty();
  // The key is needed only when the ciphertext has to stand in for a missing hash, so an ordinary
  // login does not touch it.
  if (no_hash && has_ciphertext) {
    auto material = ticket_password_secret(c, installation_key);
    if (!material) return {in_error, material.error()};
    m.password_secret = std::move(*material);
  }
  return std::optional<TicketCredentialMaterial>{std::move(m)};
}

// A stored hash decides alone: a mismatch or a failed check is a refusal, and the ciphertext is
// not tried afterwards. Without a hash the decrypted password is compared, and with neither the
// answer is no.
bool verify_credential_material_password(TicketCredentialMaterial const& m, std::string_view password) {
  if (m.password_hash && !m.password_hash->empty()) {
    auto ok = cashiers::queries::verify_password(*m.password_hash, password);
    return ok && *ok;
  }
  if (m.password_ciphertext && !m.password_ciphertext->empty() && m.password_secret) {
    auto plain = decrypt_password_with_secret(*m.password_ciphertext, *m.password_secret);
    if (!plain) return false;
    // CRYPTO_memcmp reads the given number of bytes from both buffers, so the lengths have to
    // match first. Its running time does not depend on where the contents differ.
    return plain->size() == password.size() && CRYPTO_memcmp(plain->data(), password.data(), password.size()) == 0;
  }
  return false;
}

}  // namespace veradazud_db::tickets::queries
