#pragma once
// How much of the logs and the recycle bin a cashier may see (the history
// scope of the log mask), the bounds of the current local day, and two small
// text helpers of log messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "commands/cashier_access.hpp"

namespace VeradAzud::commands {

// The first second of the current local calendar day and the last second
// before the next local midnight; (now - 86400, now) when the local date
// cannot be converted.
std::pair<std::int64_t, std::int64_t> local_day_bounds();

enum class HistoryScope { All, Today };

// Admin: all; a role with its row and log bit 0x2: all; with 0x4 only:
// today; anything else "cashierPermissionDenied".
Result<HistoryScope> history_scope(CashierAccessContext const& ctx);

// The first n characters (Unicode scalar values) of the text, or the text.
std::string clamp_str(std::string_view text, std::size_t n);
// Local "%Y-%m-%d %H:%M", or the decimal seconds when out of the calendar's range.
std::string format_log_clock(std::int64_t seconds);

}  // namespace VeradAzud::commands
