#pragma once
// The `legacy` section: support for client PCs that speak the older client
// protocol. The older-client bridge turns a copy of it into listeners.
//
// `key` is a secret shared with the older stations. Its built-in value is
// kept because older installations are set up with it; it is never logged.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// The built-in shared key of the older client protocol (nine capital letters).
inline constexpr std::string_view DEFAULT_LEGACY_KEY = "LEGACYKEY";

struct LegacySupportSettings {
  bool enabled = false;
  std::string key{DEFAULT_LEGACY_KEY};
  std::uint16_t udp_server_port = 710;  // frames on +2, file transfer on +7
  std::uint16_t udp_client_port = 711;
  std::string udp_multicast_ip = "230.4.4.46";
  std::string encoding = "cp1254";
  std::uint8_t protocol_version = 12;
  std::string server_version_string = "3.4.01";
  bool allow_unregistered = false;  // kept as stored; nothing acts on it
  std::string protocol_variant = "ste";
  std::uint32_t inactivity_timeout_secs = 10;

  bool operator==(LegacySupportSettings const&) const = default;
};

constexpr std::string_view record_name(LegacySupportSettings const*) { return "LegacySupportSettings"; }

constexpr auto fields(LegacySupportSettings const*) {
  using namespace veradazud_types::record;
  using T = LegacySupportSettings;
  return std::tuple{field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("key", &T::key, DEFAULT_IF_MISSING),
                    field("udp_server_port", &T::udp_server_port, DEFAULT_IF_MISSING),
                    field("udp_client_port", &T::udp_client_port, DEFAULT_IF_MISSING),
                    field("udp_multicast_ip", &T::udp_multicast_ip, DEFAULT_IF_MISSING),
                    field("encoding", &T::encoding, DEFAULT_IF_MISSING),
                    field("protocol_version", &T::protocol_version, DEFAULT_IF_MISSING),
                    field("server_version_string", &T::server_version_string, DEFAULT_IF_MISSING),
                    field("allow_unregistered", &T::allow_unregistered, DEFAULT_IF_MISSING),
                    field("protocol_variant", &T::protocol_variant, DEFAULT_IF_MISSING),
                    field("inactivity_timeout_secs", &T::inactivity_timeout_secs, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
