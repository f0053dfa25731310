#pragma once
// The `client_restrictions` section: the global restriction profile, which
// applies to every station no other profile claims, and station profiles
// assigned by MAC address, with the rules that bring a section into its
// stored form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/restriction_switches.hpp"

namespace veradazud_types::types::client_restrictions {

// The id that marks the global profile (exact, case-sensitive).
inline constexpr std::string_view GLOBAL_PROFILE_ID = "global";

// One executable in a blocked or exempt list.
struct RestrictedApp {
  std::string exe;           // in `normalize_exe` form once normalised
  std::string source;        // station name the rule was added from, trimmed; may be empty
  std::int64_t added_at = 0; // seconds since the Unix epoch

  bool operator==(RestrictedApp const&) const = default;
};

constexpr std::string_view record_name(RestrictedApp const*) { return "RestrictedApp"; }

constexpr auto fields(RestrictedApp const*) {
  using namespace veradazud_types::record;
  using T = RestrictedApp;
  return std::tuple{field("exe", &T::exe, DEFAULT_IF_MISSING), field("source", &T::source, DEFAULT_IF_MISSING),
                    field("added_at", &T::added_at, DEFAULT_IF_MISSING)};
}

// A named set of restrictions. The default is the all-off global profile, and
// a key missing in JSON takes its value from it (so a missing id is "global").
struct RestrictionProfile {
  std::string id{GLOBAL_PROFILE_ID};
  std::string name;
  bool enabled = false;
  WindowsRestrictions windows;
  BrowserRestrictions browser;
  std::vector<std::string> hide_drives;
  std::vector<std::string> deny_drives;
  std::vector<RestrictedApp> blocked_apps;
  std::vector<RestrictedApp> exempt_apps;
  std::vector<std::string> client_macs;  // not used on the global profile

  bool operator==(RestrictionProfile const&) const = default;
};

constexpr std::string_view record_name(RestrictionProfile const*) { return "RestrictionProfile"; }

constexpr auto fields(RestrictionProfile const*) {
  using namespace veradazud_types::record;
  using T = RestrictionProfile;
  return std::tuple{field("id", &T::id, DEFAULT_IF_MISSING),
                    field("name", &T::name, DEFAULT_IF_MISSING),
                    field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("windows", &T::windows, DEFAULT_IF_MISSING),
                    field("browser", &T::browser, DEFAULT_IF_MISSING),
                    field("hide_drives", &T::hide_drives, DEFAULT_IF_MISSING),
                    field("deny_drives", &T::deny_drives, DEFAULT_IF_MISSING),
                    field("blocked_apps", &T::blocked_apps, DEFAULT_IF_MISSING),
                    field("exempt_apps", &T::exempt_apps, DEFAULT_IF_MISSING),
                    field("client_macs", &T::client_macs, DEFAULT_IF_MISSING)};
}

struct ClientRestrictionsSettings {
  // The default (also for a missing key) is the one all-off global profile.
  std::vector<RestrictionProfile> profiles{RestrictionProfile{}};

  // The stored form: the global profile first and only once; station profiles
  // with unique trimmed ids and trimmed names; every MAC claimed by one profile
  // only (first wins, compared ignoring ASCII case); application lists and
  // drive letters normalised; nothing blocked that is also exempt.
  ClientRestrictionsSettings normalized() const;

  // A copy of the first profile whose id is exactly "global", else a new
  // all-off global profile.
  RestrictionProfile global() const;

  // The first station profile (not "global") listing the MAC: entries and the
  // MAC are trimmed and compared ignoring ASCII case; separators are not
  // rewritten. The pointer is into this section.
  RestrictionProfile const* profile_for_mac(std::string_view mac) const;

  bool operator==(ClientRestrictionsSettings const&) const = default;
};

constexpr std::string_view record_name(ClientRestrictionsSettings const*) { return "ClientRestrictionsSettings"; }

constexpr auto fields(ClientRestrictionsSettings const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("profiles", &ClientRestrictionsSettings::profiles, DEFAULT_IF_MISSING)};
}

// The one normal form of an executable file name: trimmed, surrounding double
// quotes removed, fully lower-cased; none unless it is 5 to 120 bytes, ends
// with ".exe" and holds no path or wildcard character and no control character.
std::optional<std::string> normalize_exe(std::string_view name);

// Executables that are never blocked: the system's own and this product's.
bool is_protected_exe(std::string_view name);

// Normalised, protected and unreadable names dropped, the first of equal
// names kept with its own source (trimmed) and time.
std::vector<RestrictedApp> normalize_app_list(std::vector<RestrictedApp> const& apps);

// The single drive letters C to Z named by the entries (trimmed, either case),
// upper case, each once, in alphabetical order.
std::vector<std::string> normalize_drives(std::vector<std::string> const& drives);

}  // namespace veradazud_types::types::client_restrictions

namespace veradazud_types::types::settings {

using client_restrictions::ClientRestrictionsSettings;

}  // namespace veradazud_types::types::settings
