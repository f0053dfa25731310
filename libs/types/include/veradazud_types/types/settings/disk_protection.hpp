#pragma once
// The `disk_protection` section: what the server needs to switch the disk
// protection tool of a client PC on or off.
//
// Both passwords are secrets: the settings sent to the interface carry them
// empty (the two `_set` flags tell whether one is stored), the audit copy
// masks them and the settings file holds them sealed. In memory they are plain.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct DiskProtectionSettings {
  std::string deep_freeze_password;
  std::string shadow_defender_password;
  std::vector<std::string> shadow_defender_drives{"C"};
  bool reboot_after_enable = true;
  bool reboot_after_disable = false;
  bool deep_freeze_password_set = false;
  bool shadow_defender_password_set = false;

  // Keeps stored passwords across a save from the interface, which sends a
  // password it did not change back empty with its flag still true. Called on
  // the section about to be stored, with the section stored so far. Afterwards
  // each flag is true exactly when its password is not empty.
  void merge_saved_passwords(DiskProtectionSettings const& stored);

  bool operator==(DiskProtectionSettings const&) const = default;
};

constexpr std::string_view record_name(DiskProtectionSettings const*) { return "DiskProtectionSettings"; }

constexpr auto fields(DiskProtectionSettings const*) {
  using namespace veradazud_types::record;
  using T = DiskProtectionSettings;
  return std::tuple{field("deep_freeze_password", &T::deep_freeze_password, DEFAULT_IF_MISSING),
                    field("shadow_defender_password", &T::shadow_defender_password, DEFAULT_IF_MISSING),
                    field("shadow_defender_drives", &T::shadow_defender_drives, DEFAULT_IF_MISSING),
                    field("reboot_after_enable", &T::reboot_after_enable, DEFAULT_IF_MISSING),
                    field("reboot_after_disable", &T::reboot_after_disable, DEFAULT_IF_MISSING),
                    field("deep_freeze_password_set", &T::deep_freeze_password_set, DEFAULT_IF_MISSING),
                    field("shadow_defender_password_set", &T::shadow_defender_password_set, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
