#pragma once
// The `diagnostics` section: the operator's consent to ship diagnostic logs
// of the server and the stations to the vendor's cloud. Given by default.

#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct DiagnosticsSettings {
  bool enabled = true;

  bool operator==(DiagnosticsSettings const&) const = default;
};

constexpr std::string_view record_name(DiagnosticsSettings const*) { return "DiagnosticsSettings"; }

constexpr auto fields(DiagnosticsSettings const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("enabled", &DiagnosticsSettings::enabled, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
