/*
 * Works out how far back a cashier may look in the history and supplies the day bounds and text
 * forms that go with it. history_scope maps the role to everything or today, and local_day_bounds
 * gives today as an inclusive pair of seconds. clamp_str and format_log_clock shape message text.
 * The functions share no state.
 */
#include "commands/log_scope.hpp"

#include <chrono>
#include <ctime>

#include "veradazud_db/local_time.hpp"
#include "veradazud_types/types/general/cashier.hpp"

namespace VeradAzud::commands {

namespace gen = veradazud_types::types::general;

std::pair<std::int64_t, std::int64_t> local_day_bounds() {
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  if (localtime_r(&t, &tm) != nullptr) {
    using namespace std::chrono;
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    year_month_day const day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                             std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    // sys_days arithmetic rolls over month and year ends. Both midnights are converted separately,
    // so a day of 23 or 25 hours gets its true length.
    year_month_day const next{sys_days{day} + days{1}};
    auto const start = veradazud_db::local_date_to_utc_timestamp(day, 0, 0, 0);
    auto const end = veradazud_db::local_date_to_utc_timestamp(next, 0, 0, 0);
    if (start && end) return {*start, *end - 1};
  }
  return {now - 86400, now};
}

Result<HistoryScope> history_scope(CashierAccessContext const& ctx) {
  if (gen::is_admin(ctx.cashier.role)) return HistoryScope::All;
  if (gen::role_id_of(ctx.cashier.role) && ctx.role) {
    // Bit 0x2 is tested first, so a mask of 0x6 gives All.
    if (ctx.role->log_mask & 0x2) return HistoryScope::All;
    if (ctx.role->log_mask & 0x4) return HistoryScope::Today;
  }
  return {veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
}

std::string clamp_str(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // The cut falls where character n+1 starts: "añb" with n = 2 stops at byte 3 and gives "añ",
    // with no character split.
    if (chars == n) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

std::string format_log_clock(std::int64_t seconds) {
  std::time_t const t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Years beyond four digits are outside the calendar dates the log shows.
  if (static_cast<std::int64_t>(t) != seconds || localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999 ||
      tm.tm_year + 1900 < 0) {
    return std::to_string(seconds);
  }
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return std::to_string(seconds);
  return buf;
}

}  // namespace VeradAzud::commands
