#pragma once
// A provider of the game-account pool (a store or launcher such as Steam):
// how its accounts are lent, watched and taken back.

#include <cstdint>
#include <string>

namespace veradazud_types::types::game_license {

struct GameLicenseProvider {
  std::int64_t id = 0;
  std::string provider_key;
  std::string display_name;
  bool enabled = false;
  std::string process_name;
  std::string launch_args_template;
  std::string no_license_message;
  bool customer_can_open_directly = false;
  bool allow_in_timed_sessions = false;
  bool auto_capture_enabled = false;
  std::int64_t suspension_timeout_seconds = 0;
  std::int64_t heartbeat_timeout_seconds = 0;

  bool operator==(GameLicenseProvider const&) const = default;
};

}  // namespace veradazud_types::types::game_license
