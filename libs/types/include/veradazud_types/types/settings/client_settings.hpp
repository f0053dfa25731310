#pragma once
// The `client_settings` section of the settings document: how the server
// serves and commands the client PCs (kiosk behaviour, logout and idle
// actions, guest login requests, automatic naming, menu look, desktop dock,
// the client administrator account, idle screen, time warning, tray window,
// shutdown and key blocking, welcome message).
//
// The section has three sets of defaults:
// - the record default (`ClientSettings{}`): a document without the section;
// - the per-key defaults (`json_missing_defaults`): keys absent from a
//   present section, in the object or the array form;
// - the factory section of a new settings document, which the settings
//   document itself builds.
// Every key has a per-key default, so reading never fails on a missing field.
// No field is optional and JSON null fits none of them.
//
// The two `admin_password_*` fields are the client administrator's verifier
// and the password sealed under the connection key; the password itself is
// never stored. Copies that leave the server (audit, cloud) must redact them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/client_menu/appearance.hpp"
#include "veradazud_types/types/client_menu/idle_screen.hpp"
#include "veradazud_types/types/settings/welcome_message.hpp"

namespace veradazud_types::types::settings {

using namespace std::string_view_literals;

// What the server does with a client PC idle for `idle_minutes`.
enum class ClientIdleAction : std::uint8_t { None, Shutdown, Reboot };
constexpr std::string_view record_name(ClientIdleAction const*) { return "ClientIdleAction"; }
constexpr auto enum_names(ClientIdleAction const*) {
  using enum ClientIdleAction;
  return std::array{std::pair{None, "None"sv}, std::pair{Shutdown, "Shutdown"sv}, std::pair{Reboot, "Reboot"sv}};
}

// What happens on a client PC after a session logs out. The shared names
// stand in another order than in ClientIdleAction.
enum class ClientLogoutAction : std::uint8_t { None, TerminateRunningApps, Reboot, Shutdown };
constexpr std::string_view record_name(ClientLogoutAction const*) { return "ClientLogoutAction"; }
constexpr auto enum_names(ClientLogoutAction const*) {
  using enum ClientLogoutAction;
  return std::array{std::pair{None, "None"sv}, std::pair{TerminateRunningApps, "TerminateRunningApps"sv},
                    std::pair{Reboot, "Reboot"sv}, std::pair{Shutdown, "Shutdown"sv}};
}

inline std::string default_client_name_prefix() { return "PC #"; }
inline std::string default_client_locale() { return "en"; }

struct ClientSettings {
  bool kiosk_mode = false;
  bool terminate_apps_on_logout = false;
  bool enable_ordering = false;
  bool enable_login_requests = false;
  std::string login_request_reject_reason;
  bool allow_open_ended_login_requests = false;
  bool enable_auto_relogin = false;
  ClientLogoutAction on_client_logout = ClientLogoutAction::None;
  std::uint32_t idle_minutes = 0;
  ClientIdleAction idle_action = ClientIdleAction::None;
  bool auto_name_enabled = false;
  std::string auto_name_prefix;
  client_menu::ClientBackground background;
  client_menu::OnlineTheme online_theme = client_menu::OnlineTheme::Arena;
  std::string online_announcement;
  bool games_auto_category = false;
  client_menu::OnlineLayoutConfig online_layout;
  client_menu::ClientDisplayMode display_mode = client_menu::ClientDisplayMode::Desktop;
  std::uint32_t desktop_dock_width = 0;
  bool desktop_dock_resizable = false;
  bool game_mode_show_taskbar = false;
  client_menu::DesktopColorScheme desktop_color_scheme = client_menu::DesktopColorScheme::Dark;
  std::string admin_username;
  std::string admin_password_hash;
  std::string admin_password_enc;
  client_menu::IdleScreenConfig idle_screen;
  bool persistent_qr_enabled = false;
  std::string client_locale;
  client_menu::TimeWarningConfig time_warning;
  bool block_shutdown = false;
  bool hide_button_enabled = false;
  bool tray_session_window_enabled = false;
  client_menu::TraySessionWindowStyle tray_session_window_style = client_menu::TraySessionWindowStyle::TimerCard;
  bool hide_on_online = false;
  bool disable_startup_delay = false;
  bool block_win_key_in_session = false;
  WelcomeMessageConfig welcome_message;

  bool operator==(ClientSettings const&) const = default;
};
constexpr std::string_view record_name(ClientSettings const*) { return "ClientSettings"; }
constexpr auto fields(ClientSettings const*) {
  using namespace veradazud_types::record;
  using R = ClientSettings;
  return std::tuple{
      field("kiosk_mode", &R::kiosk_mode, DEFAULT_IF_MISSING),
      field("terminate_apps_on_logout", &R::terminate_apps_on_logout, DEFAULT_IF_MISSING),
      field("enable_ordering", &R::enable_ordering, DEFAULT_IF_MISSING),
      field("enable_login_requests", &R::enable_login_requests, DEFAULT_IF_MISSING),
      field("login_request_reject_reason", &R::login_request_reject_reason, DEFAULT_IF_MISSING),
      field("allow_open_ended_login_requests", &R::allow_open_ended_login_requests, DEFAULT_IF_MISSING),
      field("enable_auto_relogin", &R::enable_auto_relogin, DEFAULT_IF_MISSING),
      field("on_client_logout", &R::on_client_logout, DEFAULT_IF_MISSING),
      field("idle_minutes", &R::idle_minutes, DEFAULT_IF_MISSING),
      field("idle_action", &R::idle_action, DEFAULT_IF_MISSING),
      field("auto_name_enabled", &R::auto_name_enabled, DEFAULT_IF_MISSING),
      field("auto_name_prefix", &R::auto_name_prefix, DEFAULT_IF_MISSING),
      field("background", &R::background, DEFAULT_IF_MISSING),
      field("online_theme", &R::online_theme, DEFAULT_IF_MISSING),
      field("online_announcement", &R::online_announcement, DEFAULT_IF_MISSING),
      field("games_auto_category", &R::games_auto_category, DEFAULT_IF_MISSING),
      field("online_layout", &R::online_layout, DEFAULT_IF_MISSING),
      field("display_mode", &R::display_mode, DEFAULT_IF_MISSING),
      field("desktop_dock_width", &R::desktop_dock_width, DEFAULT_IF_MISSING),
      field("desktop_dock_resizable", &R::desktop_dock_resizable, DEFAULT_IF_MISSING),
      field("game_mode_show_taskbar", &R::game_mode_show_taskbar, DEFAULT_IF_MISSING),
      field("desktop_color_scheme", &R::desktop_color_scheme, DEFAULT_IF_MISSING),
      field("admin_username", &R::admin_username, DEFAULT_IF_MISSING),
      field("admin_password_hash", &R::admin_password_hash, DEFAULT_IF_MISSING),
      field("admin_password_enc", &R::admin_password_enc, DEFAULT_IF_MISSING),
      field("idle_screen", &R::idle_screen, DEFAULT_IF_MISSING),
      field("persistent_qr_enabled", &R::persistent_qr_enabled, DEFAULT_IF_MISSING),
      field("client_locale", &R::client_locale, DEFAULT_IF_MISSING),
      field("time_warning", &R::time_warning, DEFAULT_IF_MISSING),
      field("block_shutdown", &R::block_shutdown, DEFAULT_IF_MISSING),
      field("hide_button_enabled", &R::hide_button_enabled, DEFAULT_IF_MISSING),
      field("tray_session_window_enabled", &R::tray_session_window_enabled, DEFAULT_IF_MISSING),
      field("tray_session_window_style", &R::tray_session_window_style, DEFAULT_IF_MISSING),
      field("hide_on_online", &R::hide_on_online, DEFAULT_IF_MISSING),
      field("disable_startup_delay", &R::disable_startup_delay, DEFAULT_IF_MISSING),
      field("block_win_key_in_session", &R::block_win_key_in_session, DEFAULT_IF_MISSING),
      field("welcome_message", &R::welcome_message, DEFAULT_IF_MISSING)};
}
// Per-key defaults of a section read from JSON: the record default, except
// allow_open_ended_login_requests, desktop_dock_resizable,
// persistent_qr_enabled, tray_session_window_enabled and
// disable_startup_delay true, auto_name_prefix "PC #", client_locale "en" and
// desktop_dock_width 420.
ClientSettings json_missing_defaults(ClientSettings const*);

}  // namespace veradazud_types::types::settings
