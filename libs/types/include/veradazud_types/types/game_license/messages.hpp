#pragma once
// Lending shared store accounts of the game licence pool to stations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::game_license {

using namespace std::string_view_literals;

struct GameLicenseRequestData {
  std::string provider_key;
  std::optional<std::string> menu_app_id;
  std::string executable_path;
  std::string app_label;
  bool prefer_own_login = false;

  bool operator==(GameLicenseRequestData const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseRequestData const*) { return "GameLicenseRequestData"; }
  friend constexpr auto fields(GameLicenseRequestData const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseRequestData;
    return field_list(field("provider_key", &R::provider_key),
                      field("menu_app_id", &R::menu_app_id),
                      field("executable_path", &R::executable_path),
                      field("app_label", &R::app_label),
                      field("prefer_own_login", &R::prefer_own_login));
  }
};

// `credentials_ciphertext` is encrypted for the station; logs never show it.
struct GameLicenseGrantData {
  std::int64_t license_id = 0;
  std::string provider_key;
  std::string executable_path;
  std::string launch_args_template;
  std::optional<std::string> store_app_id;
  std::optional<std::string> launch_uri;
  std::string lease_token;
  std::string credentials_ciphertext;
  std::string watch_process_name;
  std::int64_t suspension_timeout_seconds = 0;
  std::int64_t heartbeat_interval_seconds = 0;

  bool operator==(GameLicenseGrantData const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseGrantData const*) { return "GameLicenseGrantData"; }
  friend constexpr auto fields(GameLicenseGrantData const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseGrantData;
    return field_list(field("license_id", &R::license_id),
                      field("provider_key", &R::provider_key),
                      field("executable_path", &R::executable_path),
                      field("launch_args_template", &R::launch_args_template),
                      field("store_app_id", &R::store_app_id),
                      field("launch_uri", &R::launch_uri),
                      field("lease_token", &R::lease_token, DEBUG_SECRET),
                      field("credentials_ciphertext", &R::credentials_ciphertext, DEBUG_SECRET),
                      field("watch_process_name", &R::watch_process_name),
                      field("suspension_timeout_seconds", &R::suspension_timeout_seconds),
                      field("heartbeat_interval_seconds", &R::heartbeat_interval_seconds));
  }
};

struct GameLicenseDenialData {
  std::string provider_key;
  std::string reason_code;
  std::string localized_message;
  bool allow_user_login_fallback = false;
  std::string fallback_executable_path;

  bool operator==(GameLicenseDenialData const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseDenialData const*) { return "GameLicenseDenialData"; }
  friend constexpr auto fields(GameLicenseDenialData const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseDenialData;
    return field_list(field("provider_key", &R::provider_key),
                      field("reason_code", &R::reason_code),
                      field("localized_message", &R::localized_message),
                      field("allow_user_login_fallback", &R::allow_user_login_fallback),
                      field("fallback_executable_path", &R::fallback_executable_path));
  }
};

struct GameLicenseHeartbeatData {
  std::int64_t license_id = 0;
  std::string lease_token;
  bool process_alive = false;
  std::int64_t process_pid = 0;

  bool operator==(GameLicenseHeartbeatData const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseHeartbeatData const*) { return "GameLicenseHeartbeatData"; }
  friend constexpr auto fields(GameLicenseHeartbeatData const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseHeartbeatData;
    return field_list(field("license_id", &R::license_id),
                      field("lease_token", &R::lease_token, DEBUG_SECRET),
                      field("process_alive", &R::process_alive),
                      field("process_pid", &R::process_pid));
  }
};

struct GameLicenseReleaseData {
  std::int64_t license_id = 0;
  std::string lease_token;
  std::string reason;
  bool session_still_active = false;

  bool operator==(GameLicenseReleaseData const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseReleaseData const*) { return "GameLicenseReleaseData"; }
  friend constexpr auto fields(GameLicenseReleaseData const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseReleaseData;
    return field_list(field("license_id", &R::license_id),
                      field("lease_token", &R::lease_token, DEBUG_SECRET),
                      field("reason", &R::reason),
                      field("session_still_active", &R::session_still_active));
  }
};

struct GameLicenseRevokeData {
  std::int64_t license_id = 0;
  std::string reason;
  std::string localized_message;

  bool operator==(GameLicenseRevokeData const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseRevokeData const*) { return "GameLicenseRevokeData"; }
  friend constexpr auto fields(GameLicenseRevokeData const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseRevokeData;
    return field_list(field("license_id", &R::license_id),
                      field("reason", &R::reason),
                      field("localized_message", &R::localized_message));
  }
};

struct GameLicenseClientProvider {
  std::string provider_key;
  std::string display_name;
  bool enabled = false;
  std::string process_name;
  std::string launch_args_template;
  std::string no_license_message;
  bool customer_can_open_directly = false;
  bool allow_in_timed_sessions = false;
  bool auto_capture_enabled = false;

  bool operator==(GameLicenseClientProvider const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseClientProvider const*) { return "GameLicenseClientProvider"; }
  friend constexpr auto fields(GameLicenseClientProvider const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseClientProvider;
    return field_list(field("provider_key", &R::provider_key),
                      field("display_name", &R::display_name),
                      field("enabled", &R::enabled),
                      field("process_name", &R::process_name),
                      field("launch_args_template", &R::launch_args_template),
                      field("no_license_message", &R::no_license_message),
                      field("customer_can_open_directly", &R::customer_can_open_directly),
                      field("allow_in_timed_sessions", &R::allow_in_timed_sessions),
                      field("auto_capture_enabled", &R::auto_capture_enabled));
  }
};

struct GameLicenseClientConfig {
  std::vector<GameLicenseClientProvider> providers;

  bool operator==(GameLicenseClientConfig const&) const = default;
  friend constexpr std::string_view record_name(GameLicenseClientConfig const*) { return "GameLicenseClientConfig"; }
  friend constexpr auto fields(GameLicenseClientConfig const*) {
    using namespace veradazud_types::record;
    using R = GameLicenseClientConfig;
    return field_list(field("providers", &R::providers));
  }
};

}  // namespace veradazud_types::types::game_license
