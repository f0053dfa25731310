#include "veradazud_db/client_menu/queries.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "client_menu/menu_rows.hpp"
#include "veradazud_db/client_menu/categories.hpp"
#include "veradazud_db/client_menu/posts.hpp"
#include "row_reader.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::client_menu::queries {

namespace rec = veradazud_types::record;
using veradazud_types::in_error;
namespace text = veradazud_types::text;

namespace {

std::string lower_trimmed(std::string_view s) {
  std::string out(text::trim(s));
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

Result<std::int32_t> i32(detail::RowReader const& row, std::string_view name) {
  auto v = row.i64(name);
  if (!v) return {in_error, v.error()};
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return {in_error, "Integer " + std::to_string(*v) + " out of range, name: " + std::string(name)};
  return static_cast<std::int32_t>(*v);
}

Result<bool> flag(detail::RowReader const& row, std::string_view name) {
  auto v = row.i64(name);
  if (!v) return {in_error, v.error()};
  return *v != 0;
}

std::vector<std::string> parse_genres(std::optional<std::string> const& t) {
  if (!t || text::trim(*t).empty()) return {};
  auto j = nlohmann::json::parse(*t, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  std::vector<std::string> out;
  for (auto const& e : j) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<cm::MenuApp> map_app_row(Stmt const& s) {
  detail::RowReader const row(s);
  cm::MenuApp a;
  std::string kind;
  VZ_READ_INTO(kind, row.text("app_kind"));
  a.app_kind = cm::MenuAppKind::App;
  for (auto const& [v, n] : rec::names_of<cm::MenuAppKind>())
    if (n == lower_trimmed(kind)) a.app_kind = v;
  VZ_READ_INTO(a.id, row.text("id"));
  VZ_READ_INTO(a.name, row.text("name"));
  VZ_READ_INTO(a.description, row.text("description"));
  VZ_READ_INTO(a.exe_path, row.text("exe_path"));
  VZ_READ_INTO(a.icon, row.text("icon"));
  VZ_READ_INTO(a.category_id, row.text("category_id"));
  VZ_READ_INTO(a.sort_order, i32(row, "sort_order"));
  VZ_READ_INTO(a.pinned, flag(row, "pinned"));
  VZ_READ_INTO(a.visible, flag(row, "visible"));
  VZ_READ_INTO(a.is_launcher, flag(row, "is_launcher"));
  VZ_READ_INTO(a.icon_asset_id, row.opt_text("icon_asset_id"));
  VZ_READ_INTO(a.icon_asset_mime, row.opt_text("icon_asset_mime"));
  VZ_READ_INTO(a.icon_asset_checksum, row.opt_text("icon_asset_checksum"));
  VZ_READ_INTO(a.poster_asset_id, row.opt_text("poster_asset_id"));
  VZ_READ_INTO(a.poster_asset_mime, row.opt_text("poster_asset_mime"));
  VZ_READ_INTO(a.poster_asset_checksum, row.opt_text("poster_asset_checksum"));
  VZ_READ_INTO(a.hero_eligible, flag(row, "hero_eligible"));
  VZ_READ_INTO(a.hero_priority, i32(row, "hero_priority"));
  VZ_READ_INTO(a.store_platform, row.text("store_platform"));
  VZ_READ_INTO(a.store_app_id, row.opt_text("store_app_id"));
  VZ_READ_INTO(a.launch_uri, row.opt_text("launch_uri"));
  VZ_READ_INTO(a.store_url, row.opt_text("store_url"));
  a.windows_path = row.lenient_text("windows_path");
  a.linux_path = row.lenient_text("linux_path");
  a.macos_path = row.lenient_text("macos_path");
  a.game_license_provider_key = row.lenient_text("game_license_provider_key");
  a.cloud_game_id = row.lenient_text("cloud_game_id");
  a.game_genres = parse_genres(row.lenient_text("game_genres"));
  if (auto const i = row.index("game_rating");
      i >= 0 && (s.column_type(i) == ColumnType::Real || s.column_type(i) == ColumnType::Integer))
    a.game_rating = s.real(i);
  if (auto y = row.lenient_i64("game_release_year");
      y && *y >= std::numeric_limits<std::int32_t>::min() && *y <= std::numeric_limits<std::int32_t>::max())
    a.game_release_year = static_cast<std::int32_t>(*y);
  a.game_description = row.lenient_text("game_description");
  a.cover_asset_id = row.lenient_text("cover_asset_id");
  a.cover_asset_mime = row.lenient_text("cover_asset_mime");
  a.cover_asset_checksum = row.lenient_text("cover_asset_checksum");
  a.metadata_state = row.lenient_text("metadata_state");
  return a;
}

Result<cm::MenuCategory> map_category_row(Stmt const& s) {
  detail::RowReader const row(s);
  cm::MenuCategory cat;
  VZ_READ_INTO(cat.id, row.text("id"));
  VZ_READ_INTO(cat.name, row.text("name"));
  VZ_READ_INTO(cat.icon, row.text("icon"));
  VZ_READ_INTO(cat.sort_order, i32(row, "sort_order"));
  return cat;
}

Result<cm::ClientMenuAnnouncement> map_announcement_row(Stmt const& s) {
  detail::RowReader const row(s);
  cm::ClientMenuAnnouncement a;
  std::string type, category;
  VZ_READ_INTO(type, row.text("type"));
  VZ_READ_INTO(category, row.text("category"));
  a.type = parse_announcement_type(type);
  a.category = parse_announcement_category(category);
  VZ_READ_INTO(a.id, row.text("id"));
  VZ_READ_INTO(a.name, row.text("name"));
  VZ_READ_INTO(a.title, row.text("title"));
  VZ_READ_INTO(a.text, row.text("text"));
  VZ_READ_INTO(a.link, row.opt_text("link"));
  VZ_READ_INTO(a.active, flag(row, "active"));
  VZ_READ_INTO(a.sort_order, i32(row, "sort_order"));
  VZ_READ_INTO(a.impression_count, row.i64("impression_count"));
  VZ_READ_INTO(a.click_count, row.i64("click_count"));
  return a;
}

Result<cm::ClientMenuEvent> map_event_row(Stmt const& s) {
  detail::RowReader const row(s);
  cm::ClientMenuEvent e;
  VZ_READ_INTO(e.id, row.text("id"));
  VZ_READ_INTO(e.name, row.text("name"));
  VZ_READ_INTO(e.title, row.text("title"));
  VZ_READ_INTO(e.text, row.text("text"));
  VZ_READ_INTO(e.link, row.opt_text("link"));
  VZ_READ_INTO(e.active, flag(row, "active"));
  VZ_READ_INTO(e.sort_order, i32(row, "sort_order"));
  std::string fields;
  VZ_READ_INTO(fields, row.text("form_fields_json"));
  e.form_fields = normalize_event_fields(parse_event_fields_json(fields));
  VZ_READ_INTO(e.impression_count, row.i64("impression_count"));
  VZ_READ_INTO(e.click_count, row.i64("click_count"));
  return e;
}

}  // namespace

using menu_rows::read_rows;

}  // namespace veradazud_db::client_menu::queries

namespace veradazud_db::client_menu::menu_rows {

Result<cm::MenuApp> app_row(Stmt const& s) { return queries::map_app_row(s); }
Result<cm::MenuCategory> category_row(Stmt const& s) { return queries::map_category_row(s); }
Result<cm::ClientMenuAnnouncement> announcement_row(Stmt const& s) { return queries::map_announcement_row(s); }
Result<cm::ClientMenuEvent> event_row(Stmt const& s) { return queries::map_event_row(s); }

}  // namespace veradazud_db::client_menu::menu_rows

namespace veradazud_db::client_menu::queries {

cm::AnnouncementType parse_announcement_type(std::string_view t) {
  auto const s = lower_trimmed(t);
  if (s == "event" || s == "trending") return cm::AnnouncementType::Event;
  if (s == "text" || s == "campaign") return cm::AnnouncementType::Text;
  return cm::AnnouncementType::Announcement;
}

cm::AnnouncementCategory parse_announcement_category(std::string_view t) {
  auto const s = lower_trimmed(t);
  if (s == "game") return cm::AnnouncementCategory::Game;
  if (s == "announcement") return cm::AnnouncementCategory::Announcement;
  if (s == "ad") return cm::AnnouncementCategory::Ad;
  return cm::AnnouncementCategory::Link;
}

std::vector<cm::MenuEventField> parse_event_fields_json(std::string_view t) {
  auto j = nlohmann::json::parse(t, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  auto r = veradazud_types::json_codec::from_json<std::vector<cm::MenuEventField>>(j);
  return r ? std::move(*r) : std::vector<cm::MenuEventField>{};
}

std::string sanitize_field_id(std::string_view t) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    auto const ch = static_cast<unsigned char>(t[i]);
    // One Unicode scalar value: a non-ASCII lead byte and its continuations.
    std::size_t len = 1;
    if (ch >= 0xC0) {
      while (i + len < t.size() && (static_cast<unsigned char>(t[i + len]) & 0xC0) == 0x80) ++len;
    }
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      out.push_back(static_cast<char>(ch));
    } else if (ch >= 'A' && ch <= 'Z') {
      out.push_back(static_cast<char>(ch - 'A' + 'a'));
    } else if (out.empty() || out.back() != '_') {
      out.push_back('_');
    }
    i += len;
  }
  auto const b = out.find_first_not_of('_');
  if (b == std::string::npos) return {};
  auto const e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

std::vector<cm::MenuEventField> normalize_event_fields(std::vector<cm::MenuEventField> const& fields) {
  std::vector<cm::MenuEventField> out;
  for (auto const& f : fields) {
    std::string const label(text::trim(f.label));
    if (label.empty()) continue;
    auto id = sanitize_field_id(text::trim(f.id));
    if (id.empty()) id = sanitize_field_id(label);
    if (id.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](auto const& k) { return k.id == id; })) continue;
    out.push_back(cm::MenuEventField{id, label, f.required});
  }
  return out;
}

Result<std::vector<cm::MenuApp>> get_all_apps(Connection& c) {
  return read_rows<cm::MenuApp>(
      c, std::string("SELECT ") + menu_rows::APP_COLUMNS + " FROM client_menu_apps ORDER BY sort_order ASC",
      map_app_row);
}

cm::ClientMenuData menu_look_placeholders() {
  cm::ClientMenuData menu;
  menu.announcement.reset();
  menu.theme = cm::OnlineTheme::Arena;
  menu.layout = cm::OnlineLayoutConfig{};
  menu.display_mode = cm::ClientDisplayMode::Game;
  menu.desktop_color_scheme = cm::DesktopColorScheme::Light;
  menu.enable_ordering = false;
  menu.hide_on_online = false;
  menu.game_mode_show_taskbar = false;
  menu.hide_button_enabled = true;
  menu.desktop_dock_resizable = true;
  menu.tray_session_window_enabled = true;
  menu.desktop_dock_width = 420;
  menu.tray_session_window_style = cm::TraySessionWindowStyle::TimerCard;
  return menu;
}

Result<cm::ClientMenuData> get_full_menu(Connection& c) {
  auto cats = get_all_categories(c);
  if (!cats) return {in_error, cats.error()};
  auto apps = get_all_apps(c);
  if (!apps) return {in_error, apps.error()};
  std::unordered_map<std::string, std::vector<cm::MenuApp>> by_category;
  for (auto& a : *apps)
    if (a.visible) by_category[a.category_id].push_back(std::move(a));
  cm::ClientMenuData menu = menu_look_placeholders();
  for (auto& cat : *cats) {
    cm::MenuCategoryWithApps out{cat.id, cat.name, cat.icon, cat.sort_order, {}};
    if (auto it = by_category.find(cat.id); it != by_category.end()) {
      out.apps = std::move(it->second);
      by_category.erase(it);
      std::stable_sort(out.apps.begin(), out.apps.end(),
                       [](auto const& x, auto const& y) { return x.sort_order < y.sort_order; });
    }
    menu.categories.push_back(std::move(out));
  }
  auto ann = get_active_announcements(c);
  if (!ann) return {in_error, ann.error()};
  auto ev = get_active_events(c);
  if (!ev) return {in_error, ev.error()};
  menu.announcements = std::move(*ann);
  menu.events = std::move(*ev);
  return menu;
}

}  // namespace veradazud_db::client_menu::queries

namespace veradazud_db::idle_screen::queries {

namespace cm = veradazud_types::types::client_menu;
namespace rec = veradazud_types::record;
using veradazud_types::in_error;

namespace {

// Stored texts are the lower-cased names, matched exactly.
template <class E>
E stored_enum(std::optional<std::string> const& t, E fallback) {
  if (!t) return fallback;
  for (auto const& [v, n] : rec::names_of<E>()) {
    std::string lower(n);
    for (auto& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower == *t) return v;
  }
  return fallback;
}

std::optional<cm::IdleScreenItem> map_item_row(Stmt const& s) {
  detail::RowReader const row(s);
  auto id = row.lenient_text("id");
  auto asset = row.lenient_text("asset_id");
  auto mime = row.lenient_text("mime");
  auto sum = row.lenient_text("checksum");
  auto dur = row.lenient_i64("duration_secs");
  auto tdur = row.lenient_i64("transition_duration_ms");
  auto sort = row.lenient_i64("sort_order");
  auto const u16 = [](std::optional<std::int64_t> v) { return v && *v >= 0 && *v <= 0xFFFF; };
  if (!id || !asset || !mime || !sum || !u16(dur) || !u16(tdur) || !sort ||
      *sort < std::numeric_limits<std::int32_t>::min() || *sort > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  cm::IdleScreenItem it;
  it.id = std::move(*id);
  it.asset_id = std::move(*asset);
  it.mime = std::move(*mime);
  it.checksum = std::move(*sum);
  it.duration_secs = static_cast<std::uint16_t>(*dur);
  it.transition = stored_enum(row.lenient_text("transition"), cm::IdleTransition::Fade);
  it.transition_duration_ms = static_cast<std::uint16_t>(*tdur);
  it.object_fit = stored_enum(row.lenient_text("object_fit"), cm::IdleObjectFit::Cover);
  it.sort_order = static_cast<std::int32_t>(*sort);
  return it;
}

}  // namespace

Result<std::vector<cm::IdleScreenItem>> get_all_items(Connection& c) {
  auto st = c.prepare(
      "SELECT id, asset_id, mime, checksum, duration_secs, transition, transition_duration_ms, object_fit, sort_order "
      "FROM idle_screen_items ORDER BY sort_order ASC");
  if (!st) return {in_error, st.error().message};
  std::vector<cm::IdleScreenItem> out;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    if (auto it = map_item_row(*st)) out.push_back(std::move(*it));
  }
  return out;
}

}  // namespace veradazud_db::idle_screen::queries
