#pragma once
// One visited domain as the periodic contribution report carries it: the
// day's hits on it and how many stations reached it. Addresses never leave
// the server in this form.

#include <cstdint>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::site_stats {

struct SiteStatsCloudRow {
  std::string domain;
  std::int64_t hits = 0;
  std::int64_t stations = 0;

  bool operator==(SiteStatsCloudRow const&) const = default;
};
constexpr std::string_view record_name(SiteStatsCloudRow const*) { return "SiteStatsCloudRow"; }
constexpr auto fields(SiteStatsCloudRow const*) {
  using namespace veradazud_types::record;
  using R = SiteStatsCloudRow;
  return field_list(field("domain", &R::domain), field("hits", &R::hits), field("stations", &R::stations));
}

}  // namespace veradazud_types::types::site_stats
