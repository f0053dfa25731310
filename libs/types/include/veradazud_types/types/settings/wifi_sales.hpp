#pragma once
// The `wifi_sales` section of the settings document: the Wi-Fi network name
// printed on Wi-Fi tickets and the number of letters that begin a generated
// ticket user name. Both keys may be left out and take the values given here.

#include <cstdint>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct WifiSalesSettings {
  std::string network_name;
  // Kept as written (0 to 255); the ticket generator brings it into 2 to 6.
  std::uint8_t code_letters = 3;

  bool operator==(WifiSalesSettings const&) const = default;
};
constexpr std::string_view record_name(WifiSalesSettings const*) { return "WifiSalesSettings"; }
constexpr auto fields(WifiSalesSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  return std::tuple{field("network_name", &WifiSalesSettings::network_name, D),
                    field("code_letters", &WifiSalesSettings::code_letters, D)};
}

}  // namespace veradazud_types::types::settings
