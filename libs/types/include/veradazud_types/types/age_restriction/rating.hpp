#pragma once
// One age rating of a menu application, and a person's age on a given day.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::age_restriction {

struct MenuAppAgeRating {
  // The `id` of the menu application it rates.
  std::string app_id;
  // Minimum age in whole years.
  std::uint8_t min_age = 0;
  // The executable to block for the application; when absent it comes from
  // the application's paths.
  std::optional<std::string> process_exe;

  bool operator==(MenuAppAgeRating const&) const = default;
};

constexpr std::string_view record_name(MenuAppAgeRating const*) { return "MenuAppAgeRating"; }

constexpr auto fields(MenuAppAgeRating const*) {
  using namespace veradazud_types::record;
  using T = MenuAppAgeRating;
  return std::tuple{field("app_id", &T::app_id), field("min_age", &T::min_age),
                    field("process_exe", &T::process_exe)};
}

// What the age gate reads of a rated menu application: the paths the
// executable to block is taken from when the rating names none.
struct RatedAppPaths {
  std::string app_id;
  std::string exe_path;
  std::optional<std::string> windows_path;

  bool operator==(RatedAppPaths const&) const = default;
};

// The age in whole years on `day` of someone born on `date_of_birth`
// ("%Y-%m-%d", white space around it allowed): a year older on the birthday,
// and on 1 March in a common year for a birthday on 29 February. Nothing for
// a text that is not such a date, or a birth after `day`.
std::optional<std::uint32_t> age_on(std::string_view date_of_birth, std::chrono::year_month_day day);

}  // namespace veradazud_types::types::age_restriction
