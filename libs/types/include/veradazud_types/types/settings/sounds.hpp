#pragma once
// The `sounds` section: the sound file the interface plays for each of twelve
// events, as a path among the interface's own assets. Any text is kept as is.

#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// Values of absent keys; several events share a sound.
inline std::string default_sound_call_cashier() { return "/sounds/call-cashier.mp3"; }
inline std::string default_sound_new_order() { return "/sounds/new-order.mp3"; }
inline std::string default_sound_session_end() { return "/sounds/session-end.mp3"; }
inline std::string default_sound_login_request() { return "/sounds/login-request.mp3"; }
inline std::string default_sound_client_discovered() { return "/sounds/client-discovered.mp3"; }
inline std::string default_sound_postpaid_time_up() { return "/sounds/digital-pulse.mp3"; }
inline std::string default_sound_reservation_new() { return "/sounds/service-bell.mp3"; }
inline std::string default_sound_reservation_cancelled() { return "/sounds/door-knock.mp3"; }
inline std::string default_sound_usb_detach() { return "/sounds/wood-tap.mp3"; }

struct SoundSettings {
  bool enabled = true;
  std::string call_cashier = default_sound_call_cashier();
  std::string new_order = default_sound_new_order();
  std::string session_end = default_sound_session_end();
  std::string login_request = default_sound_login_request();
  std::string client_discovered = default_sound_client_discovered();
  std::string console_time_up = default_sound_session_end();
  std::string postpaid_time_up = default_sound_postpaid_time_up();
  std::string prepaid_time_up = default_sound_session_end();
  std::string reservation_new = default_sound_reservation_new();
  std::string reservation_cancelled = default_sound_reservation_cancelled();
  std::string usb_attach = default_sound_postpaid_time_up();
  std::string usb_detach = default_sound_usb_detach();

  bool operator==(SoundSettings const&) const = default;
};

constexpr std::string_view record_name(SoundSettings const*) { return "SoundSettings"; }

constexpr auto fields(SoundSettings const*) {
  using namespace veradazud_types::record;
  using T = SoundSettings;
  return std::tuple{field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("call_cashier", &T::call_cashier, DEFAULT_IF_MISSING),
                    field("new_order", &T::new_order, DEFAULT_IF_MISSING),
                    field("session_end", &T::session_end, DEFAULT_IF_MISSING),
                    field("login_request", &T::login_request, DEFAULT_IF_MISSING),
                    field("client_discovered", &T::client_discovered, DEFAULT_IF_MISSING),
                    field("console_time_up", &T::console_time_up, DEFAULT_IF_MISSING),
                    field("postpaid_time_up", &T::postpaid_time_up, DEFAULT_IF_MISSING),
                    field("prepaid_time_up", &T::prepaid_time_up, DEFAULT_IF_MISSING),
                    field("reservation_new", &T::reservation_new, DEFAULT_IF_MISSING),
                    field("reservation_cancelled", &T::reservation_cancelled, DEFAULT_IF_MISSING),
                    field("usb_attach", &T::usb_attach, DEFAULT_IF_MISSING),
                    field("usb_detach", &T::usb_detach, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
