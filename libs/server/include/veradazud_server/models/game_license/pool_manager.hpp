#pragma once
// Lending the cafe's game accounts to stations: the answer to a station's
// request (an account sealed for the station, or a refusal with its reason),
// handing an undeliverable account back, the provider list stations get and
// the window's notice that the pool changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/game_license/messages.hpp"

namespace veradazud_server::models::game_license::pool_manager {

namespace glt = veradazud_types::types::game_license;

inline constexpr char RUNTIME_CHANGED_EVENT[] = "game-license-runtime-changed";

// A station's request as the request handler hands it over, with what it
// found of the station, its session and the menu application.
struct LendingRequest {
  std::string provider_key;
  std::string client_mac;
  std::optional<std::string> member_id;
  std::optional<std::string> session_id;
  std::string executable_name_hint;
  std::string menu_app_id;
  std::string executable_path;
  std::string connection_key;
  std::string client_version;
  std::string client_platform;
  std::optional<std::string> store_app_id;
  std::optional<std::string> launch_uri;
  bool session_eligible = false;
  bool session_timed = false;
  bool prefer_own_login = false;
};

using LendingAnswer = std::variant<glt::GameLicenseGrantData, glt::GameLicenseDenialData>;

// Never fails: every failure is a refusal. `now` is the pool's clock.
LendingAnswer process_license_request(state::AppState const& app, LendingRequest const& req, std::int64_t now);
// Frees an account whose grant could not reach the station.
void release_failed_checkout(state::AppState const& app, std::int64_t license_id, std::string_view reason,
                             std::int64_t now);
// Seals the credential text for a station of that version under the
// connection key ("v2:" passphrase form from 5.1.4 on, else the key form).
veradazud_types::Result<std::string> encrypt_credentials_for_client(std::string_view credential_text,
                                                                    std::string_view connection_key,
                                                                    std::string_view client_version);
// Every provider, enabled or not; empty when the store cannot be read.
glt::GameLicenseClientConfig build_client_config(state::AppState const& app);
veradazud_types::types::client_server::Command build_client_config_command(state::AppState const& app);
void emit_runtime_changed(state::AppState const& app);

}  // namespace veradazud_server::models::game_license::pool_manager
