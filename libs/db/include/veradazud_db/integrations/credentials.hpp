#pragma once
// The sealed secrets of the Odeal card POS, the Checkbox cash register and the
// Facturapi account, one row each, and the Checkbox card terminal in use. The
// store keeps cipher, nonce and hint exactly as it is given them: sealing and
// opening are the caller's, and nothing here ever logs them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::integrations::queries {

using veradazud_types::Result;
using Bytes = std::vector<std::uint8_t>;

struct StoredOdealCredentials {
  Bytes merchant_key_cipher;
  Bytes merchant_key_nonce;
  Bytes secret_key_cipher;
  Bytes secret_key_nonce;
  std::string environment;
  std::string merchant_hint;
  std::string secret_hint;

  bool operator==(StoredOdealCredentials const&) const = default;
};

struct StoredCheckboxCredentials {
  Bytes license_key_cipher;
  Bytes license_key_nonce;
  Bytes cashier_login_cipher;
  Bytes cashier_login_nonce;
  Bytes cashier_password_cipher;
  Bytes cashier_password_nonce;
  Bytes cashier_pin_cipher;
  Bytes cashier_pin_nonce;
  bool uses_pin = false;
  std::string license_hint;
  std::string cashier_hint;

  bool operator==(StoredCheckboxCredentials const&) const = default;
};

struct StoredFacturapiCredentials {
  Bytes api_key_cipher;
  Bytes api_key_nonce;
  std::string environment;
  std::string key_hint;

  bool operator==(StoredFacturapiCredentials const&) const = default;
};

struct CheckboxTerminalSelection {
  std::string terminal_id;
  std::string label;

  bool operator==(CheckboxTerminalSelection const&) const = default;
};

// Readers give no value while their row is absent; a stored column of the
// wrong type fails the read rather than giving part of a record.
[[nodiscard]] Result<std::optional<StoredOdealCredentials>> get_odeal_credentials(Connection& c);
[[nodiscard]] Result<std::optional<StoredCheckboxCredentials>> get_checkbox_credentials(Connection& c);
[[nodiscard]] Result<std::optional<StoredFacturapiCredentials>> get_facturapi_credentials(Connection& c);
[[nodiscard]] Result<std::optional<CheckboxTerminalSelection>> get_checkbox_terminal(Connection& c);

// Savers write the single row whole and stamp it with the time of the save;
// an environment the table refuses fails with the database's message and
// keeps the earlier row.
[[nodiscard]] Result<void> save_odeal_credentials(Connection& c, StoredOdealCredentials const& v);
[[nodiscard]] Result<void> save_checkbox_credentials(Connection& c, StoredCheckboxCredentials const& v);
[[nodiscard]] Result<void> save_facturapi_credentials(Connection& c, StoredFacturapiCredentials const& v);
[[nodiscard]] Result<void> clear_checkbox_credentials(Connection& c);
[[nodiscard]] Result<void> clear_facturapi_credentials(Connection& c);
// No selection removes the terminal.
[[nodiscard]] Result<void> set_checkbox_terminal(Connection& c, std::optional<CheckboxTerminalSelection> const& sel);

}  // namespace veradazud_db::integrations::queries
