#pragma once
// Typed reads of a result row by column name, with the strictness the store
// mappings ask for: a strict read fails when the column is missing or holds a
// value of another type; a lenient read gives nothing instead. SQLite's own
// column accessors convert silently, which would hide a damaged row.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

// Reads a Result-valued expression into an existing place, returning its
// error from the enclosing function (which has `in_error` in scope).
#define VZ_READ_INTO(dst, expr)                                  \
  do {                                                           \
    auto&& read_r_ = (expr);                                     \
    if (!read_r_) return {in_error, std::move(read_r_).error()}; \
    dst = std::move(*read_r_);                                   \
  } while (0)

namespace veradazud_db::detail {

// A text result: Result<std::string> cannot tell a value from an error by
// type, so the value is placed explicitly.
inline Result<std::string> ok_text(std::string s) {
  return Result<std::string>(boost::system::in_place_value, std::move(s));
}

// The message of a single-row read that found no row.
inline constexpr char NO_ROWS[] = "Query returned no rows";

class RowReader {
 public:
  explicit RowReader(Stmt const& s) : s_(s.raw()) {}

  // Index of the column with that name, or -1. Rows are mostly read in the
  // order of their columns, so the search starts after the column found
  // last: reading a wide row field by field stays linear in its width.
  int index(std::string_view name) const {
    int const n = sqlite3_column_count(s_);
    int const from = next_ < n ? next_ : 0;
    for (int k = 0; k < n; ++k) {
      int const i = from + k < n ? from + k : from + k - n;
      char const* c = sqlite3_column_name(s_, i);
      if (c != nullptr && name == c) {
        next_ = i + 1;
        return i;
      }
    }
    return -1;
  }

  Result<std::int64_t> i64(std::string_view name) const {
    auto v = opt_i64(name);
    if (!v) return {in_error, std::move(v).error()};
    if (!*v) return {in_error, type_error(name, "Null")};
    return **v;
  }
  Result<std::optional<std::int64_t>> opt_i64(std::string_view name) const {
    int const i = index(name);
    if (i < 0) return {in_error, missing(name)};
    switch (sqlite3_column_type(s_, i)) {
      case SQLITE_NULL: return std::optional<std::int64_t>{};
      case SQLITE_INTEGER: return std::optional<std::int64_t>{sqlite3_column_int64(s_, i)};
      default: return {in_error, type_error(name, type_name(i))};
    }
  }
  Result<std::string> text(std::string_view name) const {
    auto v = opt_text(name);
    if (!v) return {in_error, std::move(v).error()};
    if (!*v) return {in_error, type_error(name, "Null")};
    return ok_text(std::move(**v));
  }
  Result<std::optional<std::string>> opt_text(std::string_view name) const {
    int const i = index(name);
    if (i < 0) return {in_error, missing(name)};
    switch (sqlite3_column_type(s_, i)) {
      case SQLITE_NULL: return std::optional<std::string>{};
      case SQLITE_TEXT: return std::optional<std::string>{text_at(i)};
      default: return {in_error, type_error(name, type_name(i))};
    }
  }
  // A real number; an integer column is taken as a real too.
  Result<double> real(std::string_view name) const {
    int const i = index(name);
    if (i < 0) return {in_error, missing(name)};
    switch (sqlite3_column_type(s_, i)) {
      case SQLITE_FLOAT:
      case SQLITE_INTEGER: return sqlite3_column_double(s_, i);
      default: return {in_error, type_error(name, type_name(i))};
    }
  }
  // Lenient forms: missing, NULL or another type give nothing.
  std::optional<std::int64_t> lenient_i64(std::string_view name) const {
    int const i = index(name);
    if (i < 0 || sqlite3_column_type(s_, i) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(s_, i);
  }
  std::optional<std::string> lenient_text(std::string_view name) const {
    int const i = index(name);
    if (i < 0 || sqlite3_column_type(s_, i) != SQLITE_TEXT) return std::nullopt;
    return text_at(i);
  }

 private:
  std::string text_at(int i) const {
    auto const* p = reinterpret_cast<char const*>(sqlite3_column_text(s_, i));
    if (p == nullptr) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i)));
  }
  char const* type_name(int i) const {
    switch (sqlite3_column_type(s_, i)) {
      case SQLITE_NULL: return "Null";
      case SQLITE_INTEGER: return "Integer";
      case SQLITE_FLOAT: return "Real";
      case SQLITE_TEXT: return "Text";
      default: return "Blob";
    }
  }
  std::string type_error(std::string_view name, char const* type) const {
    return "Invalid column type " + std::string(type) + " at index: " + std::to_string(index(name)) +
           ", name: " + std::string(name);
  }
  static std::string missing(std::string_view name) { return "Invalid column name: " + std::string(name); }

  sqlite3_stmt* s_;
  mutable int next_ = 0;
};

// Error text of a database failure.
inline std::string err(DbError const& e) { return e.message; }

}  // namespace veradazud_db::detail
