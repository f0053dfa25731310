#include "scheduler/scheduler_due.hpp"

#include <chrono>
#include <ctime>
#include <tuple>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::scheduler {

namespace {

namespace mt = veradazud_types::types::maintenance;

std::string_view trim(std::string_view s) { return veradazud_types::text::trim(s); }

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<LocalStamp> local_stamp(std::int64_t unix_seconds) {
  std::time_t const t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return LocalStamp{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                    static_cast<unsigned>(tm.tm_hour)};
}

std::pair<int, unsigned> iso_week_key(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  sys_days const d = year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // The Thursday of the date's week decides its year.
  auto const wd = weekday{d}.iso_encoding();  // Monday 1 .. Sunday 7
  sys_days const thursday = d + days{4 - static_cast<int>(wd)};
  year_month_day const ty{thursday};
  sys_days const jan1 = ty.year() / January / 1;
  auto const week = static_cast<unsigned>((thursday - jan1).count() / 7 + 1);
  return {static_cast<int>(ty.year()), week};
}

bool due_at(std::optional<LocalStamp> const& last_run, LocalStamp const& now, std::uint32_t hour,
            mt::MaintenanceFrequency frequency) {
  if (hour > 23) return false;
  if (now.hour < hour) return false;
  if (!last_run) return true;
  auto const& l = *last_run;
  switch (frequency) {
    case mt::MaintenanceFrequency::Daily:
      return std::tie(l.year, l.month, l.day) < std::tie(now.year, now.month, now.day);
    case mt::MaintenanceFrequency::Monthly:
      return std::tie(l.year, l.month) < std::tie(now.year, now.month);
    case mt::MaintenanceFrequency::Weekly:
      return iso_week_key(l.year, l.month, l.day) < iso_week_key(now.year, now.month, now.day);
  }
  return true;
}

bool due(veradazud_db::Connection& c, std::string_view key, LocalStamp const& now, std::uint32_t hour,
         mt::MaintenanceFrequency frequency) {
  if (hour > 23 || now.hour < hour) return false;
  auto stored = veradazud_db::app_settings::get_i64(c, key);
  std::optional<LocalStamp> last;
  if (stored && *stored) last = local_stamp(**stored);
  return due_at(last, now, hour, frequency);
}

std::optional<std::uint32_t> parse_hhmm(std::string_view text) {
  text = trim(text);
  auto const colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto const h = parse_u32(text.substr(0, colon));
  auto const m = parse_u32(text.substr(colon + 1));
  if (!h || !m || *h >= 24 || *m >= 60) return std::nullopt;
  return *h * 60 + *m;
}

}  // namespace VeradAzud::scheduler
