#pragma once
// The welcome message that stations show to their customers, kept as the
// last key `welcome_message` of the `client_settings` section. It is stored
// as it comes: no limit applies to any of its values (the message sent to a
// station caps the two times itself). Stations never receive the record;
// only `WelcomeStyle` has a client-link code (its index).
//
// Every key of both records has a per-key default, equal to the record's
// default; no field is optional and null fits none of them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

using namespace std::string_view_literals;

enum class WelcomeAudience : std::uint8_t { Members, Guests, All };
constexpr std::string_view record_name(WelcomeAudience const*) { return "WelcomeAudience"; }
constexpr auto enum_names(WelcomeAudience const*) {
  using enum WelcomeAudience;
  return std::array{std::pair{Members, "Members"sv}, std::pair{Guests, "Guests"sv}, std::pair{All, "All"sv}};
}

enum class WelcomeFrequency : std::uint8_t { EveryLogin, FirstLogin, OnChange, OncePerDay };
constexpr std::string_view record_name(WelcomeFrequency const*) { return "WelcomeFrequency"; }
constexpr auto enum_names(WelcomeFrequency const*) {
  using enum WelcomeFrequency;
  return std::array{std::pair{EveryLogin, "EveryLogin"sv}, std::pair{FirstLogin, "FirstLogin"sv},
                    std::pair{OnChange, "OnChange"sv}, std::pair{OncePerDay, "OncePerDay"sv}};
}

enum class WelcomeStyle : std::uint8_t { Card, Banner, Minimal };
constexpr std::string_view record_name(WelcomeStyle const*) { return "WelcomeStyle"; }
constexpr auto enum_names(WelcomeStyle const*) {
  using enum WelcomeStyle;
  return std::array{std::pair{Card, "Card"sv}, std::pair{Banner, "Banner"sv}, std::pair{Minimal, "Minimal"sv}};
}

enum class WelcomeTiming : std::uint8_t { AfterLogin, BeforeLogin, Both };
constexpr std::string_view record_name(WelcomeTiming const*) { return "WelcomeTiming"; }
constexpr auto enum_names(WelcomeTiming const*) {
  using enum WelcomeTiming;
  return std::array{std::pair{AfterLogin, "AfterLogin"sv}, std::pair{BeforeLogin, "BeforeLogin"sv},
                    std::pair{Both, "Both"sv}};
}

// One language version of the message; every missing key is the empty text.
struct WelcomeContent {
  std::string locale;
  std::string title;
  std::string body_markdown;
  std::string accept_label;
  std::string button_label;

  bool operator==(WelcomeContent const&) const = default;
};
constexpr std::string_view record_name(WelcomeContent const*) { return "WelcomeContent"; }
constexpr auto fields(WelcomeContent const*) {
  using namespace veradazud_types::record;
  using R = WelcomeContent;
  return std::tuple{field("locale", &R::locale, DEFAULT_IF_MISSING),
                    field("title", &R::title, DEFAULT_IF_MISSING),
                    field("body_markdown", &R::body_markdown, DEFAULT_IF_MISSING),
                    field("accept_label", &R::accept_label, DEFAULT_IF_MISSING),
                    field("button_label", &R::button_label, DEFAULT_IF_MISSING)};
}

struct WelcomeMessageConfig {
  bool enabled = false;
  WelcomeAudience audience = WelcomeAudience::Members;
  WelcomeFrequency frequency = WelcomeFrequency::EveryLogin;
  bool require_accept = false;
  bool require_scroll = false;
  std::uint32_t min_read_secs = 0;
  std::uint32_t auto_close_secs = 0;
  WelcomeStyle style = WelcomeStyle::Card;
  std::string accent_color = "#3b82f6";
  std::string image_asset_id;
  std::string image_asset_mime;
  std::string image_asset_checksum;
  std::string default_locale = "en";
  std::vector<WelcomeContent> contents;
  WelcomeTiming timing = WelcomeTiming::AfterLogin;

  bool operator==(WelcomeMessageConfig const&) const = default;
};
constexpr std::string_view record_name(WelcomeMessageConfig const*) { return "WelcomeMessageConfig"; }
constexpr auto fields(WelcomeMessageConfig const*) {
  using namespace veradazud_types::record;
  using R = WelcomeMessageConfig;
  return std::tuple{field("enabled", &R::enabled, DEFAULT_IF_MISSING),
                    field("audience", &R::audience, DEFAULT_IF_MISSING),
                    field("frequency", &R::frequency, DEFAULT_IF_MISSING),
                    field("require_accept", &R::require_accept, DEFAULT_IF_MISSING),
                    field("require_scroll", &R::require_scroll, DEFAULT_IF_MISSING),
                    field("min_read_secs", &R::min_read_secs, DEFAULT_IF_MISSING),
                    field("auto_close_secs", &R::auto_close_secs, DEFAULT_IF_MISSING),
                    field("style", &R::style, DEFAULT_IF_MISSING),
                    field("accent_color", &R::accent_color, DEFAULT_IF_MISSING),
                    field("image_asset_id", &R::image_asset_id, DEFAULT_IF_MISSING),
                    field("image_asset_mime", &R::image_asset_mime, DEFAULT_IF_MISSING),
                    field("image_asset_checksum", &R::image_asset_checksum, DEFAULT_IF_MISSING),
                    field("default_locale", &R::default_locale, DEFAULT_IF_MISSING),
                    field("contents", &R::contents, DEFAULT_IF_MISSING),
                    field("timing", &R::timing, DEFAULT_IF_MISSING)};
}

// The compact JSON text of one content entry (its five keys in order, no
// white space) and of a list of them ("[" entries joined by "," "]"). The
// welcome message's content hash covers this text, so it must stay the same
// byte for byte across releases: texts are escaped exactly as the settings
// writer does (quote and backslash; \b \t \n \f \r; other bytes below 0x20 as
// \u00xx in lower case; every other byte unchanged).
std::string welcome_content_compact_text(WelcomeContent const& content);
std::string welcome_contents_compact_text(std::vector<WelcomeContent> const& contents);

}  // namespace veradazud_types::types::settings
