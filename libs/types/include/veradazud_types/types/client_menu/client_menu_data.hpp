#pragma once
// The whole menu of a client PC in one record: catalogue, announcements,
// events, look, idle screen and the shell options.
//
// The client menu store starts the record from its tables; the server then
// copies the configured look from the settings into it and sends it in the
// client-link message `ClientMenu`, as the answer to `GetClientMenu`, and to
// the management UI as JSON. The server never reads it from JSON.
//
// Client-link form: the fields in declaration order. The last five are
// trailing fields that a record written by an older peer may lack; a reader
// gives each missing one the value it has in a default-constructed record.
// New fields go at the end, as further trailing fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/client_menu/appearance.hpp"
#include "veradazud_types/types/client_menu/idle_screen.hpp"
#include "veradazud_types/types/client_menu/menu_announcements.hpp"
#include "veradazud_types/types/client_menu/menu_apps.hpp"
#include "veradazud_types/types/client_menu/menu_events.hpp"

namespace veradazud_types::types::client_menu {

// Default-constructed, the record holds the store's start values with an
// empty catalogue: look records at their defaults, theme Arena, display mode
// Desktop, scheme Dark, ordering on, hide button and hide-on-online off, and
// the trailing fields at the values an older peer's record implies.
struct ClientMenuData {
  std::vector<MenuCategoryWithApps> categories;
  std::optional<std::string> announcement;
  std::vector<ClientMenuAnnouncement> announcements;
  std::vector<ClientMenuEvent> events;
  ClientBackground background;
  OnlineTheme theme = OnlineTheme::Arena;
  OnlineLayoutConfig layout;
  ClientDisplayMode display_mode = ClientDisplayMode::Desktop;
  DesktopColorScheme desktop_color_scheme = DesktopColorScheme::Dark;
  IdleScreenConfig idle_screen;
  bool enable_ordering = true;
  TimeWarningConfig time_warning;
  PersistentQrConfig persistent_qr;
  bool hide_button_enabled = false;
  bool hide_on_online = false;
  // Trailing fields.
  std::uint32_t desktop_dock_width = 420;
  bool desktop_dock_resizable = true;
  bool game_mode_show_taskbar = false;
  bool tray_session_window_enabled = true;
  TraySessionWindowStyle tray_session_window_style = TraySessionWindowStyle::TimerCard;

  bool operator==(ClientMenuData const&) const = default;
};
constexpr std::string_view record_name(ClientMenuData const*) { return "ClientMenuData"; }
constexpr auto fields(ClientMenuData const*) {
  using namespace veradazud_types::record;
  using R = ClientMenuData;
  return std::tuple{field("categories", &R::categories),
                    field("announcement", &R::announcement),
                    field("announcements", &R::announcements),
                    field("events", &R::events),
                    field("background", &R::background),
                    field("theme", &R::theme),
                    field("layout", &R::layout),
                    field("display_mode", &R::display_mode),
                    field("desktop_color_scheme", &R::desktop_color_scheme),
                    field("idle_screen", &R::idle_screen),
                    field("enable_ordering", &R::enable_ordering),
                    field("time_warning", &R::time_warning),
                    field("persistent_qr", &R::persistent_qr),
                    field("hide_button_enabled", &R::hide_button_enabled),
                    field("hide_on_online", &R::hide_on_online),
                    field("desktop_dock_width", &R::desktop_dock_width, WIRE_TRAILING),
                    field("desktop_dock_resizable", &R::desktop_dock_resizable, WIRE_TRAILING),
                    field("game_mode_show_taskbar", &R::game_mode_show_taskbar, WIRE_TRAILING),
                    field("tray_session_window_enabled", &R::tray_session_window_enabled, WIRE_TRAILING),
                    field("tray_session_window_style", &R::tray_session_window_style, WIRE_TRAILING)};
}

}  // namespace veradazud_types::types::client_menu
