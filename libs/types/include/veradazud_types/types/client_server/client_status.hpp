#pragma once
// The state of a station as the server and the management UI see it. The
// index is its value on the wire; the name its JSON string and text form.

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

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

// `None` is the state of a station model before any other state is set.
enum class ClientStatus : std::uint8_t { Offline, Online, Paused, ChangeTo, ChangeFrom, Idle, Maintenance, Admin, PreLogin, Busy, None };
constexpr std::string_view record_name(ClientStatus const*) { return "ClientStatus"; }
constexpr auto enum_names(ClientStatus const*) {
  using enum ClientStatus;
  return std::array{std::pair{Offline, "Offline"sv}, std::pair{Online, "Online"sv}, std::pair{Paused, "Paused"sv}, std::pair{ChangeTo, "ChangeTo"sv}, std::pair{ChangeFrom, "ChangeFrom"sv}, std::pair{Idle, "Idle"sv}, std::pair{Maintenance, "Maintenance"sv}, std::pair{Admin, "Admin"sv}, std::pair{PreLogin, "PreLogin"sv}, std::pair{Busy, "Busy"sv}, std::pair{None, "None"sv}};
}

}  // namespace veradazud_types::types::client_server
