#pragma once
// Which menu entries are Steam games, and their Steam application numbers:
// the game depot installs and updates exactly these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_types/types/client_menu/menu_apps.hpp"

namespace veradazud_types::types::client_menu {

// The Steam application number in a text: the number itself, or a text such
// as a store address that contains one. The digits after "app/" or "appid="
// (letter case ignored) win; failing that, the first stand-alone run of two
// or more digits; none for a blank text or one without such digits.
std::optional<std::string> extract_steam_app_id(std::string_view text);

// An entry of kind Game whose store is "steam" (trimmed, letter case
// ignored) and whose store id holds a number that fits a signed 64-bit
// integer, with that number; nothing for every other entry.
std::optional<std::pair<MenuApp, std::int64_t>> select_steam_game(MenuApp const& app);

}  // namespace veradazud_types::types::client_menu
