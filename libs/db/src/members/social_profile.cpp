#include "veradazud_db/members/social_profile.hpp"

namespace veradazud_db::members::social_profile {

namespace {
using veradazud_types::in_error;
using Previous = Result<std::optional<std::string>>;
}  // namespace

Previous member_photo_asset_id(Connection& c, std::string_view member_id) {
  auto v = c.query_text("SELECT photo_asset_id FROM members WHERE id = ?1", member_id);
  if (!v) return {in_error, v.error().message};
  return *v;
}

Previous set_member_photo(Connection& c, std::string_view member_id, std::string_view asset_id, std::string_view mime,
                          std::string_view checksum) {
  auto previous = member_photo_asset_id(c, member_id);
  if (!previous) return previous;
  auto w = c.exec("UPDATE members SET photo_asset_id = ?1, photo_asset_mime = ?2, photo_asset_checksum = ?3, "
                  "updated_at = strftime('%s','now') WHERE id = ?4",
                  asset_id, mime, checksum, member_id);
  if (!w) return {in_error, w.error().message};
  if (c.changes() == 0) return {in_error, MEMBER_NOT_FOUND};
  if (*previous && **previous == asset_id) return std::optional<std::string>{};
  return previous;
}

Previous clear_member_photo(Connection& c, std::string_view member_id) {
  auto previous = member_photo_asset_id(c, member_id);
  if (!previous) return previous;
  auto w = c.exec("UPDATE members SET photo_asset_id = NULL, photo_asset_mime = NULL, photo_asset_checksum = NULL, "
                  "updated_at = strftime('%s','now') WHERE id = ?1",
                  member_id);
  if (!w) return {in_error, w.error().message};
  return previous;
}

Result<std::map<std::string, std::string>> member_photo_refs(Connection& c) {
  auto s = c.prepare("SELECT id, photo_asset_id FROM members WHERE photo_asset_id IS NOT NULL AND photo_asset_id <> ''");
  if (!s) return {in_error, s.error().message};
  std::map<std::string, std::string> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    out.emplace(s->text(0), s->text(1));
  }
  return out;
}

}  // namespace veradazud_db::members::social_profile
