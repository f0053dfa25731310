#include "veradazud_types/types/settings/disk_protection.hpp"

namespace veradazud_types::types::settings {

namespace {

// An empty incoming password whose flag is still set means "unchanged": take
// the stored one. Emptiness is exact (no trimming); the stored flag is not
// consulted, only the stored text.
void merge_one(std::string& password, bool& is_set, std::string const& stored_password) {
  if (password.empty() && is_set) password = stored_password;
  is_set = !password.empty();
}

}  // namespace

void DiskProtectionSettings::merge_saved_passwords(DiskProtectionSettings const& stored) {
  merge_one(deep_freeze_password, deep_freeze_password_set, stored.deep_freeze_password);
  merge_one(shadow_defender_password, shadow_defender_password_set, stored.shadow_defender_password);
}

}  // namespace veradazud_types::types::settings
