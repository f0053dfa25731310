#include "veradazud_types/types/age_restriction/rating.hpp"

#include <charconv>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::age_restriction {

namespace {

// The decimal number of 1 to `max_digits` digits at the start of `s`, and
// the rest after it.
std::optional<int> leading_number(std::string_view& s, std::size_t max_digits) {
  std::size_t n = 0;
  while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  int v = 0;
  std::from_chars(s.data(), s.data() + n, v);
  s.remove_prefix(n);
  return v;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::optional<std::chrono::year_month_day> read_date(std::string_view s) {
  auto const y = leading_number(s, 4);
  if (!y || !take(s, '-')) return std::nullopt;
  auto const m = leading_number(s, 2);
  if (!m || !take(s, '-')) return std::nullopt;
  auto const d = leading_number(s, 2);
  if (!d || !s.empty()) return std::nullopt;
  std::chrono::year_month_day const date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<std::uint32_t> age_on(std::string_view date_of_birth, std::chrono::year_month_day day) {
  auto const born = read_date(text::trim(date_of_birth));
  if (!born) return std::nullopt;
  int age = static_cast<int>(day.year()) - static_cast<int>(born->year());
  auto const md = [](std::chrono::year_month_day const& d) {
    return std::pair{static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())};
  };
  if (md(day) < md(*born)) --age;
  if (age < 0) return std::nullopt;
  return static_cast<std::uint32_t>(age);
}

}  // namespace veradazud_types::types::age_restriction
