#pragma once
// One cashier's own look of the manager window. Every field is optional: a
// field without a value means the cashier has made no choice of their own.
// Most fields hold the cashier's choice for a key of the `system` or `view`
// section; the server never merges them with the settings document, it stores
// the record and hands it back, and the window applies it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/settings/system.hpp"
#include "veradazud_types/types/settings/view.hpp"

namespace veradazud_types::types::settings {

struct CashierPreferences {
  std::optional<Theme> theme;
  std::optional<bool> expanded_sidebar;
  std::optional<float> scale_factor;
  std::optional<MonitoringView> monitoring_view;
  std::optional<std::uint8_t> client_card_gap;
  std::optional<std::uint16_t> client_card_scale;
  std::optional<ClientOrderMode> client_order_mode;
  std::optional<ClassicIconStyle> classic_icon_style;
  std::optional<ConsoleView> console_view;
  std::optional<ClassicIconStyle> console_icon_style;
  std::optional<std::string> client_filter;
  std::optional<TileLayout> classic_layout;
  std::optional<bool> classic_layout_locked;
  // Only its own command limits these three (view names, 50..300, 64 KiB of
  // JSON object text); a whole-record save stores whatever reads.
  std::optional<std::string> wifi_devices_view;
  std::optional<std::uint16_t> wifi_device_card_scale;
  std::optional<std::string> home_layout;

  bool operator==(CashierPreferences const&) const = default;
};

constexpr std::string_view record_name(CashierPreferences const*) { return "CashierPreferences"; }
constexpr auto fields(CashierPreferences const*) {
  using record::DEFAULT_IF_MISSING;
  using record::field;
  using P = CashierPreferences;
  return std::tuple{field("theme", &P::theme, DEFAULT_IF_MISSING),
                    field("expanded_sidebar", &P::expanded_sidebar, DEFAULT_IF_MISSING),
                    field("scale_factor", &P::scale_factor, DEFAULT_IF_MISSING),
                    field("monitoring_view", &P::monitoring_view, DEFAULT_IF_MISSING),
                    field("client_card_gap", &P::client_card_gap, DEFAULT_IF_MISSING),
                    field("client_card_scale", &P::client_card_scale, DEFAULT_IF_MISSING),
                    field("client_order_mode", &P::client_order_mode, DEFAULT_IF_MISSING),
                    field("classic_icon_style", &P::classic_icon_style, DEFAULT_IF_MISSING),
                    field("console_view", &P::console_view, DEFAULT_IF_MISSING),
                    field("console_icon_style", &P::console_icon_style, DEFAULT_IF_MISSING),
                    field("client_filter", &P::client_filter, DEFAULT_IF_MISSING),
                    field("classic_layout", &P::classic_layout, DEFAULT_IF_MISSING),
                    field("classic_layout_locked", &P::classic_layout_locked, DEFAULT_IF_MISSING),
                    field("wifi_devices_view", &P::wifi_devices_view, DEFAULT_IF_MISSING),
                    field("wifi_device_card_scale", &P::wifi_device_card_scale, DEFAULT_IF_MISSING),
                    field("home_layout", &P::home_layout, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
