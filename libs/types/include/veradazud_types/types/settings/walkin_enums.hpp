#pragma once
// The enumerations of the walk-in signup settings that stations receive
// inside their walk-in records (by index on the client link, by their
// lower-case names in JSON).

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

namespace veradazud_types::types::settings {

using namespace std::string_view_literals;

enum class WalkinShowAt : std::uint8_t { SessionStart, AfterMinutes, OnRequest };
constexpr std::string_view record_name(WalkinShowAt const*) { return "WalkinShowAt"; }
constexpr auto enum_names(WalkinShowAt const*) {
  using enum WalkinShowAt;
  return std::array{std::pair{SessionStart, "session_start"sv}, std::pair{AfterMinutes, "after_minutes"sv}, std::pair{OnRequest, "on_request"sv}};
}
constexpr auto enum_debug_names(WalkinShowAt const*) {
  using enum WalkinShowAt;
  return std::array{std::pair{SessionStart, "SessionStart"sv}, std::pair{AfterMinutes, "AfterMinutes"sv}, std::pair{OnRequest, "OnRequest"sv}};
}

enum class WalkinWindowPosition : std::uint8_t { BottomRight, BottomLeft, Center };
constexpr std::string_view record_name(WalkinWindowPosition const*) { return "WalkinWindowPosition"; }
constexpr auto enum_names(WalkinWindowPosition const*) {
  using enum WalkinWindowPosition;
  return std::array{std::pair{BottomRight, "bottom_right"sv}, std::pair{BottomLeft, "bottom_left"sv}, std::pair{Center, "center"sv}};
}
constexpr auto enum_debug_names(WalkinWindowPosition const*) {
  using enum WalkinWindowPosition;
  return std::array{std::pair{BottomRight, "BottomRight"sv}, std::pair{BottomLeft, "BottomLeft"sv}, std::pair{Center, "Center"sv}};
}

enum class WalkinFieldMode : std::uint8_t { Off, Optional, Required };
constexpr std::string_view record_name(WalkinFieldMode const*) { return "WalkinFieldMode"; }
constexpr auto enum_names(WalkinFieldMode const*) {
  using enum WalkinFieldMode;
  return std::array{std::pair{Off, "off"sv}, std::pair{Optional, "optional"sv}, std::pair{Required, "required"sv}};
}
constexpr auto enum_debug_names(WalkinFieldMode const*) {
  using enum WalkinFieldMode;
  return std::array{std::pair{Off, "Off"sv}, std::pair{Optional, "Optional"sv}, std::pair{Required, "Required"sv}};
}

enum class WalkinReshow : std::uint8_t { Never, Once };
constexpr std::string_view record_name(WalkinReshow const*) { return "WalkinReshow"; }
constexpr auto enum_names(WalkinReshow const*) {
  using enum WalkinReshow;
  return std::array{std::pair{Never, "never"sv}, std::pair{Once, "once"sv}};
}
constexpr auto enum_debug_names(WalkinReshow const*) {
  using enum WalkinReshow;
  return std::array{std::pair{Never, "Never"sv}, std::pair{Once, "Once"sv}};
}

}  // namespace veradazud_types::types::settings
