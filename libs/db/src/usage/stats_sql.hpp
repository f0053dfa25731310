#pragma once
// SQL pieces shared by the statistics statements over the windowed view.

#include <cstdint>
#include <optional>
#include <string>

#include "row_reader.hpp"
#include "usage/saturating.hpp"
#include "veradazud_db/connection.hpp"

namespace veradazud_db::usage::util {

// A sum of seconds held at the signed 64-bit limit: SQLite's SUM fails the
// whole statement on overflow, and stations may report counts at that limit.
#define VZ_USAGE_SUM(x) "CAST(MIN(TOTAL(" x "), 9223372036854775807.0) AS INTEGER)"

// Stations are grouped by "+au.mac_address": grouping by the bare column
// lets the planner walk the station index, every station's whole history
// one by one, instead of the period's rows by the time-range index (over
// three times slower on a month of 500 stations).

// The row started inside the window.
#define VZ_USAGE_STARTED "(au.start_time >= ?1 AND au.start_time < ?2)"

// " LIMIT ?6" with the limit, then " OFFSET ?7" with the offset (only
// together with a limit).
inline std::string limit_clause(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  if (!limit) return {};
  return offset ? " LIMIT ?6 OFFSET ?7" : " LIMIT ?6";
}
inline void bind_limit(Stmt& st, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  if (!limit) return;
  st.bind(6, static_cast<std::int64_t>(*limit));
  if (offset) st.bind(7, static_cast<std::int64_t>(*offset));
}

// Lenient reads of a statistics row by column name: unreadable values count
// as 0 (counts also when outside the unsigned 32-bit range at the top).
inline std::int64_t i64(veradazud_db::detail::RowReader const& r, std::string_view col) {
  return r.lenient_i64(col).value_or(0);
}
inline std::uint32_t u32(veradazud_db::detail::RowReader const& r, std::string_view col) {
  return sat::count32(i64(r, col));
}

}  // namespace veradazud_db::usage::util
