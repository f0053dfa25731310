#pragma once
// The `console_power` section: switches and timings of the console and TV
// power control. `psn_account_id` is redacted in the audit copy of the settings.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// What happens to a console after its session is closed or its time is up.
enum class ConsoleStandbyMode : std::uint8_t { Immediate, AfterGrace, Never };

constexpr auto enum_names(ConsoleStandbyMode const*) {
  using E = ConsoleStandbyMode;
  return std::array{std::pair{E::Immediate, std::string_view{"Immediate"}},
                    std::pair{E::AfterGrace, std::string_view{"AfterGrace"}},
                    std::pair{E::Never, std::string_view{"Never"}}};
}

struct ConsolePowerSettings {
  bool enabled = false;
  bool wake_on_session_start = true;
  ConsoleStandbyMode standby_on_checkout = ConsoleStandbyMode::Immediate;
  ConsoleStandbyMode standby_on_time_up = ConsoleStandbyMode::Immediate;
  std::uint32_t standby_grace_minutes = 5;
  std::uint32_t discovery_interval_secs = 120;  // the sweep loop never runs more often than every 30 s
  std::string psn_account_id;
  bool standby_unauthorised_use = false;

  bool operator==(ConsolePowerSettings const&) const = default;
};

constexpr std::string_view record_name(ConsolePowerSettings const*) { return "ConsolePowerSettings"; }

constexpr auto fields(ConsolePowerSettings const*) {
  using namespace veradazud_types::record;
  using T = ConsolePowerSettings;
  return std::tuple{field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("wake_on_session_start", &T::wake_on_session_start, DEFAULT_IF_MISSING),
                    field("standby_on_checkout", &T::standby_on_checkout, DEFAULT_IF_MISSING),
                    field("standby_on_time_up", &T::standby_on_time_up, DEFAULT_IF_MISSING),
                    field("standby_grace_minutes", &T::standby_grace_minutes, DEFAULT_IF_MISSING),
                    field("discovery_interval_secs", &T::discovery_interval_secs, DEFAULT_IF_MISSING),
                    field("psn_account_id", &T::psn_account_id, DEFAULT_IF_MISSING),
                    field("standby_unauthorised_use", &T::standby_unauthorised_use, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
