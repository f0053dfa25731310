#pragma once
// The Windows and browser feature switches that a client PC locks for its
// occupant. Part of every restriction profile of the `client_restrictions`
// settings section and, unchanged, of the restrictions pushed to a station
// over the client link (one byte per switch there, in declaration order).
//
// true: the client PC blocks the feature. A missing key reads as false.

#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_restrictions {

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
};

constexpr std::string_view record_name(WindowsRestrictions const*) { return "WindowsRestrictions"; }

constexpr auto fields(WindowsRestrictions const*) {
  using namespace veradazud_types::record;
  using T = WindowsRestrictions;
  return std::tuple{field("run_dialog", &T::run_dialog, DEFAULT_IF_MISSING),
                    field("task_manager", &T::task_manager, DEFAULT_IF_MISSING),
                    field("command_prompt", &T::command_prompt, DEFAULT_IF_MISSING),
                    field("registry_editor", &T::registry_editor, DEFAULT_IF_MISSING),
                    field("settings_panel", &T::settings_panel, DEFAULT_IF_MISSING),
                    field("folder_options", &T::folder_options, DEFAULT_IF_MISSING),
                    field("desktop_menu", &T::desktop_menu, DEFAULT_IF_MISSING),
                    field("taskbar_menu", &T::taskbar_menu, DEFAULT_IF_MISSING),
                    field("wallpaper", &T::wallpaper, DEFAULT_IF_MISSING),
                    field("win_keys", &T::win_keys, DEFAULT_IF_MISSING),
                    field("start_power", &T::start_power, DEFAULT_IF_MISSING),
                    field("sign_out", &T::sign_out, DEFAULT_IF_MISSING)};
}

struct BrowserRestrictions {
  bool incognito = false;
  bool password_saving = false;
  bool autofill = false;
  bool dev_tools = false;
  bool extensions = false;
  bool downloads = false;

  bool operator==(BrowserRestrictions const&) const = default;
};

constexpr std::string_view record_name(BrowserRestrictions const*) { return "BrowserRestrictions"; }

constexpr auto fields(BrowserRestrictions const*) {
  using namespace veradazud_types::record;
  using T = BrowserRestrictions;
  return std::tuple{field("incognito", &T::incognito, DEFAULT_IF_MISSING),
                    field("password_saving", &T::password_saving, DEFAULT_IF_MISSING),
                    field("autofill", &T::autofill, DEFAULT_IF_MISSING),
                    field("dev_tools", &T::dev_tools, DEFAULT_IF_MISSING),
                    field("extensions", &T::extensions, DEFAULT_IF_MISSING),
                    field("downloads", &T::downloads, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::client_restrictions
