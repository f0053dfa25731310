#include "veradazud_db/client_menu/age_ratings.hpp"

#include <limits>

#include "store_rows.hpp"

namespace veradazud_db::client_menu::queries {

Result<std::vector<veradazud_types::types::age_restriction::MenuAppAgeRating>> list_app_age_ratings(Connection& c) {
  VZ_DB_TRY_ASSIGN(s, c.prepare_cached("SELECT app_id, min_age, process_exe FROM client_menu_app_age_ratings"));
  std::vector<veradazud_types::types::age_restriction::MenuAppAgeRating> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(more, s.step());
    if (!more) break;
    VZ_TRY_ASSIGN(app_id, rows::text(s, 0));
    VZ_TRY_ASSIGN(min_age, rows::int64(s, 1));
    VZ_TRY_ASSIGN(exe, rows::opt_text(s, 2));
    if (min_age < 0 || min_age > std::numeric_limits<std::uint8_t>::max())
      return {in_error, "min_age out of range: " + std::to_string(min_age)};
    out.push_back({std::move(app_id), static_cast<std::uint8_t>(min_age), std::move(exe)});
  }
  return out;
}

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
