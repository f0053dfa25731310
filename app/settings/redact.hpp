#pragma once
// Audit copies of the settings document: every stored secret is replaced by a
// short keyed fingerprint, so that the audit log shows that a password or key
// changed (the fingerprint changes) without showing it.
//
// Fingerprint: "***" and the first four bytes of SHA-256(audit key || label ||
// value) as eight lowercase hex digits. The key is the audit log's signing
// key, so a fingerprint cannot be checked against guessed values by anyone
// who only holds the audit log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/types/settings.hpp"


namespace VeradAzud::settings {

using AuditKey = std::array<std::uint8_t, 32>;

// Names the fingerprint scheme and its version (28 ASCII characters); the
// same in every build whose fingerprints must compare.
inline constexpr std::string_view REDACTION_LABEL = "veradazud.settings.redact.v1";

// "***" and eight hex digits.
std::string fingerprint(AuditKey const& key, std::string_view value);

// Replaces `object[name]` by its fingerprint when it is a non-empty string;
// anything else (absent, empty, not a string, `object` not an object) stays.
void redact_field(nlohmann::json& object, std::string_view name, AuditKey const& key);

// Redacts every secret of a document in its JSON value form, in place.
void redact_settings_value(nlohmann::json& document, AuditKey const& key);

// The redacted document as compact JSON, its object members in ascending key
// order at every level; nothing when it cannot be written.
std::optional<std::string> redact_settings_for_audit(veradazud_types::types::settings::Settings const& settings,
                                                     AuditKey const& key);

// The settings as shown to a caller who is not a signed-in administrator: the
// connection key and the client administrator's verifier and sealed password
// are emptied.
void withhold_secrets(veradazud_types::types::settings::Settings& settings);
// The disk-protection passwords never reach a window, an administrator's
// neither: both become empty and their `_set` flags tell whether one is
// stored. (Every copy of the settings a window is shown goes through here.)
void withhold_disk_protection_passwords(veradazud_types::types::settings::Settings& settings);

// A document posted back by a window that was shown the settings with their
// secrets withheld: each withheld secret that comes back empty takes the
// stored value (the client administrator's two fields as one pair). The disk
// passwords follow their own rule at the save.
void keep_withheld_secrets(veradazud_types::types::settings::Settings& posted,
                           veradazud_types::types::settings::Settings const& stored);

}  // namespace VeradAzud::settings
