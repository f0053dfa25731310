#pragma once
// The `access_log` section: switches the access log of device, session and
// connection events on and off, and tunes what client PCs collect for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct AccessLogSettings {
  bool enabled = false;
  bool log_connections = false;
  bool log_domains = true;    // effective only with `enabled` and `log_connections`
  bool log_processes = true;  // effective only with `enabled` and `log_connections`
  std::uint32_t retention_days = 730;
  std::uint32_t snapshot_interval_secs = 30;  // sent to client PCs as at least 5
  std::uint32_t dedup_window_secs = 300;      // sent to client PCs as at least 30
  std::string public_ip;                      // applied trimmed

  bool operator==(AccessLogSettings const&) const = default;
};

constexpr std::string_view record_name(AccessLogSettings const*) { return "AccessLogSettings"; }

constexpr auto fields(AccessLogSettings const*) {
  using namespace veradazud_types::record;
  using T = AccessLogSettings;
  return std::tuple{field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("log_connections", &T::log_connections, DEFAULT_IF_MISSING),
                    field("log_domains", &T::log_domains, DEFAULT_IF_MISSING),
                    field("log_processes", &T::log_processes, DEFAULT_IF_MISSING),
                    field("retention_days", &T::retention_days, DEFAULT_IF_MISSING),
                    field("snapshot_interval_secs", &T::snapshot_interval_secs, DEFAULT_IF_MISSING),
                    field("dedup_window_secs", &T::dedup_window_secs, DEFAULT_IF_MISSING),
                    field("public_ip", &T::public_ip, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
