/*
 * Keeps a minimum age, and optionally a process name, for apps of the client menu. Explicit
 * settings overwrite through set_app_age_rating, while set_app_age_rating_if_absent only fills
 * gaps and never replaces a stored rating. Both accept just the ages in is_allowed_min_age.
 */
#include "veradazud_db/client_menu/age_ratings.hpp"

#include <limits>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/settings/client_restrictions.hpp"

namespace veradazud_db::client_menu::queries {

bool is_allowed_min_age(std::uint32_t age) {
  return age == 3 || age == 7 || age == 12 || age == 16 || age == 18;
}

Result<void> set_app_age_rating(Connection& c, std::string_view app_id, std::optional<std::uint8_t> min_age,
                                std::optional<std::string_view> process_exe) {
  // No age means no rating: the whole row goes, process name included, and process_exe is ignored.
  // Removing a rating that does not exist also succeeds.
  if (!min_age) {
    VZ_DB_TRY(c.exec("DELETE FROM client_menu_app_age_ratings WHERE app_id = ?1", app_id));
    return {};
  }
  if (!is_allowed_min_age(*min_age)) return {in_error, INVALID_AGE_RATING};
  std::optional<std::string> exe;
  if (process_exe) {
    auto const trimmed = veradazud_types::text::trim(*process_exe);
    // A blank name counts as none given, whereas one that normalize_exe rejects is an error and
    // nothing is written.
    if (!trimmed.empty()) {
      exe = veradazud_types::types::client_restrictions::normalize_exe(trimmed);
      if (!exe) return {in_error, INVALID_PROCESS_EXE};
    }
  }
  // An update also replaces process_exe, so a call without a name clears the stored one.
  VZ_DB_TRY(c.exec("INSERT INTO client_menu_app_age_ratings (app_id, min_age, process_exe) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(app_id) DO UPDATE SET min_age = excluded.min_age, "
                   "process_exe = excluded.process_exe, updated_at = datetime('now')",
                   app_id, static_cast<std::int64_t>(*min_age), exe));
  return {};
}

// False covers both an age outside the allowed set and an app that already has a rating; neither
// is an error.
Result<bool> set_app_age_rating_if_absent(Connection& c, std::string_view app_id, std::uint8_t min_age) {
  if (!is_allowed_min_age(min_age)) return false;
  VZ_DB_TRY(c.exec("INSERT INTO client_menu_app_age_ratings (app_id, min_age) VALUES (?1, ?2) "
                   "ON CONFLICT(app_id) DO NOTHING",
                   app_id, static_cast<std::int64_t>(min_age)));
  return c.changes() > 0;
}

Result<std::vector<veradazud_types::types::age_restriction::MenuAppAgeRating>> list_app_age_ratings(Connection& c) {
  VZ_DB_TRY_ASSIGN(s, c.prepare_cached("SELECT app_id, min_age, process_exe FROM client_menu_app_age_ratings"));
  std::vector<veradazud_types::types::age_restriction::MenuAppAgeRating> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(more, s.step());
    if (!more) break;
    VZ_TRY_ASSIGN(app_id, rows::text(s, 0));
    VZ_TRY_ASSIGN(min_age, rows::int64(s, 1));
    VZ_TRY_ASSIGN(exe, rows::opt_text(s, 2));
    // Checked before the narrowing cast, which would turn 256 into 0. Only the range is tested, so
    // a stored 5 is returned as it is. One value out of range fails the whole list.
    if (min_age < 0 || min_age > std::numeric_limits<std::uint8_t>::max())
      return {in_error, "min_age out of range: " + std::to_string(min_age)};
    out.push_back({std::move(app_id), static_cast<std::uint8_t>(min_age), std::move(exe)});
  }
  return out;
}

// Starts from the menu apps, so a rating whose app_id has no menu entry gives no row here, though
// list_app_age_ratings still returns it.
Result<std::vector<veradazud_types::types::age_restriction::RatedAppPaths>> rated_app_paths(Connection& c) {
  VZ_DB_TRY_ASSIGN(s, c.prepare_cached("SELECT a.id, a.exe_path, a.windows_path FROM client_menu_apps a "
                                       "WHERE a.id IN (SELECT app_id FROM client_menu_app_age_ratings)"));
  std::vector<veradazud_types::types::age_restriction::RatedAppPaths> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(more, s.step());
    if (!more) break;
    VZ_TRY_ASSIGN(id, rows::text(s, 0));
    VZ_TRY_ASSIGN(exe, rows::text(s, 1));
    VZ_TRY_ASSIGN(windows, rows::opt_text(s, 2));
    out.push_back({std::move(id), std::move(exe), std::move(windows)});
  }
  return out;
}

}  // namespace veradazud_db::client_menu::queries
