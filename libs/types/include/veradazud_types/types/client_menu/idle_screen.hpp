#pragma once
// The idle screen of a client PC: what it shows while nobody uses it.
//
// `IdleScreenConfig` is kept as `idle_screen` in the `client_settings`
// section of the settings document and carried, with its `items` replaced by
// the station store's items, as the tenth field of the whole-menu record to
// client PCs. Field order and integer widths are the client link's byte
// layout; no field is optional there and none may be missing at the end.
//
// A record's default and the values a JSON reader gives to missing keys
// differ for `IdleScreenConfig` (`enabled`, `mode`); both are declared here.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_menu {

using namespace std::string_view_literals;

// ---- modes and media options ----------------------------------------------------

enum class IdleScreenMode : std::uint8_t { Standard, Media, Gamer, Mix };
constexpr std::string_view record_name(IdleScreenMode const*) { return "IdleScreenMode"; }
constexpr auto enum_names(IdleScreenMode const*) {
  using enum IdleScreenMode;
  return std::array{std::pair{Standard, "Standard"sv}, std::pair{Media, "Media"sv}, std::pair{Gamer, "Gamer"sv},
                    std::pair{Mix, "Mix"sv}};
}

// `None` is an ordinary value (no effect), never an absent one.
enum class IdleTransition : std::uint8_t { Fade, CrossFade, Slide, Scale, Blur, Zoom, Flip, Wipe, None };
constexpr std::string_view record_name(IdleTransition const*) { return "IdleTransition"; }
constexpr auto enum_names(IdleTransition const*) {
  using enum IdleTransition;
  return std::array{std::pair{Fade, "Fade"sv}, std::pair{CrossFade, "CrossFade"sv}, std::pair{Slide, "Slide"sv},
                    std::pair{Scale, "Scale"sv}, std::pair{Blur, "Blur"sv},           std::pair{Zoom, "Zoom"sv},
                    std::pair{Flip, "Flip"sv},   std::pair{Wipe, "Wipe"sv},           std::pair{None, "None"sv}};
}

enum class IdleObjectFit : std::uint8_t { Cover, Contain, Stretch };
constexpr std::string_view record_name(IdleObjectFit const*) { return "IdleObjectFit"; }
constexpr auto enum_names(IdleObjectFit const*) {
  using enum IdleObjectFit;
  return std::array{std::pair{Cover, "Cover"sv}, std::pair{Contain, "Contain"sv}, std::pair{Stretch, "Stretch"sv}};
}

enum class IdlePlaybackOrder : std::uint8_t { Sequential, Random };
constexpr std::string_view record_name(IdlePlaybackOrder const*) { return "IdlePlaybackOrder"; }
constexpr auto enum_names(IdlePlaybackOrder const*) {
  using enum IdlePlaybackOrder;
  return std::array{std::pair{Sequential, "Sequential"sv}, std::pair{Random, "Random"sv}};
}

// ---- gamer poster and transition styles ---------------------------------------

enum class IdleGamerPosterFrame : std::uint8_t { None, Random, Slim, Bold, Polaroid, Neon, Gold };
constexpr std::string_view record_name(IdleGamerPosterFrame const*) { return "IdleGamerPosterFrame"; }
constexpr auto enum_names(IdleGamerPosterFrame const*) {
  using enum IdleGamerPosterFrame;
  return std::array{std::pair{None, "None"sv},         std::pair{Random, "Random"sv}, std::pair{Slim, "Slim"sv},
                    std::pair{Bold, "Bold"sv},         std::pair{Polaroid, "Polaroid"sv},
                    std::pair{Neon, "Neon"sv},         std::pair{Gold, "Gold"sv}};
}

// Direction only; the angle is `poster_tilt_deg`.
enum class IdleGamerPosterTilt : std::uint8_t { Straight, Left, Right, Random };
constexpr std::string_view record_name(IdleGamerPosterTilt const*) { return "IdleGamerPosterTilt"; }
constexpr auto enum_names(IdleGamerPosterTilt const*) {
  using enum IdleGamerPosterTilt;
  return std::array{std::pair{Straight, "Straight"sv}, std::pair{Left, "Left"sv}, std::pair{Right, "Right"sv},
                    std::pair{Random, "Random"sv}};
}

enum class IdleGamerTransition : std::uint8_t {
  CinematicFade, ZoomDrift, Wave, Pixelate, SlideHorizontal, SlideVertical, Random, CubeTurn3D, CardFlip3D,
  DepthPush, CarouselTurn,
};
constexpr std::string_view record_name(IdleGamerTransition const*) { return "IdleGamerTransition"; }
constexpr auto enum_names(IdleGamerTransition const*) {
  using enum IdleGamerTransition;
  return std::array{std::pair{CinematicFade, "CinematicFade"sv},     std::pair{ZoomDrift, "ZoomDrift"sv},
                    std::pair{Wave, "Wave"sv},                       std::pair{Pixelate, "Pixelate"sv},
                    std::pair{SlideHorizontal, "SlideHorizontal"sv}, std::pair{SlideVertical, "SlideVertical"sv},
                    std::pair{Random, "Random"sv},                   std::pair{CubeTurn3D, "CubeTurn3D"sv},
                    std::pair{CardFlip3D, "CardFlip3D"sv},           std::pair{DepthPush, "DepthPush"sv},
                    std::pair{CarouselTurn, "CarouselTurn"sv}};
}
// A retired name still found in stored layouts; read only, never written.
constexpr auto enum_aliases(IdleGamerTransition const*) {
  return std::array{std::pair{IdleGamerTransition::CinematicFade, "Glitch"sv}};
}

// ---- media items --------------------------------------------------------------

// One picture or video of the idle screen. It has no default of its own: the
// member initialisers below are the values a reader gives to the four
// optional keys; `id`, `asset_id`, `mime`, `checksum` and `sort_order` are
// required.
struct IdleScreenItem {
  std::string id;
  std::string asset_id;
  std::string mime;
  std::string checksum;
  std::uint16_t duration_secs = 10;
  IdleTransition transition = IdleTransition::Fade;
  std::uint16_t transition_duration_ms = 500;
  IdleObjectFit object_fit = IdleObjectFit::Cover;
  std::int32_t sort_order = 0;

  bool operator==(IdleScreenItem const&) const = default;
};
constexpr std::string_view record_name(IdleScreenItem const*) { return "IdleScreenItem"; }
constexpr auto fields(IdleScreenItem const*) {
  using namespace veradazud_types::record;
  using R = IdleScreenItem;
  return std::tuple{field("id", &R::id),
                    field("asset_id", &R::asset_id),
                    field("mime", &R::mime),
                    field("checksum", &R::checksum),
                    field("duration_secs", &R::duration_secs, DEFAULT_IF_MISSING),
                    field("transition", &R::transition, DEFAULT_IF_MISSING),
                    field("transition_duration_ms", &R::transition_duration_ms, DEFAULT_IF_MISSING),
                    field("object_fit", &R::object_fit, DEFAULT_IF_MISSING),
                    field("sort_order", &R::sort_order)};
}

// ---- gamer layout -------------------------------------------------------------

inline std::string default_gamer_backdrop_color() { return "#05060c"; }

// The rotation of posters of the "Gamer" mode. Default and per-key default
// agree for every field. No range beyond the integer types is enforced.
struct IdleGamerConfig {
  std::uint16_t slide_duration_secs = 8;
  IdleGamerTransition transition = IdleGamerTransition::Random;
  bool show_description = true;
  bool show_metadata = true;
  IdlePlaybackOrder playback_order = IdlePlaybackOrder::Random;
  std::uint16_t max_items = 0;
  std::uint16_t bg_blur_px = 6;
  std::uint16_t bg_dim_percent = 15;
  bool show_title = true;
  IdleGamerPosterFrame poster_frame = IdleGamerPosterFrame::Random;
  IdleGamerPosterTilt poster_tilt = IdleGamerPosterTilt::Random;
  std::uint16_t poster_tilt_deg = 8;
  std::string backdrop_color = default_gamer_backdrop_color();
  bool text_halo = true;

  bool operator==(IdleGamerConfig const&) const = default;
};
constexpr std::string_view record_name(IdleGamerConfig const*) { return "IdleGamerConfig"; }
constexpr auto fields(IdleGamerConfig const*) {
  using namespace veradazud_types::record;
  using R = IdleGamerConfig;
  return std::tuple{field("slide_duration_secs", &R::slide_duration_secs, DEFAULT_IF_MISSING),
                    field("transition", &R::transition, DEFAULT_IF_MISSING),
                    field("show_description", &R::show_description, DEFAULT_IF_MISSING),
                    field("show_metadata", &R::show_metadata, DEFAULT_IF_MISSING),
                    field("playback_order", &R::playback_order, DEFAULT_IF_MISSING),
                    field("max_items", &R::max_items, DEFAULT_IF_MISSING),
                    field("bg_blur_px", &R::bg_blur_px, DEFAULT_IF_MISSING),
                    field("bg_dim_percent", &R::bg_dim_percent, DEFAULT_IF_MISSING),
                    field("show_title", &R::show_title, DEFAULT_IF_MISSING),
                    field("poster_frame", &R::poster_frame, DEFAULT_IF_MISSING),
                    field("poster_tilt", &R::poster_tilt, DEFAULT_IF_MISSING),
                    field("poster_tilt_deg", &R::poster_tilt_deg, DEFAULT_IF_MISSING),
                    field("backdrop_color", &R::backdrop_color, DEFAULT_IF_MISSING),
                    field("text_halo", &R::text_halo, DEFAULT_IF_MISSING)};
}

// ---- idle screen configuration ------------------------------------------------

inline std::string default_idle_bg_color() { return "#1a1a2e"; }
inline std::string default_display_name_color() { return "#ffffff"; }
inline std::string default_clock_color() { return "#ffffff"; }
inline std::vector<IdleScreenMode> default_mix_modes() { return {IdleScreenMode::Standard, IdleScreenMode::Media}; }

// The default shows the gamer layout; a stored configuration that leaves out
// `enabled` or `mode` reads as switched off and "Media" (json_missing_defaults).
struct IdleScreenConfig {
  bool enabled = true;
  std::vector<IdleScreenItem> items;
  std::string background_color = default_idle_bg_color();
  IdlePlaybackOrder playback_order = IdlePlaybackOrder::Sequential;
  bool show_display_name = false;
  std::string display_name_color = default_display_name_color();
  bool show_clock = false;
  std::string clock_color = default_clock_color();
  IdleScreenMode mode = IdleScreenMode::Gamer;
  IdleGamerConfig gamer;
  std::vector<IdleScreenMode> mix_modes = default_mix_modes();
  std::uint16_t mix_interval_secs = 60;

  bool operator==(IdleScreenConfig const&) const = default;
};
constexpr std::string_view record_name(IdleScreenConfig const*) { return "IdleScreenConfig"; }
constexpr auto fields(IdleScreenConfig const*) {
  using namespace veradazud_types::record;
  using R = IdleScreenConfig;
  return std::tuple{field("enabled", &R::enabled, DEFAULT_IF_MISSING),
                    field("items", &R::items, DEFAULT_IF_MISSING),
                    field("background_color", &R::background_color, DEFAULT_IF_MISSING),
                    field("playback_order", &R::playback_order, DEFAULT_IF_MISSING),
                    field("show_display_name", &R::show_display_name, DEFAULT_IF_MISSING),
                    field("display_name_color", &R::display_name_color, DEFAULT_IF_MISSING),
                    field("show_clock", &R::show_clock, DEFAULT_IF_MISSING),
                    field("clock_color", &R::clock_color, DEFAULT_IF_MISSING),
                    field("mode", &R::mode, DEFAULT_IF_MISSING),
                    field("gamer", &R::gamer, DEFAULT_IF_MISSING),
                    field("mix_modes", &R::mix_modes, DEFAULT_IF_MISSING),
                    field("mix_interval_secs", &R::mix_interval_secs, DEFAULT_IF_MISSING)};
}
// Per-key defaults of an idle screen read from JSON.
IdleScreenConfig json_missing_defaults(IdleScreenConfig const*);

}  // namespace veradazud_types::types::client_menu
