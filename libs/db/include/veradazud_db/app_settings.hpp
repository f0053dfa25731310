#pragma once
// Small pieces of state that must survive a restart and travel with the
// database file (schedules, last-run times, cloud markers, importer status,
// one-shot migration markers), kept as text in the table app_settings.
//
// Every function runs one statement on the caller's connection; the caller
// holds the handle's guard. Integers are written as plain decimal text and
// booleans as "1" or "0".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::app_settings {

// The value text, or none when the key is absent. A stored value that is not
// text is an error.
[[nodiscard]] Result<std::optional<std::string>, DbError> get(Connection& c, std::string_view key);
// Inserts or replaces the value; every write refreshes updated_at.
[[nodiscard]] Result<void, DbError> set(Connection& c, std::string_view key, std::string_view value);
// Deletes the key; an absent key is no error. (`delete` itself is a C++
// keyword.)
[[nodiscard]] Result<void, DbError> delete_(Connection& c, std::string_view key);

// The integer, or none when the key is absent or its text is no integer.
[[nodiscard]] Result<std::optional<std::int64_t>, DbError> get_i64(Connection& c, std::string_view key);
// The integer, or none when the key is absent; a text that is no integer is
// a conversion error naming the reason.
[[nodiscard]] Result<std::optional<std::int64_t>, DbError> get_i64_strict(Connection& c, std::string_view key);
[[nodiscard]] Result<void, DbError> set_i64(Connection& c, std::string_view key, std::int64_t value);

// True for exactly "1", "true" or "TRUE"; an absent key reads as false.
[[nodiscard]] Result<bool, DbError> get_bool(Connection& c, std::string_view key);
[[nodiscard]] Result<void, DbError> set_bool(Connection& c, std::string_view key, bool value);

// Why a text is not a signed 64-bit integer: an optional single "+" or "-",
// then one or more ASCII digits and nothing else, within range. Returns the
// value or the reason ("cannot parse integer from empty string", "invalid
// digit found in string", "number too large to fit in target type",
// "number too small to fit in target type").
Result<std::int64_t, std::string> parse_i64(std::string_view text);

}  // namespace veradazud_db::app_settings
