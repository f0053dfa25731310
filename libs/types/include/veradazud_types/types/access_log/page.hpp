#pragma once
// One page of an access-log search as the window shows it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "veradazud_types/types/access_log/records.hpp"

namespace veradazud_types::types::access_log {

struct AccessLogPage {
  std::vector<AccessLogRecord> items;  // newest first
  std::uint64_t total = 0;
  std::uint64_t missing_days = 0;
  std::uint64_t scanned_days = 0;
  bool truncated = false;

  bool operator==(AccessLogPage const&) const = default;
  friend constexpr std::string_view record_name(AccessLogPage const*) { return "AccessLogPage"; }
  friend constexpr auto fields(AccessLogPage const*) {
    using namespace veradazud_types::record;
    using R = AccessLogPage;
    return field_list(field("items", &R::items), field("total", &R::total), field("missing_days", &R::missing_days),
                      field("scanned_days", &R::scanned_days), field("truncated", &R::truncated));
  }
};

}  // namespace veradazud_types::types::access_log
