/*
 * Keeps stored passwords and keys out of the audit text and out of what a window is shown, along
 * two separate paths. For the audit, the settings become a JSON value, the secrets in it are found
 * by section and member name, and each non-empty string gives way to a keyed hash prefix. For a
 * window, the withhold functions empty members of the struct itself, so they belong on a copy and
 * not on the live document. keep_withheld_secrets is the way back: it refills a posted document
 * from the stored one.
 */
#include "settings/redact.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace VeradAzud::settings {

namespace {

using Json = nlohmann::json;

// The label is hashed into each fingerprint, so an edit to it would make old and new audit entries
// incomparable; one that alters its length stops the build here.
static_assert(REDACTION_LABEL.size() == 28);

// Section, then member: the secrets the document stores.
constexpr std::pair<std::string_view, std::string_view> SECRETS[] = {
    {"client_settings", "admin_password_hash"},
    {"client_settings", "admin_password_enc"},
    {"network", "connection_key"},
    {"network", "server_protocol_password"},
    {"legacy", "key"},
    {"console_power", "psn_account_id"},
    {"disk_protection", "deep_freeze_password"},
    {"disk_protection", "shadow_defender_password"},
};

}  // namespace

std::string fingerprint(AuditKey const& key, std::string_view value) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The key (32 bytes) and the label (28 bytes) have fixed lengths, so the value begins at byte 60
  // of the input and no separator is needed. The chain stops at the first step that fails.
  bool const ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 &&
                  EVP_DigestUpdate(ctx, REDACTION_LABEL.data(), REDACTION_LABEL.size()) == 1 &&
                  EVP_DigestUpdate(ctx, value.data(), value.size()) == 1 && EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  // SHA-256 cannot fail short of a broken crypto library; never let the value
  // through in that case.
  if (!ok || len < 4) return "***????????";
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "***";
  for (int i = 0; i < 4; ++i) {
    // High half first, then low: a byte 0xAF adds "af". Four bytes give the eight digits.
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

void redact_field(Json& object, std::string_view name, AuditKey const& key) {
  // find on a JSON value that is not an object does not give a member, so the type is tested
  // first.
  if (!object.is_object()) return;
  auto const it = object.find(name);
  if (it == object.end() || !it->is_string()) return;
  auto const& value = it->get_ref<std::string const&>();
  // An empty secret stays empty, so the audit copy still tells "none stored" from "one stored".
  if (value.empty()) return;
  *it = fingerprint(key, value);
}

void redact_settings_value(Json& document, AuditKey const& key) {
  if (!document.is_object()) return;
  for (auto const& [section, member] : SECRETS) {
    auto const it = document.find(section);
    if (it != document.end()) redact_field(*it, member, key);
  }
  // Payment methods are a list, which the section and member table cannot address. Entries that
  // are not objects pass through redact_field unchanged.
  auto const pm = document.find("payment_methods");
  if (pm == document.end() || !pm->is_object()) return;
  auto const methods = pm->find("methods");
  if (methods == pm->end() || !methods->is_array()) return;
  for (auto& m : *methods) redact_field(m, "details", key);
}

std::optional<std::string> redact_settings_for_audit(veradazud_types::types::settings::Settings const& settings,
                                                     AuditKey const& key) {
  try {
    Json doc = veradazud_types::types::settings::write_settings_value(settings);
    redact_settings_value(doc, key);
    // dump throws on text that is not valid UTF-8; the catch then gives up the whole copy, so the
    // caller gets no text at all and not a half-redacted one.
    return doc.dump();
  } catch (std::exception const&) {
    return std::nullopt;
  }
}

void withhold_secrets(veradazud_types::types::settings::Settings& settings) {
  settings.network.connection_key.clear();
  settings.client_settings.admin_password_hash.clear();
  settings.client_settings.admin_password_enc.clear();
}

void withhold_disk_protection_passwords(veradazud_types::types::settings::Settings& settings) {
  auto& dp = settings.disk_protection;
  // Both flags are taken before the passwords are cleared below; in the other order they would
  // always be false.
  dp.deep_freeze_password_set = !dp.deep_freeze_password.empty();
  dp.shadow_defender_password_set = !dp.shadow_defender_password.empty();
  dp.deep_freeze_password.clear();
  dp.shadow_defender_password.clear();
}

void keep_withheld_secrets(veradazud_types::types::settings::Settings& posted,
                           veradazud_types::types::settings::Settings const& stored) {
  auto const blank = [](std::string const& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
  };
  if (blank(posted.network.connection_key) && !blank(stored.network.connection_key))
    posted.network.connection_key = stored.network.connection_key;
  auto& cs = posted.client_settings;
  // The stored pair returns only when both fields are empty. A posted hash with an empty sealed
  // password stays as posted, since adding the stored sealed one could join halves of two
  // different passwords.
  if (cs.admin_password_hash.empty() && cs.admin_password_enc.empty()) {
    cs.admin_password_hash = stored.client_settings.admin_password_hash;
    cs.admin_password_enc = stored.client_settings.admin_password_enc;
  }
}

}  // namespace VeradAzud::settings
