#pragma once
// Structured log lines: a level, a target (the area, e.g. "app_start", or a
// module path), a message and named fields written as key=value after it.
// The lines go through the process-wide logger that start-up installs (see
// log_install.hpp); before that they go to standard error.
//
//   namespace vzlog = veradazud_types::log;
//   vzlog::warn("startup", "database locked at startup, retrying",
//               {{"reason", err}, {"retry_in_secs", 2}});

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace veradazud_types::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, std::string const& v) : key(k), value(v) {}
  Field(std::string_view k, char const* v) : key(k), value(v) {}
  template <std::integral I>
  Field(std::string_view k, I v) : key(k), value(std::is_same_v<I, bool> ? (v ? "true" : "false") : std::to_string(v)) {}
  std::string_view key;
  std::string value;
};

using Fields = std::initializer_list<Field>;

// The message followed by " key=value" for each field; a value that is empty
// or holds blanks or quotes is written in double quotes with \" and \\ escaped.
std::string with_fields(std::string_view message, Fields fields);

void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

// Whether a line of `level` is written at all (before any sink's own
// filter): a caller may skip building a costly message when it is not.
// Answered without a lock; write() asks it first.
bool enabled(Level level);

inline void trace(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { write(Level::Error, t, m, f); }

}  // namespace veradazud_types::log
