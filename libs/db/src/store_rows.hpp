#pragma once
// Typed column reads for the store modules' row mappers. A value of the wrong
// storage class (text where a number belongs, NULL in a required column) is
// a mapping error with the column's index and name, so one bad row fails the
// read that met it instead of turning into a silent zero or empty text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::rows {

inline std::string_view type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

inline std::string wrong_type(Stmt const& s, int col) {
  return "Invalid column type " + std::string(type_name(s.column_type(col))) + " at index: " + std::to_string(col) +
         ", name: " + s.column_name(col);
}

inline Result<std::string> text(Stmt const& s, int col) {
  if (s.column_type(col) != ColumnType::Text) return {in_error, wrong_type(s, col)};
  return {boost::system::in_place_value, s.text(col)};
}
inline Result<std::optional<std::string>> opt_text(Stmt const& s, int col) {
  auto const t = s.column_type(col);
  if (t == ColumnType::Null) return std::optional<std::string>{};
  if (t != ColumnType::Text) return {in_error, wrong_type(s, col)};
  return std::optional<std::string>{s.text(col)};
}
inline Result<std::int64_t> int64(Stmt const& s, int col) {
  if (s.column_type(col) != ColumnType::Integer) return {in_error, wrong_type(s, col)};
  return s.int64(col);
}
inline Result<std::optional<std::int64_t>> opt_int64(Stmt const& s, int col) {
  auto const t = s.column_type(col);
  if (t == ColumnType::Null) return std::optional<std::int64_t>{};
  if (t != ColumnType::Integer) return {in_error, wrong_type(s, col)};
  return std::optional<std::int64_t>{s.int64(col)};
}
// A floating-point column also takes a stored integer.
inline Result<double> real(Stmt const& s, int col) {
  auto const t = s.column_type(col);
  if (t != ColumnType::Real && t != ColumnType::Integer) return {in_error, wrong_type(s, col)};
  return s.real(col);
}

}  // namespace veradazud_db::rows

// Propagates a database error as its text from a function returning Result<T>.
#define VZ_DB_TRY(expr)                                                              \
  do {                                                                               \
    auto&& vz_db_r_ = (expr);                                                        \
    if (!vz_db_r_) return {::veradazud_types::in_error, ::veradazud_db::to_text(vz_db_r_.error())}; \
  } while (0)

// Evaluates a Result<T, DbError> expression into `var`, propagating its error as text.
#define VZ_DB_TRY_ASSIGN(var, expr)                                                  \
  auto&& var##_vz_db_r_ = (expr);                                                    \
  if (!var##_vz_db_r_) return {::veradazud_types::in_error, ::veradazud_db::to_text(var##_vz_db_r_.error())}; \
  auto var = std::move(*var##_vz_db_r_)
