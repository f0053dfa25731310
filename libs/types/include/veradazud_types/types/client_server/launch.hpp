/*
 * Defines plain value records for orders to a station and its answer to an install, each with a
 * description of its own layout beside the data. Generic code gets a record's name from
 * record_name and its members from fields. Argument-dependent lookup finds both through a pointer
 * that is never read, so a typed null pointer is enough. The launch and install records list their
 * members directly. The terminate order holds a variant and has no field list, so code handling it
 * has to go through the alternative it holds.
 */
#pragma once
// Orders to stations to launch a menu application, install a game or end
// applications, and the station's report on an install.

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

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct LaunchMenuAppData {
  std::string exe_path;
  // An empty optional means that no URI was given, and it compares unequal to a URI given as an
  // empty string.
  std::optional<std::string> launch_uri;
  std::optional<std::string> store_url;

  bool operator==(LaunchMenuAppData const&) const = default;
  friend constexpr std::string_view record_name(LaunchMenuAppData const*) { return "LaunchMenuAppData"; }
  friend constexpr auto fields(LaunchMenuAppData const*) {
    using namespace veradazud_types::record;
    using R = LaunchMenuAppData;
    // Every entry ties a text name to a member pointer. A new member joins the defaulted equality
    // at once, but code that walks the fields sees it only after it is added here.
    return field_list(field("exe_path", &R::exe_path),
                      field("launch_uri", &R::launch_uri),
                      field("store_url", &R::store_url));
  }
};

struct InstallGameData {
  std::string menu_app_id;
  std::string name;
  std::string store_platform;
  std::string install_uri;

  bool operator==(InstallGameData const&) const = default;
  friend constexpr std::string_view record_name(InstallGameData const*) { return "InstallGameData"; }
  friend constexpr auto fields(InstallGameData const*) {
    using namespace veradazud_types::record;
    using R = InstallGameData;
    return field_list(field("menu_app_id", &R::menu_app_id),
                      field("name", &R::name),
                      field("store_platform", &R::store_platform),
                      field("install_uri", &R::install_uri));
  }
};

struct InstallGameAckData {
  std::string menu_app_id;
  std::string name;
  // Starts as false, so an acknowledgement nobody has filled in reads as a failed install.
  bool ok = false;
  std::optional<std::string> error_code;

  bool operator==(InstallGameAckData const&) const = default;
  friend constexpr std::string_view record_name(InstallGameAckData const*) { return "InstallGameAckData"; }
  friend constexpr auto fields(InstallGameAckData const*) {
    using namespace veradazud_types::record;
    using R = InstallGameAckData;
    return field_list(field("menu_app_id", &R::menu_app_id),
                      field("name", &R::name),
                      field("ok", &R::ok),
                      field("error_code", &R::error_code));
  }
};

// Which applications a station is to end; `SelectedApps` lists process ids.
struct TerminateAppsData {
  struct AllApps {
    // With no members, two values are always equal, so inside the variant the alternative held
    // decides the comparison.
    bool operator==(AllApps const&) const = default;
    friend constexpr std::string_view record_name(AllApps const*) { return "AllApps"; }
    friend constexpr auto fields(AllApps const*) { return veradazud_types::record::field_list(); }
  };
  struct RunningApps {
    bool operator==(RunningApps const&) const = default;
    friend constexpr std::string_view record_name(RunningApps const*) { return "RunningApps"; }
    friend constexpr auto fields(RunningApps const*) { return veradazud_types::record::field_list(); }
  };
  struct SelectedApps {
    // An empty list is still SelectedApps and differs from AllApps. Order counts in comparisons:
    // {4, 8} is not equal to {8, 4}.
    std::vector<std::uint32_t> value;
    bool operator==(SelectedApps const&) const = default;
    friend constexpr std::string_view record_name(SelectedApps const*) { return "SelectedApps"; }
    friend constexpr auto fields(SelectedApps const*) {
      using namespace veradazud_types::record;
      using R = SelectedApps;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct ActiveApp {
    bool operator==(ActiveApp const&) const = default;
    friend constexpr std::string_view record_name(ActiveApp const*) { return "ActiveApp"; }
    friend constexpr auto fields(ActiveApp const*) { return veradazud_types::record::field_list(); }
  };
  using Variant = std::variant<AllApps, RunningApps, SelectedApps, ActiveApp>;
  // A default-built order holds the first alternative, AllApps, so set this before sending a
  // narrower one. Reordering the alternatives changes that default and the variant's index values.
  Variant value;

  bool operator==(TerminateAppsData const&) const = default;
  friend constexpr std::string_view record_name(TerminateAppsData const*) { return "TerminateAppsData"; }
};

}  // namespace veradazud_types::types::client_server
