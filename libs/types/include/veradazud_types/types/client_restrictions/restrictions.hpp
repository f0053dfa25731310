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

namespace veradazud_types::types::client_restrictions {

using namespace std::string_view_literals;

struct WindowsRestrictions {
  bool run_dialog = false;
  bool task_manager = false;
  bool command_prompt = false;
  bool registry_editor = false;
  bool settings_panel = false;
  bool folder_options = false;
  bool desktop_menu = false;
  bool taskbar_menu = false;
  bool wallpaper = false;
  bool win_keys = false;
  bool start_power = false;
  bool sign_out = false;

  bool operator==(WindowsRestrictions const&) const = default;
  friend constexpr std::string_view record_name(WindowsRestrictions const*) { return "WindowsRestrictions"; }
  friend constexpr auto fields(WindowsRestrictions const*) {
    using namespace veradazud_types::record;
    using R = WindowsRestrictions;
    return field_list(field("run_dialog", &R::run_dialog, DEFAULT_IF_MISSING),
                      field("task_manager", &R::task_manager, DEFAULT_IF_MISSING),
                      field("command_prompt", &R::command_prompt, DEFAULT_IF_MISSING),
                      field("registry_editor", &R::registry_editor, DEFAULT_IF_MISSING),
                      field("settings_panel", &R::settings_panel, DEFAULT_IF_MISSING),
                      field("folder_options", &R::folder_options, DEFAULT_IF_MISSING),
                      field("desktop_menu", &R::desktop_menu, DEFAULT_IF_MISSING),
                      field("taskbar_menu", &R::taskbar_menu, DEFAULT_IF_MISSING),
                      field("wallpaper", &R::wallpaper, DEFAULT_IF_MISSING),
                      field("win_keys", &R::win_keys, DEFAULT_IF_MISSING),
                      field("start_power", &R::start_power, DEFAULT_IF_MISSING),
                      field("sign_out", &R::sign_out, DEFAULT_IF_MISSING));
  }
};

struct BrowserRestrictions {
  bool incognito = false;
  bool password_saving = false;
  bool autofill = false;
  bool dev_tools = false;
  bool extensions = false;
  bool downloads = false;

  bool operator==(BrowserRestrictions const&) const = default;
  friend constexpr std::string_view record_name(BrowserRestrictions const*) { return "BrowserRestrictions"; }
  friend constexpr auto fields(BrowserRestrictions const*) {
    using namespace veradazud_types::record;
    using R = BrowserRestrictions;
    return field_list(field("incognito", &R::incognito, DEFAULT_IF_MISSING),
                      field("password_saving", &R::password_saving, DEFAULT_IF_MISSING),
                      field("autofill", &R::autofill, DEFAULT_IF_MISSING),
                      field("dev_tools", &R::dev_tools, DEFAULT_IF_MISSING),
                      field("extensions", &R::extensions, DEFAULT_IF_MISSING),
                      field("downloads", &R::downloads, DEFAULT_IF_MISSING));
  }
};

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
