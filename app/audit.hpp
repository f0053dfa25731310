#pragma once
// Recording sensitive changes in the hash-chained audit log under the
// signed-in cashier, and the key that signs the chain.
//
// The key is derived from the machine identifier and the installation key
// (a secret file of the configuration folder): anyone who can read the
// database but not that file cannot re-sign an altered chain.
//
// Include from .cpp files only (Asio).

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/audit/queries.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::audit {

using AuditKey = veradazud_db::audit::queries::AuditKey;

// SHA-256 over a fixed 18-byte label, the machine identifier, ":" and the
// installation secret.
AuditKey derive_audit_key(std::string_view machine_id, std::string_view installation_secret);
// "/etc/machine-id" trimmed, or "unknown"; read once.
std::string const& machine_id();
// Stores the key once (the first offered wins).
void init_audit_key(std::string_view installation_secret);
// The stored key; before it is stored, a machine-only key with a warning.
AuditKey audit_signing_key();

// Appends one entry under the signed-in cashier; never fails its caller (a
// failure is logged "audit error [<action>]: <error>").
boost::asio::awaitable<void> record_audit(veradazud_server::state::AppState const& state, std::string action,
                                          std::optional<std::string> target_type,
                                          std::optional<std::string> target_id,
                                          std::optional<std::string> before_value,
                                          std::optional<std::string> after_value);

}  // namespace VeradAzud::audit
