#pragma once
// The look of the client menu: page layout with its presentation choices and
// card look, background, theme, the shell display options of a client PC, the
// warning before a session ends and the persistent QR code.
//
// These records are kept in the `client_settings` section of the settings
// document (under `online_layout`, `background`, `online_theme`,
// `display_mode`, `desktop_color_scheme`, `tray_session_window_style`,
// `time_warning`) and copied into the whole-menu record `ClientMenuData`
// (under `layout`, `background`, `theme`, ... `persistent_qr`), which travels
// to client PCs on the client link. Field order and integer widths are the
// client link's byte layout; the enumeration tables' order is the wire index.
// The server stores and forwards these values; it never checks or clamps them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>
#include <optional>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_menu {

using namespace std::string_view_literals;

// ---- presentation choices of the page layout ------------------------------

enum class PageLayoutPreset : std::uint8_t { SplitClassic, HeroWideTop, CatalogWideBottom, CompactFocus };
constexpr std::string_view record_name(PageLayoutPreset const*) { return "PageLayoutPreset"; }
constexpr auto enum_names(PageLayoutPreset const*) {
  using enum PageLayoutPreset;
  return std::array{std::pair{SplitClassic, "split_classic"sv}, std::pair{HeroWideTop, "hero_wide_top"sv},
                    std::pair{CatalogWideBottom, "catalog_wide_bottom"sv},
                    std::pair{CompactFocus, "compact_focus"sv}};
}

enum class ContentPresentation : std::uint8_t { PosterFirst, IconOnly };
constexpr std::string_view record_name(ContentPresentation const*) { return "ContentPresentation"; }
constexpr auto enum_names(ContentPresentation const*) {
  using enum ContentPresentation;
  return std::array{std::pair{PosterFirst, "poster_first"sv}, std::pair{IconOnly, "icon_only"sv}};
}

enum class CardsFlowMode : std::uint8_t { Scroll, Wrap };
constexpr std::string_view record_name(CardsFlowMode const*) { return "CardsFlowMode"; }
constexpr auto enum_names(CardsFlowMode const*) {
  using enum CardsFlowMode;
  return std::array{std::pair{Scroll, "scroll"sv}, std::pair{Wrap, "wrap"sv}};
}

// Width x height of poster images; the order mixes vertical and horizontal.
enum class PosterRatio : std::uint8_t { Ratio9x16, Ratio2x3, Ratio16x9, Ratio4x3, Ratio3x2, Ratio3x4 };
constexpr std::string_view record_name(PosterRatio const*) { return "PosterRatio"; }
constexpr auto enum_names(PosterRatio const*) {
  using enum PosterRatio;
  return std::array{std::pair{Ratio9x16, "ratio9x16"sv}, std::pair{Ratio2x3, "ratio2x3"sv},
                    std::pair{Ratio16x9, "ratio16x9"sv}, std::pair{Ratio4x3, "ratio4x3"sv},
                    std::pair{Ratio3x2, "ratio3x2"sv},   std::pair{Ratio3x4, "ratio3x4"sv}};
}

// Its default is Fade, not the first value.
enum class HeroAnimationType : std::uint8_t { None, Fade, SlideLeft, SlideRight, SlideUp, SlideDown };
constexpr std::string_view record_name(HeroAnimationType const*) { return "HeroAnimationType"; }
constexpr auto enum_names(HeroAnimationType const*) {
  using enum HeroAnimationType;
  return std::array{std::pair{None, "none"sv},         std::pair{Fade, "fade"sv},
                    std::pair{SlideLeft, "slide_left"sv}, std::pair{SlideRight, "slide_right"sv},
                    std::pair{SlideUp, "slide_up"sv},     std::pair{SlideDown, "slide_down"sv}};
}
// Older spellings still found in stored layouts; never written.
constexpr auto enum_aliases(HeroAnimationType const*) {
  using enum HeroAnimationType;
  return std::array{std::pair{Fade, "scale"sv}, std::pair{SlideLeft, "slide"sv}};
}

// ---- card look ----------------------------------------------------------------

enum class CardDensity : std::uint8_t { Large, Medium, Compact };
constexpr std::string_view record_name(CardDensity const*) { return "CardDensity"; }
constexpr auto enum_names(CardDensity const*) {
  using enum CardDensity;
  return std::array{std::pair{Large, "large"sv}, std::pair{Medium, "medium"sv}, std::pair{Compact, "compact"sv}};
}

enum class HoverEffect : std::uint8_t { ScaleGlow, Static };
constexpr std::string_view record_name(HoverEffect const*) { return "HoverEffect"; }
constexpr auto enum_names(HoverEffect const*) {
  using enum HoverEffect;
  return std::array{std::pair{ScaleGlow, "scale_glow"sv}, std::pair{Static, "static"sv}};
}

// ---- page layout --------------------------------------------------------------

// Sections of the client's side menu; no default value of its own.
enum class SideMenuSection : std::uint8_t { QuickLaunch, Announcements, Events, Links };
constexpr std::string_view record_name(SideMenuSection const*) { return "SideMenuSection"; }
constexpr auto enum_names(SideMenuSection const*) {
  using enum SideMenuSection;
  return std::array{std::pair{QuickLaunch, "quick_launch"sv}, std::pair{Announcements, "announcements"sv},
                    std::pair{Events, "events"sv}, std::pair{Links, "links"sv}};
}

// The four sections in declaration order: the per-key default of
// `side_menu_order` (the record's own default has an empty list).
inline std::vector<SideMenuSection> default_side_menu_order() {
  return {SideMenuSection::QuickLaunch, SideMenuSection::Announcements, SideMenuSection::Events,
          SideMenuSection::Links};
}

// The record built from nothing has every switch off, an interval of 0 and an
// empty side menu; a JSON object that leaves keys out gets the per-key
// defaults instead (every switch on, 8 s, the four sections) — see
// json_missing_defaults below.
struct OnlineLayoutConfig {
  PageLayoutPreset page_layout_preset = PageLayoutPreset::SplitClassic;
  ContentPresentation content_presentation = ContentPresentation::PosterFirst;
  CardsFlowMode cards_flow_mode = CardsFlowMode::Scroll;
  PosterRatio poster_ratio = PosterRatio::Ratio9x16;
  CardDensity card_density = CardDensity::Large;
  HoverEffect hover_effect = HoverEffect::ScaleGlow;
  bool hero_enabled = false;
  bool hero_carousel_enabled = false;
  std::uint16_t hero_carousel_interval_sec = 0;
  bool hero_animation_enabled = false;
  HeroAnimationType hero_animation_type = HeroAnimationType::Fade;
  bool show_all_rail = false;
  bool show_pinned_apps_section = false;
  std::vector<SideMenuSection> side_menu_order;
  bool show_logout_button = false;

  bool operator==(OnlineLayoutConfig const&) const = default;
};
constexpr std::string_view record_name(OnlineLayoutConfig const*) { return "OnlineLayoutConfig"; }
constexpr auto fields(OnlineLayoutConfig const*) {
  using namespace veradazud_types::record;
  using R = OnlineLayoutConfig;
  return std::tuple{field("page_layout_preset", &R::page_layout_preset, DEFAULT_IF_MISSING),
                    field("content_presentation", &R::content_presentation, DEFAULT_IF_MISSING),
                    field("cards_flow_mode", &R::cards_flow_mode, DEFAULT_IF_MISSING),
                    field("poster_ratio", &R::poster_ratio, DEFAULT_IF_MISSING),
                    field("card_density", &R::card_density, DEFAULT_IF_MISSING),
                    field("hover_effect", &R::hover_effect, DEFAULT_IF_MISSING),
                    field("hero_enabled", &R::hero_enabled, DEFAULT_IF_MISSING),
                    field("hero_carousel_enabled", &R::hero_carousel_enabled, DEFAULT_IF_MISSING),
                    field("hero_carousel_interval_sec", &R::hero_carousel_interval_sec, DEFAULT_IF_MISSING),
                    field("hero_animation_enabled", &R::hero_animation_enabled, DEFAULT_IF_MISSING),
                    field("hero_animation_type", &R::hero_animation_type, DEFAULT_IF_MISSING),
                    field("show_all_rail", &R::show_all_rail, DEFAULT_IF_MISSING),
                    field("show_pinned_apps_section", &R::show_pinned_apps_section, DEFAULT_IF_MISSING),
                    field("side_menu_order", &R::side_menu_order, DEFAULT_IF_MISSING),
                    field("show_logout_button", &R::show_logout_button, DEFAULT_IF_MISSING)};
}
// Per-key defaults of a layout read from JSON.
OnlineLayoutConfig json_missing_defaults(OnlineLayoutConfig const*);

// ---- background ---------------------------------------------------------------

// What a client PC draws behind its menu. `bg_type` and `bg_value` are free
// texts ("solid" and a CSS colour by default); the media fields name a stored
// background asset. All five non-media fields are required when read.
struct ClientBackground {
  std::string bg_type = "solid";
  std::string bg_value = "#121218";
  std::optional<std::string> media_asset_id;
  std::optional<std::string> media_mime;
  std::optional<std::string> media_checksum;
  std::uint8_t overlay_opacity = 75;
  std::uint8_t blur = 8;
  std::uint8_t card_opacity = 6;

  bool operator==(ClientBackground const&) const = default;
};
constexpr std::string_view record_name(ClientBackground const*) { return "ClientBackground"; }
constexpr auto fields(ClientBackground const*) {
  using namespace veradazud_types::record;
  using R = ClientBackground;
  // The media fields are absent when left out, also at the end of the array form.
  return std::tuple{field("bg_type", &R::bg_type),
                    field("bg_value", &R::bg_value),
                    field("media_asset_id", &R::media_asset_id, DEFAULT_IF_MISSING),
                    field("media_mime", &R::media_mime, DEFAULT_IF_MISSING),
                    field("media_checksum", &R::media_checksum, DEFAULT_IF_MISSING),
                    field("overlay_opacity", &R::overlay_opacity),
                    field("blur", &R::blur),
                    field("card_opacity", &R::card_opacity)};
}

// ---- theme and shell display options ------------------------------------------

// JSON names are the variant names in mixed case. The default is Arena
// (index 3), not the first value.
enum class OnlineTheme : std::uint8_t {
  NeonArena, CrimsonPulse, EmeraldDepth, Arena, Cinema, Prism, Tablet, SunsetGlow, MidnightSilver, HoloDeck,
  Starforge, Starport, NeonVice, Obsidian, Mirage, Aurora, Riptide, Voltage, Eclipse, AmethystSurge, Magma,
  Blueprint,
};
constexpr std::string_view record_name(OnlineTheme const*) { return "OnlineTheme"; }
constexpr auto enum_names(OnlineTheme const*) {
  using enum OnlineTheme;
  return std::array{
      std::pair{NeonArena, "NeonArena"sv},       std::pair{CrimsonPulse, "CrimsonPulse"sv},
      std::pair{EmeraldDepth, "EmeraldDepth"sv}, std::pair{Arena, "Arena"sv},
      std::pair{Cinema, "Cinema"sv},             std::pair{Prism, "Prism"sv},
      std::pair{Tablet, "Tablet"sv},             std::pair{SunsetGlow, "SunsetGlow"sv},
      std::pair{MidnightSilver, "MidnightSilver"sv}, std::pair{HoloDeck, "HoloDeck"sv},
      std::pair{Starforge, "Starforge"sv},       std::pair{Starport, "Starport"sv},
      std::pair{NeonVice, "NeonVice"sv},         std::pair{Obsidian, "Obsidian"sv},
      std::pair{Mirage, "Mirage"sv},             std::pair{Aurora, "Aurora"sv},
      std::pair{Riptide, "Riptide"sv},           std::pair{Voltage, "Voltage"sv},
      std::pair{Eclipse, "Eclipse"sv},           std::pair{AmethystSurge, "AmethystSurge"sv},
      std::pair{Magma, "Magma"sv},               std::pair{Blueprint, "Blueprint"sv}};
}

// Default Desktop (index 1).
enum class ClientDisplayMode : std::uint8_t { Game, Desktop };
constexpr std::string_view record_name(ClientDisplayMode const*) { return "ClientDisplayMode"; }
constexpr auto enum_names(ClientDisplayMode const*) {
  using enum ClientDisplayMode;
  return std::array{std::pair{Game, "Game"sv}, std::pair{Desktop, "Desktop"sv}};
}

// Default Dark (index 0).
enum class DesktopColorScheme : std::uint8_t { Dark, Light };
constexpr std::string_view record_name(DesktopColorScheme const*) { return "DesktopColorScheme"; }
constexpr auto enum_names(DesktopColorScheme const*) {
  using enum DesktopColorScheme;
  return std::array{std::pair{Dark, "Dark"sv}, std::pair{Light, "Light"sv}};
}

// Default TimerCard (index 1).
enum class TraySessionWindowStyle : std::uint8_t { StatusStrip, TimerCard, FullSummary };
constexpr std::string_view record_name(TraySessionWindowStyle const*) { return "TraySessionWindowStyle"; }
constexpr auto enum_names(TraySessionWindowStyle const*) {
  using enum TraySessionWindowStyle;
  return std::array{std::pair{StatusStrip, "StatusStrip"sv}, std::pair{TimerCard, "TimerCard"sv},
                    std::pair{FullSummary, "FullSummary"sv}};
}

// ---- time warning and persistent QR code --------------------------------------

inline constexpr std::string_view DEFAULT_SESSION_END_SOUND = "/sounds/session-end.mp3";
// The vendor's app page, encoded by the QR code until the server puts the
// cafe's own link in.
inline constexpr std::string_view DEFAULT_PERSISTENT_QR_URL = "https://veradazud.com/app";

// Warning before the time of the running session runs out. Every key is
// required when read; the default serves when the whole record is missing.
struct TimeWarningConfig {
  bool enabled = true;
  std::uint32_t minutes = 5;
  std::string sound{DEFAULT_SESSION_END_SOUND};

  bool operator==(TimeWarningConfig const&) const = default;
};
constexpr std::string_view record_name(TimeWarningConfig const*) { return "TimeWarningConfig"; }
constexpr auto fields(TimeWarningConfig const*) {
  using veradazud_types::record::field;
  using R = TimeWarningConfig;
  return std::tuple{field("enabled", &R::enabled), field("minutes", &R::minutes), field("sound", &R::sound)};
}

// Only in the menu record; never read from JSON.
struct PersistentQrConfig {
  bool enabled = true;
  std::string url{DEFAULT_PERSISTENT_QR_URL};

  bool operator==(PersistentQrConfig const&) const = default;
};
constexpr std::string_view record_name(PersistentQrConfig const*) { return "PersistentQrConfig"; }
constexpr auto fields(PersistentQrConfig const*) {
  using veradazud_types::record::field;
  using R = PersistentQrConfig;
  return std::tuple{field("enabled", &R::enabled), field("url", &R::url)};
}

}  // namespace veradazud_types::types::client_menu
