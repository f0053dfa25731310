#pragma once
// The `notifications` section: how the interface delivers each of six
// categories of notices. The server only keeps the values.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

enum class NotificationDeliveryMode : std::uint8_t { Both, ToastOnly, CenterOnly, Off };

constexpr auto enum_names(NotificationDeliveryMode const*) {
  using E = NotificationDeliveryMode;
  return std::array{std::pair{E::Both, std::string_view{"both"}},
                    std::pair{E::ToastOnly, std::string_view{"toast_only"}},
                    std::pair{E::CenterOnly, std::string_view{"center_only"}},
                    std::pair{E::Off, std::string_view{"off"}}};
}

struct NotificationSettings {
  NotificationDeliveryMode security = NotificationDeliveryMode::Both;  // "off" is stored, delivered as "both"
  NotificationDeliveryMode session = NotificationDeliveryMode::Both;
  NotificationDeliveryMode orders = NotificationDeliveryMode::Both;
  NotificationDeliveryMode hardware = NotificationDeliveryMode::Both;
  NotificationDeliveryMode insight = NotificationDeliveryMode::Both;
  NotificationDeliveryMode system = NotificationDeliveryMode::Both;

  bool operator==(NotificationSettings const&) const = default;
};

constexpr std::string_view record_name(NotificationSettings const*) { return "NotificationSettings"; }

constexpr auto fields(NotificationSettings const*) {
  using namespace veradazud_types::record;
  using T = NotificationSettings;
  return std::tuple{field("security", &T::security, DEFAULT_IF_MISSING),
                    field("session", &T::session, DEFAULT_IF_MISSING),
                    field("orders", &T::orders, DEFAULT_IF_MISSING),
                    field("hardware", &T::hardware, DEFAULT_IF_MISSING),
                    field("insight", &T::insight, DEFAULT_IF_MISSING),
                    field("system", &T::system, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
