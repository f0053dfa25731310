#pragma once
// One cell of the weekday-by-hour occupancy of the statistics page: busy
// minutes, sessions started and money that fell in that local hour.

#include <cstdint>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::insight {

struct OccupancyCell {
  std::uint32_t minutes = 0;
  std::uint32_t session_count = 0;
  std::int64_t revenue_minor = 0;

  bool operator==(OccupancyCell const&) const = default;
};
constexpr std::string_view record_name(OccupancyCell const*) { return "OccupancyCell"; }
constexpr auto fields(OccupancyCell const*) {
  using namespace veradazud_types::record;
  using R = OccupancyCell;
  return field_list(field("minutes", &R::minutes), field("session_count", &R::session_count),
                    field("revenue_minor", &R::revenue_minor));
}

}  // namespace veradazud_types::types::insight
