#pragma once
// The `security` section: the screen protection of the management interface.
//
// The record's own default is off with a time-out of 0 (what a stored
// document without the section reads as); the default settings document sets
// on and 5. Both keys are required when the section is read, so that a loaded
// section missing one is repaired from the default document instead.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct SecuritySettings {
  bool screen_protection = false;
  std::uint32_t screen_protection_timeout_minutes = 0;

  bool operator==(SecuritySettings const&) const = default;
};

constexpr std::string_view record_name(SecuritySettings const*) { return "SecuritySettings"; }

constexpr auto fields(SecuritySettings const*) {
  using veradazud_types::record::field;
  return std::tuple{field("screen_protection", &SecuritySettings::screen_protection),
                    field("screen_protection_timeout_minutes", &SecuritySettings::screen_protection_timeout_minutes)};
}

}  // namespace veradazud_types::types::settings
