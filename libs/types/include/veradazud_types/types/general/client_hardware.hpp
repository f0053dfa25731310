#pragma once
// The hardware record of one station (processor, monitor...) with who wrote
// it and when, and one line of the hardware inventory view. Only `mac` is
// required when read from the window; every other key reads as empty or 0
// when missing, and null is refused for a text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general {

struct ClientHardware {
  std::string mac;
  std::string cpu;
  std::string gpu;
  std::string mainboard;
  std::string memory;
  std::string disk;
  std::string net_adapter;
  std::string monitor;
  std::string keyboard;
  std::string mouse;
  std::string bios;
  std::string resolution;
  std::string refresh_rate;
  std::int32_t os_bit = 0;
  std::string note;
  std::string source;
  std::int64_t updated_at = 0;

  bool operator==(ClientHardware const&) const = default;
  friend constexpr std::string_view record_name(ClientHardware const*) { return "ClientHardware"; }
  friend constexpr auto fields(ClientHardware const*) {
    using namespace veradazud_types::record;
    using R = ClientHardware;
    constexpr auto D = DEFAULT_IF_MISSING;
    return field_list(field("mac", &R::mac), field("cpu", &R::cpu, D), field("gpu", &R::gpu, D),
                      field("mainboard", &R::mainboard, D), field("memory", &R::memory, D),
                      field("disk", &R::disk, D), field("net_adapter", &R::net_adapter, D),
                      field("monitor", &R::monitor, D), field("keyboard", &R::keyboard, D),
                      field("mouse", &R::mouse, D), field("bios", &R::bios, D),
                      field("resolution", &R::resolution, D), field("refresh_rate", &R::refresh_rate, D),
                      field("os_bit", &R::os_bit, D), field("note", &R::note, D), field("source", &R::source, D),
                      field("updated_at", &R::updated_at, D));
  }
};

struct ClientInventoryRow {
  std::string mac;
  std::string display_name;
  std::string ip;
  std::int64_t last_seen = 0;
  std::optional<ClientHardware> hardware;

  bool operator==(ClientInventoryRow const&) const = default;
  friend constexpr std::string_view record_name(ClientInventoryRow const*) { return "ClientInventoryRow"; }
  friend constexpr auto fields(ClientInventoryRow const*) {
    using namespace veradazud_types::record;
    using R = ClientInventoryRow;
    return field_list(field("mac", &R::mac), field("display_name", &R::display_name), field("ip", &R::ip),
                      field("last_seen", &R::last_seen), field("hardware", &R::hardware));
  }
};

std::string client_hardware_json(ClientHardware const& h);
std::string client_inventory_json(std::vector<ClientInventoryRow> const& rows);
// The window's "hardware" argument of "save_client_hardware".
[[nodiscard]] Result<ClientHardware> client_hardware_from_json(std::string_view text);

}  // namespace veradazud_types::types::general
