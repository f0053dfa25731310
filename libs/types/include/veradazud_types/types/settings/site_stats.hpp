#pragma once
// The `site_stats` section: counting of the internet sites that client PCs
// visit, and sharing of a day's most visited domains with the cloud.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct SiteStatsSettings {
  bool enabled = true;
  bool count_addresses = true;
  std::uint32_t retention_days = 30;  // days before today whose visits stay stored
  bool share_with_cloud = true;

  bool operator==(SiteStatsSettings const&) const = default;
};

constexpr std::string_view record_name(SiteStatsSettings const*) { return "SiteStatsSettings"; }

constexpr auto fields(SiteStatsSettings const*) {
  using namespace veradazud_types::record;
  using T = SiteStatsSettings;
  return std::tuple{field("enabled", &T::enabled, DEFAULT_IF_MISSING),
                    field("count_addresses", &T::count_addresses, DEFAULT_IF_MISSING),
                    field("retention_days", &T::retention_days, DEFAULT_IF_MISSING),
                    field("share_with_cloud", &T::share_with_cloud, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
