#pragma once
// Searching the day files for the access-log view: every line of a range of
// days that passes the filters, newest first, one page at a time, with the
// number of matches and of days that could not be read. Sealed (compressed)
// days are read through the decoder like open ones. Nothing is indexed or
// cached between searches; a search runs on a blocking thread and may run
// while the writer appends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_access_log_core/line.hpp"

namespace veradazud_access_log_core::query {

// At most this many days, the newest of the range, are read per search.
inline constexpr std::size_t MAX_DAYS = 62;
// The page size when none is asked.
inline constexpr std::uint64_t DEFAULT_LIMIT = 500;

enum class Kind : std::uint8_t { Sessions = 0, Connections = 1, All = 2 };

struct Query {
  std::string date_from;  // "%Y-%m-%d", first day of the range
  std::string date_to;    // last day, inclusive
  std::string query;      // free text; empty: no text filter
  std::optional<std::string> protocol;  // absent or blank: any protocol
  std::uint64_t offset = 0;             // matches skipped before the page
  std::uint64_t limit = 0;              // page size; 0 means DEFAULT_LIMIT
  Kind kind = Kind::All;
  std::optional<line::EventKind> event;  // absent: any kind of line
};

struct Page {
  std::vector<line::Record> items;  // newest first
  std::uint64_t total = 0;          // every match in the days read
  std::uint64_t missing_days = 0;   // days without a readable log
  std::uint64_t scanned_days = 0;   // days whose log was read
  bool truncated = false;           // the range held more than MAX_DAYS days

  bool operator==(Page const&) const = default;
};

// Every day key from `from` to `to` inclusive, ascending; empty when either
// (trimmed) is not a date "%Y-%m-%d" of years 0 to 9999, or `to` is before
// `from`.
std::vector<std::string> days_in_range(std::string_view from, std::string_view to);

// Never fails: a day whose log is missing or cannot be opened counts as
// missing; a read error or a line that is not UTF-8 ends that day, keeping
// what it matched before.
Page query(std::filesystem::path const& dir, Query const& q);

}  // namespace veradazud_access_log_core::query
