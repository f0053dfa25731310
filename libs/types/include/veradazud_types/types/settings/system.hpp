#pragma once
// The `system` section: the cafe profile, regional choices, the look of the
// manager window, the notification sound, cash handover, autorun, updates and
// reservations. The server stores these values as read (no ranges checked
// here); the few it acts on are read by their users.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// The colour theme of the manager window.
enum class Theme : std::uint8_t { System, Light, Dark };
constexpr auto enum_names(Theme const*) {
  return std::array{std::pair{Theme::System, std::string_view{"System"}},
                    std::pair{Theme::Light, std::string_view{"Light"}},
                    std::pair{Theme::Dark, std::string_view{"Dark"}}};
}

// The layout of the station monitoring screen (the order is not alphabetical).
enum class MonitoringView : std::uint8_t { Icon, Detail, List, Pulse, Compact, Classic };
constexpr auto enum_names(MonitoringView const*) {
  return std::array{std::pair{MonitoringView::Icon, std::string_view{"Icon"}},
                    std::pair{MonitoringView::Detail, std::string_view{"Detail"}},
                    std::pair{MonitoringView::List, std::string_view{"List"}},
                    std::pair{MonitoringView::Pulse, std::string_view{"Pulse"}},
                    std::pair{MonitoringView::Compact, std::string_view{"Compact"}},
                    std::pair{MonitoringView::Classic, std::string_view{"Classic"}}};
}

// How game consoles are shown.
enum class ConsoleView : std::uint8_t { Card, Icon, List };
constexpr auto enum_names(ConsoleView const*) {
  return std::array{std::pair{ConsoleView::Card, std::string_view{"Card"}},
                    std::pair{ConsoleView::Icon, std::string_view{"Icon"}},
                    std::pair{ConsoleView::List, std::string_view{"List"}}};
}

// The sound notifications play when the key is absent from a stored section.
std::string default_notification_sound();

// Default construction gives the all-empty section (every text empty, every
// flag false, numbers 0, no coordinates, the first variant of each
// enumeration). A stored section that lacks a key takes that key's reading
// default instead (json_missing_defaults below), and a new document takes the
// values of the default settings document; the three differ.
struct SystemSettings {
  bool autorun = false;
  std::string country;
  std::string font;
  Theme theme = Theme::System;
  MonitoringView monitoring_view = MonitoringView::Icon;
  ConsoleView console_view = ConsoleView::Card;
  bool currency_left = false;
  std::string language;
  float scale_factor = 0.0f;
  std::uint8_t week_start = 0;
  std::uint8_t day_start_hour = 0;
  bool cash_handover_enabled = false;
  bool cash_handover_note_on_difference = false;
  std::string cafe_name;
  std::optional<double> cafe_latitude;
  std::optional<double> cafe_longitude;
  bool window_glass = false;
  std::uint8_t window_glass_transparency = 0;
  std::string cafe_country;
  std::string cafe_city;
  std::string cafe_address;
  std::string cafe_description;
  std::string cafe_header_image_url;
  std::string cafe_phone;
  std::string cafe_website;
  std::string cafe_email;
  std::string cafe_open_time;
  std::string cafe_close_time;
  std::string cafe_facebook;
  std::string cafe_x;
  std::string cafe_discord;
  bool notification_sound_enabled = false;
  std::string notification_sound;
  bool auto_update_enabled = false;
  bool cafe_show_hourly_rate = false;
  bool cafe_show_occupancy = false;
  bool reservations_enabled = false;
  bool reservation_auto_approve = false;

  bool operator==(SystemSettings const&) const = default;
};

constexpr std::string_view record_name(SystemSettings const*) { return "SystemSettings"; }
constexpr auto fields(SystemSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using S = SystemSettings;
  return std::tuple{field("autorun", &S::autorun),
                    field("country", &S::country),
                    field("font", &S::font),
                    field("theme", &S::theme),
                    field("monitoring_view", &S::monitoring_view),
                    field("console_view", &S::console_view, D),
                    field("currency_left", &S::currency_left),
                    field("language", &S::language),
                    field("scale_factor", &S::scale_factor),
                    field("week_start", &S::week_start),
                    field("day_start_hour", &S::day_start_hour, D),
                    field("cash_handover_enabled", &S::cash_handover_enabled, D),
                    field("cash_handover_note_on_difference", &S::cash_handover_note_on_difference, D),
                    field("cafe_name", &S::cafe_name, D),
                    field("cafe_latitude", &S::cafe_latitude, D),
                    field("cafe_longitude", &S::cafe_longitude, D),
                    field("window_glass", &S::window_glass, D),
                    field("window_glass_transparency", &S::window_glass_transparency, D),
                    field("cafe_country", &S::cafe_country, D),
                    field("cafe_city", &S::cafe_city, D),
                    field("cafe_address", &S::cafe_address, D),
                    field("cafe_description", &S::cafe_description, D),
                    field("cafe_header_image_url", &S::cafe_header_image_url, D),
                    field("cafe_phone", &S::cafe_phone, D),
                    field("cafe_website", &S::cafe_website, D),
                    field("cafe_email", &S::cafe_email, D),
                    field("cafe_open_time", &S::cafe_open_time, D),
                    field("cafe_close_time", &S::cafe_close_time, D),
                    field("cafe_facebook", &S::cafe_facebook, D),
                    field("cafe_x", &S::cafe_x, D),
                    field("cafe_discord", &S::cafe_discord, D),
                    field("notification_sound_enabled", &S::notification_sound_enabled, D),
                    field("notification_sound", &S::notification_sound, D),
                    field("auto_update_enabled", &S::auto_update_enabled, D),
                    field("cafe_show_hourly_rate", &S::cafe_show_hourly_rate, D),
                    field("cafe_show_occupancy", &S::cafe_show_occupancy, D),
                    field("reservations_enabled", &S::reservations_enabled, D),
                    field("reservation_auto_approve", &S::reservation_auto_approve, D)};
}

// The values absent keys take when a stored section is read (the nine keys
// without one are required).
SystemSettings json_missing_defaults(SystemSettings const*);

}  // namespace veradazud_types::types::settings
