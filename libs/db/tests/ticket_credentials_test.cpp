// Ticket credentials: generated names and codes, the ticket password key
// sealed under the installation key, inserts with their retries and their
// all-or-nothing limits, reading passwords back and the station login check.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <regex>

#include "ticket_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/tickets/credentials.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::tickets;
using veradazud_types::types::general::TicketKind;
using veradazud_types::types::general::TicketStatus;

// regex_match needs the whole text to fit, so the patterns below need no anchors and extra
// characters at either end fail.
bool matches(std::string const& s, char const* re) { return std::regex_match(s, std::regex(re)); }

// Returns the setting exactly as stored, without opening it, so tests can see whether it is
// sealed. It throws on an error because ASSERT macros cannot be used in a function that returns a
// value; gtest reports the exception as a failure.
std::string stored_key(Connection& c) {
  auto v = veradazud_db::app_settings::get(c, tk::TICKET_PASSWORD_KEY_SETTING);
  if (!v) throw std::runtime_error(v.error().message);
  return v->value_or("<none>");
}

TEST(TicketCredentials, UsernamesFromPrefixes) {
  struct Case {
    std::optional<std::string> prefix;
    char const* pattern;
  };
  // A prefix is reduced to ASCII letters and digits, put in capitals and cut to 12 characters:
  // "ab-c 12" gives "ABC12", and the accented letters of the last case are dropped. When nothing
  // is left, or no prefix is given, the name starts with "ticket-".
  Case const cases[] = {
      {"ab-c 12", "ABC12[0-9]{6}"},
      {"abcdefghijklmnopqrst", "ABCDEFGHIJKL[0-9]{6}"},
      {"-- !?", "ticket-[0-9]{6}"},
      {std::nullopt, "ticket-[0-9]{6}"},
      {"çafé9", "AF9[0-9]{6}"},
  };
  for (auto const& k : cases) {
    auto const name = tk::generate_username_with_prefix(k.prefix ? std::optional<std::string_view>(*k.prefix)
                                                                 : std::nullopt);
    EXPECT_TRUE(matches(name, k.pattern)) << k.prefix.value_or("<none>") << " gave " << name;
  }
  // The password alphabet has no 0, 1, L or vowels.
  EXPECT_TRUE(matches(tk::random_password(), "[23456789BCDFGHJKMNPQRSTVWXYZ]{8}"));
}

TEST(TicketCredentials, WifiCodeLettersAreHeldToTwoToSix) {
  struct Case {
    std::uint8_t letters;
    std::size_t expected;
  };
  // Requests below 2 or above 6 letters are moved to the nearer limit and not refused: 0 gives 2
  // and 9 gives 6.
  for (auto const k : {Case{0, 2}, Case{1, 2}, Case{4, 4}, Case{6, 6}, Case{9, 6}}) {
    // The codes are random, so each case is drawn twenty times.
    for (int i = 0; i < 20; ++i) {
      auto const code = tk::generate_wifi_code(k.letters);
      // Six digits follow the letters, so a request for 4 gives 10 characters. The pattern below
      // accepts 2 to 6 letters, so only this check ties the length to the request.
      ASSERT_EQ(code.size(), k.expected + 6) << code;
      EXPECT_TRUE(matches(code, "[ACDEFGHJKMNPQRTUVWXY]{2,6}[0-9]{6}")) << code;
    }
  }
}

TEST(TicketCredentials, ReservedNamesAndLookupsIgnoreCaseButNeverMatchPatterns) {
  // The reserved part is "ticket-" with its hyphen, in any case, which is also how generated names
  // without a prefix begin. "ticket42" and "tickets-1" lack that exact start and stay free.
  EXPECT_TRUE(tk::is_reserved_ticket_username("Ticket-42"));
  EXPECT_TRUE(tk::is_reserved_ticket_username("ticket-"));
  EXPECT_FALSE(tk::is_reserved_ticket_username("ticket42"));
  EXPECT_FALSE(tk::is_reserved_ticket_username("tickets-1"));

  auto db = schema_db();
  auto& c = *db;
  add_ticket(c, {.username = "ABC123456"});
  // Blanks round the name are ignored as well as its case.
  EXPECT_TRUE(value(tk::ticket_username_exists(c, "  abc123456 ")));
  // In a LIKE comparison "ABC12345_" and "abc%" would both find the ticket ABC123456. The name
  // must be compared literally, and the quote in the last text must stay data.
  for (char const* hostile : {"%", "ABC12345_", "abc%", "' OR 1=1 --"}) {
    EXPECT_FALSE(value(tk::ticket_username_exists(c, hostile))) << hostile;
    EXPECT_FALSE(value(tk::credential_material_for_username(c, hostile, test_installation_key()))) << hostile;
  }
}

TEST(TicketCredentials, PasswordKeyIsSealedUnderTheInstallationKey) {
  auto db = schema_db();
  auto& c = *db;
  auto const key = test_installation_key();
  // The first request makes the key and stores it; no separate setup step is needed.
  auto const material = value(tk::ticket_password_secret(c, key));
  ASSERT_TRUE(matches(material, "veradazud-ticket-password-v1:[0-9a-f]{64}")) << material;
  // What is stored is the hex part without the prefix, so the search for clear text below must
  // look for the hex alone.
  auto const hex = material.substr(tk::TICKET_KEY_MATERIAL_PREFIX.size());
  auto const sealed = stored_key(c);
  EXPECT_TRUE(sealed.starts_with("vzs1:"));
  EXPECT_EQ(sealed.find(hex), std::string::npos) << "the key must not sit in the clear";
  // The second way to the key must give the same text, since passwords encrypted under one key
  // cannot be read with another.
  EXPECT_EQ(value(tk::password_secret_for_ticket_generation(c, key)), material) << "made once, kept";

  // Another installation's key opens nothing and replaces nothing.
  auto const wrong = tk::ticket_password_secret(c, test_installation_key(99));
  ASSERT_FALSE(wrong);
  // Failing to open the key must not lead to a new one being stored, because every password
  // encrypted under the old key would then be lost.
  EXPECT_EQ(stored_key(c), sealed);
}

TEST(TicketCredentials, ClearKeyFromBeforeSealingIsSealedAndKeepsOldPasswordsReadable) {
  auto db = schema_db();
  auto& c = *db;
  std::string const clear_hex(64, 'a');
  // The key is stored as bare hex, without the "vzs1:" mark that a sealed value carries.
  ok(veradazud_db::app_settings::set(c, tk::TICKET_PASSWORD_KEY_SETTING, clear_hex));
  // Tickets are encrypted under the prefix and the hex together, so the old password is made with
  // that same text.
  std::string const old_material = std::string(tk::TICKET_KEY_MATERIAL_PREFIX) + clear_hex;
  auto const old_ct = value(veradazud_types::crypto::encrypt_with_key("K7M2P9QX", old_material));
  add_ticket(c, {.id = "old"});
  ok(c.exec("UPDATE tickets SET password_ciphertext = ?1 WHERE id = 'old'", old_ct));

  auto const key = test_installation_key();
  // Reading a ticket password is enough to bring the stored key into its sealed form, as the next
  // lines show.
  EXPECT_EQ(value(tk::decrypt_ticket_password(c, "old", key)), std::optional<std::string>("K7M2P9QX"));
  auto const now_stored = stored_key(c);
  EXPECT_TRUE(now_stored.starts_with("vzs1:"));
  // Only the wrapping changes. The key inside is the same, so tickets encrypted earlier need no
  // change.
  EXPECT_EQ(value(veradazud_types::crypto::open_with_installation_key(key, now_stored)), clear_hex);
  EXPECT_EQ(value(tk::ticket_password_secret(c, key)), old_material);
}

// A password sealed while the key was the bare SHA-256 of the key text (the
// layout of that time, made here by hand) still opens, at the station login
// and for printing, and printing seals it anew in today's form.
std::string sealed_before_the_label(std::string_view plain, std::string_view key_text) {
  // The AES key is the plain SHA-256 of the key text, with nothing added before it.
  std::array<unsigned char, 32> key{};
  SHA256(reinterpret_cast<unsigned char const*>(key_text.data()), key_text.size(), key.data());
  // The layout is a 12-byte nonce, then the ciphertext, as long as the password, then a 16-byte
  // tag. A password of 8 characters takes 12 + 8 + 16 = 36 bytes.
  std::vector<unsigned char> out(12 + plain.size() + 16, 0);
  // The nonce is random and stored in front, because decryption needs the same one.
  RAND_bytes(out.data(), 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data());
  EVP_EncryptUpdate(ctx, out.data() + 12, &len, reinterpret_cast<unsigned char const*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + 12 + len, &fin);
  // The tag exists only after the final step, so it must be fetched here and not earlier. It goes
  // right behind the ciphertext.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  // EVP_EncodeBlock also writes a closing zero byte, hence the extra one. 36 bytes give 48
  // characters in a buffer of 49, and the resize cuts the text to the returned length, which
  // leaves the zero out.
  std::string b64(4 * ((out.size() + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out.data(),
                                                      static_cast<int>(out.size()))));
  return b64;
}

TEST(TicketCredentials, PasswordSealedBeforeTheKeyLabelStillOpensAndIsSealedAnew) {
  auto db = schema_db();
  auto& c = *db;
  auto const key = test_installation_key();
  auto const material = value(tk::ticket_password_secret(c, key));
  auto const older = sealed_before_the_label("K7M2P9QX", material);
  // Today's decryption alone refuses the older form. Whatever opens it below must therefore be the
  // ticket code's own handling of old passwords.
  EXPECT_FALSE(veradazud_types::crypto::decrypt_with_key(older, material));
  add_ticket(c, {.id = "older"});
  // The hash is removed so that the login check has only the ciphertext to go by.
  ok(c.exec("UPDATE tickets SET password_ciphertext = ?1, password_hash = NULL WHERE id = 'older'", older));

  auto const username = text_of(c, "SELECT username FROM tickets WHERE id = 'older'");
  auto const m = value(tk::credential_material_for_username(c, username, key));
  ASSERT_TRUE(m);
  EXPECT_TRUE(tk::verify_credential_material_password(*m, "K7M2P9QX"));
  // Differs from the right password in the last character only.
  EXPECT_FALSE(tk::verify_credential_material_password(*m, "K7M2P9QY"));

  // Reading for printing returns the password and also writes the newly sealed form back to the
  // ticket.
  EXPECT_EQ(value(tk::decrypt_ticket_password(c, "older", key)), std::optional<std::string>("K7M2P9QX"));
  auto const resealed = text_of(c, "SELECT password_ciphertext FROM tickets WHERE id = 'older'");
  EXPECT_NE(resealed, older);
  // The new text opens with today's decryption, which refused the older one above.
  EXPECT_EQ(value(veradazud_types::crypto::decrypt_with_key(resealed, material)), "K7M2P9QX");
  // A second reading goes through the new form and must give the same password.
  EXPECT_EQ(value(tk::decrypt_ticket_password(c, "older", key)), std::optional<std::string>("K7M2P9QX"));
}

TEST(TicketCredentials, WifiTicketsNeverCarryStationLoginFlagsAndKeepTheirLimits) {
  auto db = schema_db();
  auto& c = *db;
  add_member(c, "m-1", "ana");
  auto const material = value(tk::ticket_password_secret(c, test_installation_key()));
  tk::NewTicket t;
  t.kind = TicketKind::Wifi;
  // Both station flags are set on purpose: the insert must drop them for a Wi-Fi ticket, so the
  // stored row below has neither, and no QR token.
  t.single_use = true;
  t.qr_enabled = true;
  t.code_letters = 3;
  t.duration_minutes = 60;
  t.wifi = tk::NewWifiTicketLimits{.data_mb = 500, .max_devices = 2, .member_id = "m-1"};
  auto const made = value(tk::insert_with_prepared_secret(c, t, unhashed_secret(material)));
  // Three letters were asked for, so the name is a Wi-Fi code of 3 letters and 6 digits and does
  // not follow the prefix rules.
  EXPECT_TRUE(matches(made.username, "[ACDEFGHJKMNPQRTUVWXY]{3}[0-9]{6}")) << made.username;
  EXPECT_FALSE(made.qr_token);
  auto const row = *value(tk::get_by_id(c, made.id));
  EXPECT_FALSE(row.single_use);
  EXPECT_FALSE(row.qr_enabled);
  EXPECT_FALSE(row.qr_token);
  EXPECT_EQ(row.status, TicketStatus::Pending);
  ASSERT_TRUE(row.wifi);
  EXPECT_EQ(row.wifi->member_name, std::optional<std::string>("m-1"));
  // The input has no such flag; it reads as true for these limits, which name a member.
  EXPECT_TRUE(row.wifi->member_sale);
  EXPECT_EQ(row.wifi->data_mb, std::optional<std::int64_t>(500));
  // Wi-Fi codes never log in at a station.
  EXPECT_FALSE(value(tk::credential_material_for_username(c, made.username, test_installation_key())));

  // A ticket of the default kind gets a QR token without asking for one, and its name comes from
  // the prefix in capitals.
  tk::NewTicket station;
  station.username_prefix = "bar";
  auto const s = value(tk::insert_with_prepared_secret(c, station, unhashed_secret(material)));
  ASSERT_TRUE(s.qr_token);
  EXPECT_TRUE(veradazud_types::is_uuid_text(*s.qr_token));
  EXPECT_TRUE(matches(s.username, "BAR[0-9]{6}"));
}

TEST(TicketCredentials, EmptyHashLogsInThroughTheCiphertext) {
  auto db = schema_db();
  auto& c = *db;
  auto const key = test_installation_key();
  auto const material = value(tk::ticket_password_secret(c, key));
  auto secret = unhashed_secret(material);
  auto const made = value(tk::insert_with_prepared_secret(c, tk::NewTicket{}, secret));
  // The empty hash is stored as NULL, not as an empty text. COALESCE makes that visible as a word.
  EXPECT_EQ(text_of(c, "SELECT COALESCE(password_hash, 'null') FROM tickets"), "null");

  auto const m = value(tk::credential_material_for_username(c, made.username, key));
  ASSERT_TRUE(m);
  // Without a hash the password can only be checked by decrypting it, so the key text must come
  // along with the ticket's data.
  EXPECT_EQ(m->password_secret, std::optional<std::string>(material));
  EXPECT_TRUE(tk::verify_credential_material_password(*m, secret.password));
  // The whole password must match: the right one with a character added is refused, and so is an
  // empty one.
  EXPECT_FALSE(tk::verify_credential_material_password(*m, secret.password + "x"));
  EXPECT_FALSE(tk::verify_credential_material_password(*m, ""));
}

TEST(TicketCredentials, HashedPasswordLogsInWithoutFetchingTheKey) {
  auto db = schema_db();
  auto& c = *db;
  auto const key = test_installation_key();
  auto const material = value(tk::ticket_password_secret(c, key));
  auto const secret = value(tk::prepare_ticket_secret(material));
  // The hash text carries its own settings: Argon2id with 19456 KiB of memory, 2 passes and 1
  // lane. Changing them changes this prefix.
  ASSERT_TRUE(secret.password_hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  // The password is also kept encrypted beside the hash, because a hash cannot be turned back into
  // a password for printing.
  EXPECT_EQ(value(veradazud_types::crypto::decrypt_with_key(secret.password_ciphertext, material)), secret.password);
  tk::NewTicket t;
  t.username_prefix = "ab";
  auto const made = value(tk::insert_with_prepared_secret(c, t, secret));
  // The generated name is in capitals, so this looks the ticket up by a spelling that differs from
  // the stored one.
  auto const lower = veradazud_types::text::ascii_lower(made.username);
  auto const m = value(tk::credential_material_for_username(c, lower, key));
  ASSERT_TRUE(m);
  // The hash is enough to check the password, so the key is not handed out with the ticket's data.
  EXPECT_FALSE(m->password_secret);
  EXPECT_TRUE(tk::verify_credential_material_password(*m, secret.password));
  EXPECT_FALSE(tk::verify_credential_material_password(*m, "WRONGPWD"));
}

TEST(TicketCredentials, PasswordsReadBackForPrinting) {
  auto db = schema_db();
  auto& c = *db;
  auto const key = test_installation_key();
  auto const material = value(tk::ticket_password_secret(c, key));
  auto const secret = unhashed_secret(material);
  auto const made = value(tk::insert_with_prepared_secret(c, tk::NewTicket{}, secret));
  auto const with = value(tk::get_with_secret(c, made.id, key));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->password_plain, secret.password);
  EXPECT_TRUE(with->print_ok);

  // A ticket without a ciphertext is still returned, with an empty password and print_ok false.
  // Only an unknown id gives nullopt, so callers must check print_ok before printing.
  add_ticket(c, {.id = "bare"});
  auto const bare = value(tk::get_with_secret(c, "bare", key));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->password_plain, "");
  EXPECT_FALSE(bare->print_ok);
  EXPECT_EQ(value(tk::get_with_secret(c, "missing", key)), std::nullopt);

  // A ciphertext that does not authenticate is an error, not a password.
  ok(c.exec("UPDATE tickets SET password_ciphertext = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE id = 'bare'"));
  // Damaged data gives an error, so it can be told from a ticket that has no stored password.
  EXPECT_FALSE(tk::decrypt_ticket_password(c, "bare", key));
}

TEST(TicketCredentials, InsertRetriesCollisionsThenFailsWithoutARow) {
  auto db = schema_db();
  auto& c = *db;
  auto const material = value(tk::ticket_password_secret(c, test_installation_key()));
  // Every insert meets a taken username.
  ok(c.execute("CREATE TRIGGER always_taken BEFORE INSERT ON tickets BEGIN "
               "SELECT RAISE(ABORT, 'UNIQUE constraint failed: tickets.username'); END"));
  // The trigger's message copies SQLite's own text for a taken username, so each new name looks
  // like a collision. The insert must give up after a limited number of tries and return that
  // text.
  auto const r = tk::insert_with_prepared_secret(c, tk::NewTicket{}, unhashed_secret(material));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("tickets.username"), std::string::npos) << r.error();
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM tickets"), 0);

  // Any other failure ends the insert at once with its own text.
  ok(c.execute("DROP TRIGGER always_taken"));
  ok(c.execute("CREATE TRIGGER broken BEFORE INSERT ON tickets BEGIN SELECT RAISE(ABORT, 'disk trouble'); END"));
  auto const other = tk::insert_with_prepared_secret(c, tk::NewTicket{}, unhashed_secret(material));
  ASSERT_FALSE(other);
  // The text is compared whole: an error that is not a collision reaches the caller unchanged.
  EXPECT_EQ(other.error(), "disk trouble");
}

TEST(TicketCredentials, TicketAndItsLimitsAreWrittenTogetherOrNotAtAll) {
  auto db = schema_db();
  auto& c = *db;
  auto const material = value(tk::ticket_password_secret(c, test_installation_key()));
  tk::NewTicket t;
  t.kind = TicketKind::Wifi;
  // The limits name a member that does not exist: their row fails.
  t.wifi = tk::NewWifiTicketLimits{.max_devices = 1, .member_id = "no-such-member"};
  auto const r = tk::insert_with_prepared_secret(c, t, unhashed_secret(material));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("FOREIGN KEY"), std::string::npos) << r.error();
  // The ticket itself is valid and only its limits fail, so a count of 0 shows that the ticket is
  // not kept without them.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM tickets"), 0);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM ticket_wifi_limits"), 0);
}

}  // namespace
