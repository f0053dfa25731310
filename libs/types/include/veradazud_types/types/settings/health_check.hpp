#pragma once
// The `health_check` section: the scheduled health check of the client PCs.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct HealthCheckSettings {
  bool enabled = false;
  std::uint32_t interval_minutes = 30;  // 0: no scheduled run ever starts

  bool operator==(HealthCheckSettings const&) const = default;
};

constexpr std::string_view record_name(HealthCheckSettings const*) { return "HealthCheckSettings"; }

constexpr auto fields(HealthCheckSettings const*) {
  using namespace veradazud_types::record;
  using T = HealthCheckSettings;
  return std::tuple{field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("interval_minutes", &T::interval_minutes, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
