#pragma once
// The `cafeteria` section of the settings document: the switch and address
// of the link to the vendor's cafeteria ordering service, automatic kitchen
// printing, and options the interface shows (order sound, tips, QR codes).
// Every key may be left out and takes the value given here.

#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

// The base address (scheme and host) of the vendor's cafeteria ordering
// service, a setting of the build.
#ifndef VZ_CAFETERIA_CLOUD_API_URL
#define VZ_CAFETERIA_CLOUD_API_URL "https://cafeteria.veradazud.example"
#endif

namespace veradazud_types::types::settings {

inline constexpr std::string_view DEFAULT_CAFETERIA_CLOUD_API_URL = VZ_CAFETERIA_CLOUD_API_URL;

struct CafeteriaSettings {
  bool enabled = false;  // the ordering link; also gates automatic printing
  std::string cloud_api_url{DEFAULT_CAFETERIA_CLOUD_API_URL};  // any text; the relay checks it
  bool auto_print = true;  // print relayed orders on the kitchen printer
  bool play_new_order_sound = true;
  bool tipping_enabled = false;
  double default_tip_percentage = 10.0;  // percent, not basis points; not bounded
  std::string default_tip_label;
  bool rotate_qr_per_session = false;

  bool operator==(CafeteriaSettings const&) const = default;
};
constexpr std::string_view record_name(CafeteriaSettings const*) { return "CafeteriaSettings"; }
constexpr auto fields(CafeteriaSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using C = CafeteriaSettings;
  return std::tuple{field("enabled", &C::enabled, D),
                    field("cloud_api_url", &C::cloud_api_url, D),
                    field("auto_print", &C::auto_print, D),
                    field("play_new_order_sound", &C::play_new_order_sound, D),
                    field("tipping_enabled", &C::tipping_enabled, D),
                    field("default_tip_percentage", &C::default_tip_percentage, D),
                    field("default_tip_label", &C::default_tip_label, D),
                    field("rotate_qr_per_session", &C::rotate_qr_per_session, D)};
}

}  // namespace veradazud_types::types::settings
