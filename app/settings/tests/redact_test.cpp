// Audit copies of the settings: every stored secret becomes a keyed
// fingerprint; nothing else changes.

#include "settings/redact.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vs = VeradAzud::settings;
using Json = nlohmann::json;

namespace {

// Repeats one byte through the whole key, so tests get reproducible keys that differ whenever the
// fill byte differs.
vs::AuditKey key_of(std::uint8_t fill) {
  vs::AuditKey k{};
  k.fill(fill);
  return k;
}

// A document fragment holding every kind of secret the settings store.
Json with_secrets() {
  // The payment methods cover the shapes the redaction meets in that list: text details, no
  // details, a number, an entry that is not an object, and empty details.
  return Json::parse(R"({
    "client_settings": {"admin_password_hash": "argon2-verifier", "admin_password_enc": "v2:sealed", "online_theme": "dark"},
    "network": {"connection_key": "link-key-123", "server_protocol_password": "qorbluven", "port": 5001},
    "legacy": {"key": "LEGACYKEY", "enabled": true},
    "console_power": {"psn_account_id": "psn-4711", "enabled": false},
    "disk_protection": {"deep_freeze_password": "df-pass", "shadow_defender_password": "sd-pass",
                        "deep_freeze_password_set": true},
    "payment_methods": {"methods": [{"id": "card", "details": "IBAN DE02 1203"}, {"id": "cash"},
                                    {"id": "x", "details": 5}, "not an object", {"id": "e", "details": ""}]}
  })");
}

// A fingerprint is "***" followed by eight lower-case hex digits, 11 characters in all.
bool is_fingerprint(Json const& v) {
  if (!v.is_string()) return false;
  auto const& s = v.get_ref<std::string const&>();
  if (s.size() != 11 || !s.starts_with("***")) return false;
  // The search starts at index 3, behind the stars; finding nothing outside the hex digits means
  // that the rest is well formed.
  return s.find_first_not_of("0123456789abcdef", 3) == std::string::npos;
}

}  // namespace

// Checks the result in two ways: each secret's path must hold a fingerprint, and the dumped text
// must not contain the secret anywhere else.
TEST(Redaction, EverySecretBecomesAFingerprintAndNoSecretRemains) {
  Json doc = with_secrets();
  std::string const before = doc.dump();
  vs::redact_settings_value(doc, key_of(7));
  for (auto const& p : {"/client_settings/admin_password_hash", "/client_settings/admin_password_enc",
                        "/network/connection_key", "/network/server_protocol_password", "/legacy/key", "/console_power/psn_account_id",
                        "/disk_protection/deep_freeze_password", "/disk_protection/shadow_defender_password",
                        "/payment_methods/methods/0/details"}) {
    // at() throws for a missing path, so a redaction that removed the member instead of replacing
    // it would fail here too.
    EXPECT_TRUE(is_fingerprint(doc.at(Json::json_pointer(p)))) << p << ": " << doc.at(Json::json_pointer(p));
  }
  std::string const after = doc.dump();
  for (auto const& secret : {"argon2-verifier", "v2:sealed", "link-key-123", "qorbluven", "LEGACYKEY", "psn-4711", "df-pass",
                             "sd-pass", "IBAN"}) {
    // Guards the next check: a secret misspelt in this list would be absent from the redacted text
    // for the wrong reason.
    EXPECT_NE(before.find(secret), std::string::npos);
    EXPECT_EQ(after.find(secret), std::string::npos) << secret;
  }
  // Everything else passes unchanged: other members, non-string and empty details.
  EXPECT_EQ(doc["client_settings"]["online_theme"], "dark");
  EXPECT_EQ(doc["network"]["port"], 5001);
  EXPECT_EQ(doc["disk_protection"]["deep_freeze_password_set"], true);
  EXPECT_EQ(doc["payment_methods"]["methods"][1], Json::parse(R"({"id":"cash"})"));
  EXPECT_EQ(doc["payment_methods"]["methods"][2]["details"], 5);
  EXPECT_EQ(doc["payment_methods"]["methods"][3], "not an object");
  EXPECT_EQ(doc["payment_methods"]["methods"][4]["details"], "");
}

// The same key and text give the same fingerprint, while a change to either gives another one.
// Audit copies made with one key can therefore show that a secret changed without showing the
// secret.
TEST(Redaction, FingerprintsAreStableKeyedAndTellChangesApart) {
  auto const k = key_of(1);
  EXPECT_EQ(vs::fingerprint(k, "secret"), vs::fingerprint(k, "secret"));
  EXPECT_NE(vs::fingerprint(k, "secret"), vs::fingerprint(k, "secret2"));
  EXPECT_NE(vs::fingerprint(k, "secret"), vs::fingerprint(key_of(2), "secret"));
  // The first four bytes of SHA-256(32 bytes 0x01 || label || "secret"),
  // computed independently of this code.
  EXPECT_EQ(vs::fingerprint(k, "secret"), "***ef6b58b8");
}

// Values of an unexpected shape pass through untouched: a null key, a number where a section
// belongs, and methods given as an object instead of a list. An empty string stays empty, so a
// missing secret does not look like a stored one.
TEST(Redaction, EmptyAbsentAndNonStringValuesStayAsTheyAre) {
  Json doc = Json::parse(R"({"network": {"connection_key": ""}, "legacy": {"key": null},
                             "console_power": 3, "payment_methods": {"methods": {"details": "x"}}})");
  Json const original = doc;
  vs::redact_settings_value(doc, key_of(9));
  EXPECT_EQ(doc, original);
  Json not_object = Json::array({1, 2});
  // An array has no member names, so redacting a named field in it must change nothing.
  vs::redact_field(not_object, "x", key_of(9));
  EXPECT_EQ(not_object, Json::array({1, 2}));
}
