#pragma once
// The welcome message exchange with a station.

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
#include "veradazud_types/types/settings/welcome_message.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct WelcomeMessageRequest {
  std::string session_id;
  std::string locale;

  bool operator==(WelcomeMessageRequest const&) const = default;
  friend constexpr std::string_view record_name(WelcomeMessageRequest const*) { return "WelcomeMessageRequest"; }
  friend constexpr auto fields(WelcomeMessageRequest const*) {
    using namespace veradazud_types::record;
    using R = WelcomeMessageRequest;
    return field_list(field("session_id", &R::session_id),
                      field("locale", &R::locale));
  }
};

struct WelcomeMessageAckData {
  std::string session_id;
  std::string content_hash;
  bool accepted = false;

  bool operator==(WelcomeMessageAckData const&) const = default;
  friend constexpr std::string_view record_name(WelcomeMessageAckData const*) { return "WelcomeMessageAckData"; }
  friend constexpr auto fields(WelcomeMessageAckData const*) {
    using namespace veradazud_types::record;
    using R = WelcomeMessageAckData;
    return field_list(field("session_id", &R::session_id),
                      field("content_hash", &R::content_hash),
                      field("accepted", &R::accepted));
  }
};

// The message ready to show, in one language (binary form only).
struct WelcomeMessagePayload {
  std::string title;
  std::string body_markdown;
  std::string accept_label;
  std::string button_label;
  bool require_accept = false;
  bool require_scroll = false;
  std::uint32_t min_read_secs = 0;
  std::uint32_t auto_close_secs = 0;
  settings::WelcomeStyle style = settings::WelcomeStyle::Card;
  std::string accent_color;
  std::string image_asset_id;
  std::string image_asset_mime;
  std::string image_asset_checksum;
  std::string content_hash;
  std::string locale;

  bool operator==(WelcomeMessagePayload const&) const = default;
  friend constexpr std::string_view record_name(WelcomeMessagePayload const*) { return "WelcomeMessagePayload"; }
  friend constexpr auto fields(WelcomeMessagePayload const*) {
    using namespace veradazud_types::record;
    using R = WelcomeMessagePayload;
    return field_list(field("title", &R::title),
                      field("body_markdown", &R::body_markdown),
                      field("accept_label", &R::accept_label),
                      field("button_label", &R::button_label),
                      field("require_accept", &R::require_accept),
                      field("require_scroll", &R::require_scroll),
                      field("min_read_secs", &R::min_read_secs),
                      field("auto_close_secs", &R::auto_close_secs),
                      field("style", &R::style),
                      field("accent_color", &R::accent_color),
                      field("image_asset_id", &R::image_asset_id),
                      field("image_asset_mime", &R::image_asset_mime),
                      field("image_asset_checksum", &R::image_asset_checksum),
                      field("content_hash", &R::content_hash),
                      field("locale", &R::locale));
  }
};

}  // namespace veradazud_types::types::client_server
