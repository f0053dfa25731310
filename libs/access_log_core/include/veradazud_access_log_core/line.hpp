#pragma once
// One access-log event and the text line it becomes in a day file: sixteen
// tab-separated fields, no quoting. Readers also accept the older lines of 14
// fields (no domain, no process) and 15 fields (no process).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veradazud_access_log_core::line {

enum class EventKind : std::uint8_t { DeviceUp = 0, DeviceDown = 1, SessionStart = 2, SessionEnd = 3, Connection = 4 };

// "DEVICE_UP", "DEVICE_DOWN", "SESSION_START", "SESSION_END", "CONNECTION".
std::string_view line_text(EventKind kind);
// The kind whose line text is exactly `text` (case and length included).
std::optional<EventKind> kind_from_line_text(std::string_view text);

inline constexpr std::size_t FIELD_COUNT = 16;
inline constexpr std::size_t MIN_FIELD_COUNT = 14;

// One event to be written. Texts are UTF-8 and empty when unknown.
struct Entry {
  std::int64_t timestamp = 0;  // seconds since the Unix epoch, UTC
  EventKind kind = EventKind::DeviceUp;
  std::string local_ip;
  std::string mac;
  std::string hostname;
  std::string member_id;
  std::string member_name;
  std::string session_id;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string protocol;
  std::string public_ip;
  std::string domain;
  std::string process;

  bool operator==(Entry const&) const = default;

  // The sixteen fields joined by tabs, without the line end. Field 1 is the
  // local time of `timestamp` in the host's zone ("%Y-%m-%dT%H:%M:%S%z"),
  // empty when its date is outside years -262144 to 262143.
  std::string to_line() const;
  // The local date "%Y-%m-%d" of `timestamp`; today's key when that date
  // cannot be represented.
  std::string day() const;
};

// One line read back.
struct Record {
  std::int64_t timestamp = 0;
  EventKind kind = EventKind::DeviceUp;
  std::string local_ip;
  std::string mac;
  std::string hostname;
  std::string member_id;
  std::string member_name;
  std::string session_id;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string protocol;
  std::string public_ip;
  std::string domain;
  std::string process;
  std::uint64_t line = 0;  // zero-based index of the line in its day file
  std::string raw;         // the line exactly as read, without its line end

  bool operator==(Record const&) const = default;
};

// None for a line of fewer than 14 fields or with an unknown kind text. Bad
// numbers read as 0 and never reject the line; text fields are copied as they
// stand.
std::optional<Record> parse_line(std::string_view text, std::uint64_t line_index);

// A port field as parse_line reads it: decimal digits with an optional "+",
// at most 65535; anything else reads as 0.
std::uint16_t read_port(std::string_view text);

}  // namespace veradazud_access_log_core::line
