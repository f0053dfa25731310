#pragma once
// The names an operator gave to devices of the LAN scan, keyed by the
// device's MAC address when the sweep saw one, else its IP address. The key
// is stored exactly as given once trimmed, so the screen keeps its form.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::consoles::device_name_queries {

inline constexpr char DEVICE_KEY_EMPTY[] = "device key is empty";

// Both texts trimmed; an empty name removes the key's row.
[[nodiscard]] Result<void> set_network_device_name(Connection& c, std::string_view device_key, std::string_view name);
// Every (key, name), in ascending binary order of the key.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> get_network_device_names(Connection& c);

}  // namespace veradazud_db::consoles::device_name_queries
