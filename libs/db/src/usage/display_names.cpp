#include "veradazud_db/usage/display_names.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "store_rows.hpp"
#include "usage/utf8_words.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_db::usage::display_names {

namespace tx = veradazud_types::text;
using util::ends_with;
using util::starts_with;

namespace {

// A version word once one leading "v" is off: digits and dots, one digit at least.
bool is_version_word(std::string_view w) {
  if (!w.empty() && w.front() == 'v') w.remove_prefix(1);
  if (w.empty()) return false;
  bool digit = false;
  for (char ch : w) {
    if (ch >= '0' && ch <= '9') digit = true;
    else if (ch != '.') return false;
  }
  return digit;
}

std::string vendor_key(std::string_view name) {
  auto const lowered = tx::unicode_lower(tx::trim(name));
  auto words = util::split_words(lowered);
  while (!words.empty() && is_version_word(words.back())) words.pop_back();
  std::string key;
  for (auto w : words) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  return key;
}

std::string_view file_part(std::string_view p) { return p.substr(p.rfind('/') + 1); }

// An existing display name of the same name and executable.
Result<std::optional<std::string>> existing_name(Connection& c, std::string_view name, std::string_view exec) {
  VZ_DB_TRY_ASSIGN(found, c.query_text("SELECT display_name FROM apps WHERE app_name = ?1 AND app_exec = ?2 "
                                       "AND display_name IS NOT NULL AND display_name <> '' LIMIT 1",
                                       name, exec));
  return found;
}

}  // namespace

bool is_vendor_name(std::string_view name) {
  auto const key = vendor_key(name);
  if (key.empty()) return false;
  static constexpr std::array<std::string_view, 6> exact{"engine", "unity", "unityplayer", "unity player",
                                                         "ue4game", "ue5game"};
  static constexpr std::array<std::string_view, 6> prefixes{"unreal engine", "softnyx", "nexon",
                                                            "gameforge", "netmarble", "joygame"};
  if (std::find(exact.begin(), exact.end(), key) != exact.end()) return true;
  if (ends_with(key, " engine")) return true;
  return std::any_of(prefixes.begin(), prefixes.end(), [&](auto p) { return starts_with(key, p); });
}

std::optional<std::string> usable_title(std::string_view title) {
  auto const t = tx::trim(title);
  if (t.empty() || util::char_count(t) > 80 || is_vendor_name(t)) return std::nullopt;
  return std::string(t);
}

std::string norm_path(std::string_view path) {
  std::string p(tx::trim(path));
  std::replace(p.begin(), p.end(), '\\', '/');
  return tx::unicode_lower(p);
}

Result<MenuPaths> menu_paths(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT name, exe_path, COALESCE(windows_path, '') FROM client_menu_apps"));
  MenuPaths out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto const name = std::string(tx::trim(st.text(0)));
    if (name.empty()) continue;
    for (int col : {1, 2}) {
      auto p = norm_path(st.text(col));
      if (p.find('/') != std::string::npos && p.find("://") == std::string::npos) out.emplace_back(std::move(p), name);
    }
  }
  return out;
}

std::optional<std::string> menu_name_by_file(MenuPaths const& paths, std::string_view exec) {
  auto const p = norm_path(exec);
  if (p.find('/') == std::string::npos) return std::nullopt;
  auto const file = file_part(p);
  for (auto const& [path, name] : paths)
    if (file_part(path) == file) return name;
  return std::nullopt;
}

std::optional<std::string> menu_name_by_folder(MenuPaths const& paths, std::string_view exec) {
  auto const p = norm_path(exec);
  std::optional<std::string> best;
  std::size_t best_len = 0;
  for (auto const& [path, name] : paths) {
    auto const folder = std::string_view(path).substr(0, path.rfind('/'));
    if (folder.find('/') == std::string_view::npos) continue;
    if (p.size() <= folder.size() || !starts_with(p, folder) || p[folder.size()] != '/') continue;
    if (!best || folder.size() >= best_len) {
      best = name;
      best_len = folder.size();
    }
  }
  return best;
}

namespace {

// The name by file, then the first usable title, then the name by folder.
std::optional<std::string> choose(MenuPaths const& paths, std::string_view exec,
                                  std::vector<std::string_view> const& titles) {
  if (auto n = menu_name_by_file(paths, exec)) return n;
  for (auto t : titles)
    if (auto u = usable_title(t)) return u;
  return menu_name_by_folder(paths, exec);
}

}  // namespace

Result<std::optional<std::string>> display_name_for_new_app(Connection& c, std::string_view name,
                                                            std::string_view exec, std::string_view title) {
  if (!is_vendor_name(name)) return std::optional<std::string>{};
  auto existing = existing_name(c, name, exec);
  if (!existing || *existing) return existing;
  auto paths = menu_paths(c);
  if (!paths) return {veradazud_types::in_error, paths.error()};
  return choose(*paths, exec, {title});
}

Result<std::uint64_t> refresh_app_display_names(Connection& c) {
  struct Member {
    std::string id;
    std::string title;
    std::int64_t used = 0;
  };
  std::map<std::pair<std::string, std::string>, std::vector<Member>> groups;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT a.id, a.app_name, a.app_exec, a.app_title, "
                                   "COALESCE((SELECT SUM(u.used_time) FROM app_usage u WHERE u.app_id = a.id), 0) "
                                   "FROM apps a WHERE a.display_name IS NULL OR a.display_name = ''"));
    for (;;) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      auto name = st.text(1);
      if (!is_vendor_name(name)) continue;
      groups[{std::move(name), st.text(2)}].push_back({st.text(0), st.text(3), st.int64(4)});
    }
  }
  if (groups.empty()) return std::uint64_t{0};
  auto paths = menu_paths(c);
  if (!paths) return {veradazud_types::in_error, paths.error()};
  std::uint64_t updated = 0;
  for (auto& [key, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [](auto const& a, auto const& b) { return a.used > b.used; });
    auto existing = existing_name(c, key.first, key.second);
    if (!existing) return {veradazud_types::in_error, existing.error()};
    std::optional<std::string> chosen = *existing;
    if (!chosen) {
      std::vector<std::string_view> titles;
      for (auto const& m : members) titles.push_back(m.title);
      chosen = choose(*paths, key.second, titles);
    }
    if (!chosen) continue;
    for (auto const& m : members) {
      VZ_DB_TRY(c.exec("UPDATE apps SET display_name = ?1 WHERE id = ?2", *chosen, m.id));
      updated += static_cast<std::uint64_t>(c.changes());
    }
  }
  return updated;
}

}  // namespace veradazud_db::usage::display_names
