#pragma once
// Whether a station's client program is recent enough for a command, a
// configuration or a record layout, from the version text it reports; and
// the ordering of two release versions for update offers. Pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veradazud_server::models::server {

using VersionTriple = std::array<std::uint32_t, 3>;

// The strict reading: "[v]MAJOR.MINOR.PATCH[-tag]", exactly three numbers.
std::optional<VersionTriple> parse_client_version(std::string_view text);

bool client_supports_access_log(std::string_view v);
bool client_supports_access_log_v2(std::string_view v);
bool client_supports_access_log_v3(std::string_view v);
bool client_supports_session_time_adjust(std::string_view v);
bool client_supports_client_logs(std::string_view v);
bool client_supports_server_identity_pin(std::string_view v);
bool client_supports_shell_command(std::string_view v);
bool client_supports_disk_protection(std::string_view v);
bool client_supports_communication(std::string_view v);
bool client_supports_client_tasks(std::string_view v);
bool client_supports_remote_fs(std::string_view v);
bool client_supports_client_restrictions(std::string_view v);
bool client_supports_credential_cipher_v2(std::string_view v);
bool client_supports_idle_tasks(std::string_view v);
bool client_supports_idle_until_input(std::string_view v);
bool client_supports_rich_clipboard(std::string_view v);
bool client_supports_profile_layer(std::string_view v);
bool client_supports_session_usage_shift(std::string_view v);
bool client_supports_virtual_print(std::string_view v);
bool client_supports_security_config(std::string_view v);
// The web filter: 5.2.1 or later.
bool client_supports_web_filter(std::string_view v);

enum class ClientTaskTrigger : std::uint8_t {
  session_start,
  session_end,
  client_start,
  last_minutes,
  manual,
  scheduled,
  member_login,
  guest_login,
  idle_locked,
  idle_in_session,
  idle_locked_until_input,
};
bool client_decodes_trigger(std::string_view v, ClientTaskTrigger t);

// The lenient reading of the ordering test.
struct ReleaseVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  bool pre_release = false;
  std::optional<std::uint32_t> beta;
};
std::optional<ReleaseVersion> parse_version(std::string_view text);
// True when `version` is older than `reference`.
bool client_version_is_older(std::string_view version, std::string_view reference);

}  // namespace veradazud_server::models::server
