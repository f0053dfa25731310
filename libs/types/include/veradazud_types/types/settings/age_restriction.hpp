#pragma once
// The `age_restriction` section: the age gate that keeps rated menu apps away
// from occupants who are too young for them.

#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::age_restriction {

struct AgeRestrictionSettings {
  bool enabled = false;
  // Occupants without a usable age are let through; a self-declared date of
  // birth is trusted only while this is true.
  bool allow_unknown_age = false;

  bool operator==(AgeRestrictionSettings const&) const = default;
};

constexpr std::string_view record_name(AgeRestrictionSettings const*) { return "AgeRestrictionSettings"; }

constexpr auto fields(AgeRestrictionSettings const*) {
  using namespace veradazud_types::record;
  using T = AgeRestrictionSettings;
  return std::tuple{field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("allow_unknown_age", &T::allow_unknown_age, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::age_restriction

namespace veradazud_types::types::settings {

using age_restriction::AgeRestrictionSettings;

}  // namespace veradazud_types::types::settings
