#pragma once
// When a calendar-scheduled job (the local backup, the upkeep run) is due:
// at most once per day, ISO week or month, on the first tick at or after its
// hour, judged in local time from the last run stored in app_settings.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace VeradAzud::scheduler {

// A local calendar date and hour.
struct LocalStamp {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;   // 0..23
};

// The local date and hour of Unix seconds; none outside the calendar's range.
std::optional<LocalStamp> local_stamp(std::int64_t unix_seconds);

// The rule on calendar values: `last_run` none means never run.
bool due_at(std::optional<LocalStamp> const& last_run, LocalStamp const& now, std::uint32_t hour,
            veradazud_types::types::maintenance::MaintenanceFrequency frequency);
// The rule with the last run read from `key` (missing or unreadable: due).
bool due(veradazud_db::Connection& c, std::string_view key, LocalStamp const& now, std::uint32_t hour,
         veradazud_types::types::maintenance::MaintenanceFrequency frequency);

// Minutes after midnight of "H:MM" (blanks around each side allowed), or none.
std::optional<std::uint32_t> parse_hhmm(std::string_view text);
// The ISO 8601 week-based year and week number of a date.
std::pair<int, unsigned> iso_week_key(int year, unsigned month, unsigned day);

}  // namespace VeradAzud::scheduler
