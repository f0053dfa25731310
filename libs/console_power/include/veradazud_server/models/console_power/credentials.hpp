#pragma once
// The secrets of a paired power link (the Remote Play keys of a PlayStation,
// a TV's client key or token, an Android TV's client identity, the login
// passcode), kept in the link's row sealed with the installation key:
// standard Base64 of the 12-byte nonce followed by the ciphertext and tag.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_server/state.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/console_power.hpp"

namespace veradazud_server::models::console_power {

using veradazud_types::Result;

inline constexpr char ERR_NOT_PAIRED[] = "consoles.power.error.notPaired";
inline constexpr char ERR_CREDENTIAL_CORRUPT[] = "consoles.power.error.credentialCorrupt";
inline constexpr char ERR_PASSCODE_INVALID[] = "consoles.power.error.passcodeInvalid";

struct StoredCredential {
  std::string regist_key;
  std::string rp_key;  // 32 lowercase hex digits
  std::string user_credential;
  std::optional<std::string> access_token;
  std::optional<std::string> certificate_pem;
  std::optional<std::string> private_key_pem;
  std::optional<std::string> login_passcode;

  bool operator==(StoredCredential const&) const = default;
  friend constexpr std::string_view record_name(StoredCredential const*) { return "StoredCredential"; }
  friend constexpr auto fields(StoredCredential const*) {
    using namespace veradazud_types::record;
    using R = StoredCredential;
    return std::tuple{field("regist_key", &R::regist_key, DEFAULT_IF_MISSING),
                      field("rp_key", &R::rp_key, DEFAULT_IF_MISSING),
                      field("user_credential", &R::user_credential, DEFAULT_IF_MISSING),
                      field("access_token", &R::access_token, DEFAULT_IF_MISSING),
                      field("certificate_pem", &R::certificate_pem, DEFAULT_IF_MISSING),
                      field("private_key_pem", &R::private_key_pem, DEFAULT_IF_MISSING),
                      field("login_passcode", &R::login_passcode, DEFAULT_IF_MISSING)};
  }
};

// The compact JSON of the record, all seven keys in order.
std::string credential_json(StoredCredential const& c);
[[nodiscard]] Result<std::string> encrypt_credential(StoredCredential const& c);
// Unseals a stored text; every fault is "consoles.power.error.credentialCorrupt".
[[nodiscard]] Result<StoredCredential> decrypt_credential(std::string_view sealed);

[[nodiscard]] Result<void> store_credential(state::AppState const& app, std::uint32_t console_id,
                                            veradazud_types::types::general::ConsolePowerRole role,
                                            StoredCredential const& c);
// Errors: "consoles.power.error.notPaired", "consoles.power.error.credentialCorrupt",
// or the database's text.
[[nodiscard]] Result<StoredCredential> load_credential_checked(state::AppState const& app, std::uint32_t console_id,
                                                               veradazud_types::types::general::ConsolePowerRole role);
[[nodiscard]] Result<bool> login_passcode_set(state::AppState const& app, std::uint32_t console_id);
// None for an absent or blank passcode, the four ASCII digits, or
// "consoles.power.error.passcodeInvalid".
[[nodiscard]] Result<std::optional<std::string>> validate_login_passcode(std::optional<std::string_view> text);
// 16 bytes from the 32 hex digits of `rp_key`, or credentialCorrupt.
[[nodiscard]] Result<std::array<std::uint8_t, 16>> rp_key_bytes(StoredCredential const& c);

}  // namespace veradazud_server::models::console_power
