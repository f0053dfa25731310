// Stretches of use and their shares of time ranges.

#include "veradazud_server/models/telemetry/usage_window.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::telemetry {

namespace {

using i128 = __int128;
// Places the used seconds of a session on the time line as windows and works out how much of each
// falls into a given range. Each window carries the seconds used before it, so minutes can be
// rounded over the whole session instead of per window. A share is the difference of two
// rounded-down running totals, which makes neighbouring ranges add up exactly. Products are taken
// in 128 bits and clamped to 64 at the end.
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();

// Built-in division cuts toward zero; this rounds down for negative values too: -7 by 2 gives -4,
// not -3. The divisor must not be zero.
i128 floor_div(i128 a, i128 b) {
  auto q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t clamp64(i128 v) {
  if (v > I64_MAX) return I64_MAX;
  if (v < I64_MIN) return I64_MIN;
  return static_cast<std::int64_t>(v);
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) { return clamp64(static_cast<i128>(a) + b); }

}  // namespace

// With 50 seconds used in a window 0 to 100, the range 0 to 33 gets 16 and 33 to 100 gets 50 - 16
// = 34, together 50 again.
std::int64_t UsageWindow::allocated_seconds(std::int64_t from, std::int64_t to) const {
  auto const lo = std::max(start, from), hi = std::min(end, to);
  // Past this test the length is positive, so the divisions below cannot hit zero.
  if (lo >= hi || end <= start) return 0;
  i128 const len = static_cast<i128>(end) - start;
  return clamp64(floor_div(static_cast<i128>(used_seconds) * (static_cast<i128>(hi) - start), len) -
                 floor_div(static_cast<i128>(used_seconds) * (static_cast<i128>(lo) - start), len));
}

std::int64_t UsageWindow::allocated_minutes(std::int64_t from, std::int64_t to) const {
  auto const lo = std::max(start, from), hi = std::min(end, to);
  if (lo >= hi || end <= start) return 0;
  i128 const len = static_cast<i128>(end) - start;
  // Two windows of 30 seconds, the second carrying 30, give 0 and 1 minute; without the carried
  // part both would round down to 0 and the minute would be lost.
  i128 const base = static_cast<i128>(carried_seconds) * len;
  auto total = [&](std::int64_t t) {
    // Seconds and minutes are resolved in a single division by 60 × length, so rounding happens
    // once.
    return floor_div(base + static_cast<i128>(used_seconds) * (static_cast<i128>(t) - start), 60 * len);
  };
  return clamp64(total(hi) - total(lo));
}

// Tries the recorded segments first, then the current active run, and last a single window from
// the start a.
std::vector<UsageWindow> runtime_usage_windows(
    veradazud_types::types::client_server::SessionInfo const& info, std::string_view status, std::int64_t a,
    std::int64_t b, std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> const& segments) {
  std::vector<UsageWindow> out;
  if (a >= b) return out;
  // A total of 0 means no limit.
  std::int64_t const cap = info.total_seconds != 0 ? static_cast<std::int64_t>(info.total_seconds) : I64_MAX;
  std::int64_t const used = std::min<std::int64_t>(info.used_seconds, cap);
  auto const st = veradazud_types::text::trim(status);
  bool const active = veradazud_types::text::equals_ignore_ascii_case(st, "busy") ||
                      veradazud_types::text::equals_ignore_ascii_case(st, "online");
  auto as_i64 = [](std::optional<std::uint64_t> v) -> std::optional<std::int64_t> {
    if (!v || *v > static_cast<std::uint64_t>(I64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  };
  auto active_from = as_i64(info.active_from);
  // A start outside a to b is discarded, but a last ping after b is kept, since it is cut to b
  // where it is used.
  if (active_from && (*active_from < a || *active_from > b)) active_from.reset();
  auto last_ping = as_i64(info.last_ping);
  if (last_ping && std::min(*last_ping, b) < a) last_ping.reset();

  std::int64_t placed = 0;
  std::int64_t cursor = a;
  // Each piece counts as fully used and is shortened to what the cap still allows: cap 100 with 80
  // placed turns 50 seconds into 20.
  auto add_piece = [&](std::int64_t from, std::int64_t to) {
    auto length = std::min(to - from, cap - placed);
    if (length <= 0) return;
    out.push_back({from, from + length, length, placed});
    cursor = from + length;
    placed = sat_add(placed, length);
  };
  if (!segments.empty()) {
    for (auto const& [seg_start, seg_end] : segments) {
      // The cursor keeps overlapping segments from counting twice. Segments are not sorted here,
      // so one that lies before the cursor is lost.
      auto const from = std::max({seg_start, a, cursor});
      std::int64_t to = 0;
      // An open segment runs to b while the session is active; otherwise it gets just the used
      // seconds not yet placed, such as 30 when 70 of 100 are.
      if (seg_end)
        to = std::min(*seg_end, b);
      else if (active)
        to = b;
      else
        to = from + std::min(used - placed, b - from);
      if (to > from) add_piece(from, to);
    }
    if (active && active_from) {
      auto const from = std::max(*active_from, cursor);
      if (b > from) add_piece(from, b);
    }
    // Falls through only when no segment yielded a piece.
    if (!out.empty()) return out;
  }
  if (active && active_from) {
    std::int64_t d = 0;
    if (last_ping) d = std::max<std::int64_t>(std::min(*last_ping, b) - *active_from, 0);
    // Splits the used time at the start of the run. With a = 0, active_from = 1000, last ping 1300
    // and 500 used, 300 belong to the run and 200 go to a window at a.
    auto const before = used - std::min(d, used);
    if (before > 0) out.push_back({a, a + before, before, 0});
    auto const second = std::min(b - *active_from, cap - before);
    if (second > 0) out.push_back({*active_from, *active_from + second, second, before});
    return out;
  }
  if (info.used_seconds != 0) {
    auto const to = std::min(sat_add(a, used), b);
    if (to > a) out.push_back({a, to, to - a, 0});
  }
  return out;
}

// Gives windows only if the merged intervals add up to exactly the used seconds; otherwise
// nullopt, so the caller knows that the intervals do not explain the usage.
std::optional<std::vector<UsageWindow>> exact_console_usage_windows(
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals, std::int64_t start, std::int64_t end,
    std::int64_t used_seconds) {
  auto const u = std::min(std::max<std::int64_t>(used_seconds, 0), end - start);
  if (u <= 0 || intervals.empty()) return std::nullopt;
  std::sort(intervals.begin(), intervals.end());
  std::vector<UsageWindow> out;
  std::int64_t sum = 0;
  std::int64_t previous_end = start;
  for (auto const& [from, to] : intervals) {
    // Relies on the sort: 10 to 20 and 15 to 30 become 10 to 20 and 20 to 30, which fits 20 used
    // seconds.
    auto const lo = std::max({from, start, previous_end});
    auto const hi = std::min(to, end);
    if (hi <= lo) continue;
    out.push_back({lo, hi, hi - lo, sum});
    sum = sat_add(sum, hi - lo);
    previous_end = hi;
  }
  if (sum != u) return std::nullopt;
  return out;
}

// Merges like exact_console_usage_windows but compares with no total, and cuts at now; with
// nothing to place the result is empty.
std::vector<UsageWindow> running_console_windows(std::vector<std::pair<std::int64_t, std::int64_t>> segments,
                                                 std::int64_t session_start, std::int64_t now) {
  std::sort(segments.begin(), segments.end());
  std::vector<UsageWindow> out;
  std::int64_t sum = 0;
  std::int64_t previous_end = session_start;
  for (auto const& [from, to] : segments) {
    auto const lo = std::max({from, session_start, previous_end});
    auto const hi = std::min(to, now);
    if (hi <= lo) continue;
    out.push_back({lo, hi, hi - lo, std::max<std::int64_t>(sum, 0)});
    sum = sat_add(sum, hi - lo);
    previous_end = hi;
  }
  return out;
}

}  // namespace veradazud_server::models::telemetry
