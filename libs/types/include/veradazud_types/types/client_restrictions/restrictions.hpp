#pragma once
// Application restrictions pushed to a station and the attempts it reports.
// A switch that is true blocks that feature; missing JSON keys read as false.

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
#include "veradazud_types/types/restriction_switches.hpp"

namespace veradazud_types::types::client_restrictions {

using namespace std::string_view_literals;

// What one station must enforce, resolved for it.
struct ClientRestrictionsConfig {
  bool enabled = false;
  WindowsRestrictions windows;
  BrowserRestrictions browser;
  std::vector<std::string> hide_drives;
  std::vector<std::string> deny_drives;
  std::vector<std::string> blocked_apps;
  std::vector<std::string> exempt_apps;

  bool operator==(ClientRestrictionsConfig const&) const = default;
  friend constexpr std::string_view record_name(ClientRestrictionsConfig const*) { return "ClientRestrictionsConfig"; }
  friend constexpr auto fields(ClientRestrictionsConfig const*) {
    using namespace veradazud_types::record;
    using R = ClientRestrictionsConfig;
    return field_list(field("enabled", &R::enabled),
                      field("windows", &R::windows),
                      field("browser", &R::browser),
                      field("hide_drives", &R::hide_drives),
                      field("deny_drives", &R::deny_drives),
                      field("blocked_apps", &R::blocked_apps),
                      field("exempt_apps", &R::exempt_apps));
  }
};

struct BlockedAppAttempt {
  std::string exe;
  std::string path;
  std::int64_t occurred_at = 0;

  bool operator==(BlockedAppAttempt const&) const = default;
  friend constexpr std::string_view record_name(BlockedAppAttempt const*) { return "BlockedAppAttempt"; }
  friend constexpr auto fields(BlockedAppAttempt const*) {
    using namespace veradazud_types::record;
    using R = BlockedAppAttempt;
    return field_list(field("exe", &R::exe),
                      field("path", &R::path),
                      field("occurred_at", &R::occurred_at));
  }
};

// One stored attempt as the management UI lists it.
struct BlockedAppAttemptRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  std::string client_mac;
  std::string pc_name;
  std::string member_name;
  std::string exe;
  std::string path;

  bool operator==(BlockedAppAttemptRow const&) const = default;
  friend constexpr std::string_view record_name(BlockedAppAttemptRow const*) { return "BlockedAppAttemptRow"; }
  friend constexpr auto fields(BlockedAppAttemptRow const*) {
    using namespace veradazud_types::record;
    using R = BlockedAppAttemptRow;
    return field_list(field("id", &R::id),
                      field("created_at", &R::created_at),
                      field("client_mac", &R::client_mac),
                      field("pc_name", &R::pc_name),
                      field("member_name", &R::member_name),
                      field("exe", &R::exe),
                      field("path", &R::path));
  }
};

}  // namespace veradazud_types::types::client_restrictions
