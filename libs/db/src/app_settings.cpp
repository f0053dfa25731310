#include "veradazud_db/app_settings.hpp"

#include <sqlite3.h>

#include <limits>

namespace veradazud_db::app_settings {

namespace {

constexpr std::string_view UPSERT =
    "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, strftime('%s','now')) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

}  // namespace

Result<std::int64_t, std::string> parse_i64(std::string_view text) {
  if (text.empty()) return {in_error, "cannot parse integer from empty string"};
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return {in_error, "invalid digit found in string"};
  }
  // Accumulated towards the sign, so that the most negative value parses.
  std::int64_t value = 0;
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    char const ch = text[i];
    if (ch < '0' || ch > '9') return {in_error, "invalid digit found in string"};
    int const digit = ch - '0';
    if (negative) {
      if (value < (MIN + digit) / 10) return {in_error, "number too small to fit in target type"};
      value = value * 10 - digit;
    } else {
      if (value > (MAX - digit) / 10) return {in_error, "number too large to fit in target type"};
      value = value * 10 + digit;
    }
  }
  return value;
}

Result<std::optional<std::string>, DbError> get(Connection& c, std::string_view key) {
  auto stmt = c.prepare("SELECT value FROM app_settings WHERE key = ?1");
  if (!stmt) return stmt.error();
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>{};
  if (sqlite3_column_type(stmt->raw(), 0) != SQLITE_TEXT) {
    return DbError(SQLITE_MISMATCH, "app_settings value of key is not text");
  }
  return std::optional<std::string>(stmt->text(0));
}

Result<void, DbError> set(Connection& c, std::string_view key, std::string_view value) {
  return c.exec(UPSERT, key, value);
}

Result<void, DbError> delete_(Connection& c, std::string_view key) {
  return c.exec("DELETE FROM app_settings WHERE key = ?1", key);
}

Result<std::optional<std::int64_t>, DbError> get_i64(Connection& c, std::string_view key) {
  auto text = get(c, key);
  if (!text) return text.error();
  if (!*text) return std::optional<std::int64_t>{};
  auto v = parse_i64(**text);
  if (!v) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(*v);
}

Result<std::optional<std::int64_t>, DbError> get_i64_strict(Connection& c, std::string_view key) {
  auto text = get(c, key);
  if (!text) return text.error();
  if (!*text) return std::optional<std::int64_t>{};
  auto v = parse_i64(**text);
  if (!v) {
    return DbError(SQLITE_MISMATCH,
                   "the text value in result column 0 does not convert to an integer: " + v.error());
  }
  return std::optional<std::int64_t>(*v);
}

Result<void, DbError> set_i64(Connection& c, std::string_view key, std::int64_t value) {
  return set(c, key, std::to_string(value));
}

Result<bool, DbError> get_bool(Connection& c, std::string_view key) {
  auto text = get(c, key);
  if (!text) return text.error();
  if (!*text) return false;
  auto const& t = **text;
  return t == "1" || t == "true" || t == "TRUE";
}

Result<void, DbError> set_bool(Connection& c, std::string_view key, bool value) {
  return set(c, key, value ? "1" : "0");
}

}  // namespace veradazud_db::app_settings
