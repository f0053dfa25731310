#pragma once
// One entry of the cafe's pool of software licences as the window sees it:
// the stored columns of `licenses` and three figures derived from the
// runtime tables (rights in use, the latest runtime event).
//
// JSON reading: `name`, `description`, `type_name`, `qty`,
// `concurrent_rights`, `provider`, `expires_at`, `status` and `license` are
// required (the column name "type" is not an alias); the process rules read
// as empty, the heartbeat time-out as 60, the active sessions as 0 when
// missing. The array form needs at least the first sixteen values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general {

inline constexpr std::uint64_t DEFAULT_LICENSE_HEARTBEAT_SECS = 60;

struct License {
  std::optional<std::int64_t> id;
  std::string name;
  std::string description;
  std::string type_name;
  double qty = 0.0;
  // 0 or less: no limit; a fraction counts as the next whole number.
  double concurrent_rights = 1.0;
  std::string provider;
  // 0 or less: never expires.
  std::int64_t expires_at = 0;
  std::string status;
  std::string process_name;
  std::string process_exec;
  std::uint64_t heartbeat_timeout_secs = DEFAULT_LICENSE_HEARTBEAT_SECS;
  std::string license;
  std::optional<std::string> key;
  std::optional<std::string> public_key;
  std::optional<std::string> cashier_id;
  std::uint32_t active_sessions = 0;
  std::optional<std::string> last_event_type;
  std::optional<std::int64_t> last_event_at;

  bool operator==(License const&) const = default;
  friend constexpr std::string_view record_name(License const*) { return "License"; }
  friend constexpr auto fields(License const*) {
    using namespace veradazud_types::record;
    using R = License;
    return field_list(field("id", &R::id), field("name", &R::name), field("description", &R::description),
                      field("type_name", &R::type_name), field("qty", &R::qty),
                      field("concurrent_rights", &R::concurrent_rights), field("provider", &R::provider),
                      field("expires_at", &R::expires_at), field("status", &R::status),
                      field("process_name", &R::process_name, DEFAULT_IF_MISSING),
                      field("process_exec", &R::process_exec, DEFAULT_IF_MISSING),
                      field("heartbeat_timeout_secs", &R::heartbeat_timeout_secs, DEFAULT_IF_MISSING),
                      field("license", &R::license), field("key", &R::key), field("public_key", &R::public_key),
                      field("cashier_id", &R::cashier_id),
                      field("active_sessions", &R::active_sessions, DEFAULT_IF_MISSING),
                      field("last_event_type", &R::last_event_type, DEFAULT_IF_MISSING),
                      field("last_event_at", &R::last_event_at, DEFAULT_IF_MISSING));
  }
};

// The stored heartbeat time-out as read from its column: 60 when it cannot
// be read, never below 1 (a stored 0 or negative value reads as 1).
constexpr std::uint64_t license_heartbeat_from_column(std::optional<std::int64_t> stored) {
  if (!stored) return DEFAULT_LICENSE_HEARTBEAT_SECS;
  return *stored < 2 ? 1 : static_cast<std::uint64_t>(*stored);
}
// The derived count of rights in use: 0 when unreadable, zero or negative.
constexpr std::uint32_t license_active_sessions_from_column(std::optional<std::int64_t> stored) {
  if (!stored || *stored <= 0) return 0;
  return *stored > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*stored);
}

std::string license_json(License const& l);
std::string licenses_json(std::vector<License> const& list);
[[nodiscard]] Result<License> license_from_json(std::string_view text);

}  // namespace veradazud_types::types::general
