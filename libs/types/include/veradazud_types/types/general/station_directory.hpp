#pragma once
// The client directory's record of one station and the floors of the floor
// plan, as the station store fills them and the window receives them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

struct ClientDirectoryEntry {
  std::string mac;
  std::string display_name;
  std::string ip;
  std::string hostname;
  std::int64_t last_seen = 0;
  std::int64_t add_time = 0;
  std::optional<std::string> pricing_group_id;
  std::optional<std::int32_t> floor_id;
  std::string version;
  std::string os_platform;
  std::string os_name;

  bool operator==(ClientDirectoryEntry const&) const = default;
};
constexpr std::string_view record_name(ClientDirectoryEntry const*) { return "ClientDirectoryEntry"; }
constexpr auto fields(ClientDirectoryEntry const*) {
  using record::field;
  using T = ClientDirectoryEntry;
  return std::tuple{field("mac", &T::mac),
                    field("display_name", &T::display_name),
                    field("ip", &T::ip),
                    field("hostname", &T::hostname),
                    field("last_seen", &T::last_seen),
                    field("add_time", &T::add_time),
                    field("pricing_group_id", &T::pricing_group_id),
                    field("floor_id", &T::floor_id),
                    field("version", &T::version),
                    field("os_platform", &T::os_platform),
                    field("os_name", &T::os_name)};
}

struct Floor {
  std::int32_t id = 0;
  std::string name;
  std::int32_t sort_order = 0;

  bool operator==(Floor const&) const = default;
};
constexpr std::string_view record_name(Floor const*) { return "Floor"; }
constexpr auto fields(Floor const*) {
  using record::field;
  using T = Floor;
  return std::tuple{field("id", &T::id), field("name", &T::name), field("sort_order", &T::sort_order)};
}

}  // namespace veradazud_types::types::general
