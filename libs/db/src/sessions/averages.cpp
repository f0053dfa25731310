// Average session lengths.

#include "veradazud_db/sessions/averages.hpp"

#include <cmath>
#include <limits>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::sessions::queries {

using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// Half away from zero, saturating at the 64-bit bounds.
std::int64_t rounded(double v) {
  double const r = std::round(v);
  // The 64-bit maximum rounds up to 2^63 as a double, which no longer fits the integer, so
  // equality must saturate too. Writing the test as a negation also sends NaN to this branch and
  // keeps it away from the cast.
  if (!(r < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) return std::numeric_limits<std::int64_t>::max();
  if (!(r > static_cast<double>(std::numeric_limits<std::int64_t>::min()))) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

// Looks at closed sessions that started within the last seven days and lasted longer than zero
// minutes. With none of them AVG is NULL, and the caller gets an empty optional instead of 0.
Result<std::optional<std::int64_t>> get_average_session_minutes(Connection& c) {
  auto st = c.prepare(
      "SELECT AVG(duration_minutes) FROM sessions WHERE is_open = 0 AND duration_minutes > 0 "
      "AND start_time >= CAST(strftime('%s', 'now', '-7 days') AS INTEGER)");
  if (!st) return {in_error, st.error().message};
  auto has = st->step();
  if (!has) return {in_error, has.error().message};
  if (!*has || st->is_null(0)) return std::optional<std::int64_t>{};
  auto const minutes = rounded(st->real(0));
  if (minutes <= 0) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{minutes};
}

// Selects by end time, with both bounds included. Averaging in seconds keeps the fractions:
// sessions of 10 and 15 minutes give 750 seconds.
Result<CompletedSessionSummary> get_completed_session_summary(Connection& c, std::int64_t from, std::int64_t to) {
  auto st = c.prepare(
      "SELECT COUNT(*), CAST(ROUND(AVG(duration_minutes * 60.0)) AS INTEGER) FROM sessions "
      "WHERE is_open = 0 AND duration_minutes > 0 AND end_time BETWEEN ?1 AND ?2");
  if (!st) return {in_error, st.error().message};
  st->bind(1, from);
  st->bind(2, to);
  auto has = st->step();
  if (!has) return {in_error, has.error().message};
  CompletedSessionSummary out;
  if (!*has) return out;
  auto const n = st->int64(0);
  out.count = static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  // With no matching session the count is 0 and avg_seconds keeps its initial value.
  if (!st->is_null(1)) out.avg_seconds = st->int64(1);
  return out;
}

}  // namespace veradazud_db::sessions::queries
