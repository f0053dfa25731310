/*
 * Converts a log level between its enumerator, its name and its stored number, and describes one
 * log entry as a list of keys tied to members. Generic record code finds these descriptions by
 * overload: the pointer parameters are unnamed and never read, so only their type counts and a
 * null pointer will do.
 */
#pragma once
// Shared records of the operations log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

// Stored as 0, 1, 2; any other stored integer reads back as Info.
enum class LogLevel { Info, Warning, Error };

constexpr auto enum_names(LogLevel const*) {
  return std::array{std::pair{LogLevel::Info, std::string_view{"Info"}},
                    std::pair{LogLevel::Warning, std::string_view{"Warning"}},
                    std::pair{LogLevel::Error, std::string_view{"Error"}}};
}

// The number is the enumerator's position, so reordering LogLevel or inserting a value before
// Error would change the meaning of rows already stored.
constexpr std::int64_t log_level_code(LogLevel l) { return static_cast<std::int64_t>(l); }
// Undoes log_level_code for the three levels: 2 gives Error, while 7 or -1 gives Info.
constexpr LogLevel log_level_from_code(std::int64_t v) {
  return v == 1 ? LogLevel::Warning : v == 2 ? LogLevel::Error : LogLevel::Info;
}

// One entry of the live operations log as the window receives it.
struct LiveLogEntry {
  std::optional<std::int64_t> id;
  std::int64_t timestamp = 0;
  LogLevel level = LogLevel::Info;
  std::string category;
  std::string action;
  std::optional<std::string> pc;
  std::optional<std::string> pc_label;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> member_display_name;
  std::optional<std::string> message;
  std::optional<std::string> cashier_id;
  bool persisted = false;

  bool operator==(LiveLogEntry const&) const = default;
};

// Kept by hand beside the struct: a member left out here is still compared by operator== but is
// missing from the described record.
constexpr auto fields(LiveLogEntry const*) {
  using record::field;
  return std::tuple{field("id", &LiveLogEntry::id),
                    field("timestamp", &LiveLogEntry::timestamp),
                    field("level", &LiveLogEntry::level),
                    field("category", &LiveLogEntry::category),
                    field("action", &LiveLogEntry::action),
                    field("pc", &LiveLogEntry::pc),
                    field("pc_label", &LiveLogEntry::pc_label),
                    field("ip", &LiveLogEntry::ip),
                    field("member_id", &LiveLogEntry::member_id),
                    field("member_display_name", &LiveLogEntry::member_display_name),
                    field("message", &LiveLogEntry::message),
                    field("cashier_id", &LiveLogEntry::cashier_id),
                    field("persisted", &LiveLogEntry::persisted)};
}
constexpr std::string_view record_name(LiveLogEntry const*) { return "LiveLogEntry"; }

}  // namespace veradazud_types::types::general
