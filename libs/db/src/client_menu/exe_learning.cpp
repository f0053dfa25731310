#include "veradazud_db/client_menu/exe_learning.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_db::client_menu::exe_learning {

using veradazud_types::in_error;
using veradazud_types::text::ascii_lower;
using veradazud_types::text::trim;

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

struct Candidate {
  std::string path;
  std::int64_t used = 0;
  std::int64_t sessions = 0;
};

constexpr char CANDIDATES_SQL[] =
    "SELECT exe_path, total_used_time, session_count FROM client_menu_exe_candidates WHERE app_id = ?1 "
    "ORDER BY total_used_time DESC, session_count DESC, exe_path ASC";

Result<std::vector<Candidate>> candidates(Connection& c, std::string_view app_id) {
  auto s = c.prepare(CANDIDATES_SQL);
  if (!s) return {in_error, to_text(s.error())};
  s->bind_all(app_id);
  std::vector<Candidate> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, to_text(step.error())};
    if (!*step) break;
    out.push_back({s->text(0), s->int64(1), s->int64(2)});
  }
  return out;
}

}  // namespace

std::string_view to_str(ExeSource s) {
  switch (s) {
    case ExeSource::Learned: return "learned";
    case ExeSource::Locked: return "locked";
    case ExeSource::Guessed: break;
  }
  return "guessed";
}

ExeSource exe_source_from_str_lossy(std::string_view text) {
  auto const t = ascii_lower(trim(text));
  if (t == "learned") return ExeSource::Learned;
  if (t == "locked") return ExeSource::Locked;
  return ExeSource::Guessed;
}

std::string normalize_path_key(std::string_view path) {
  std::string key(trim(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return veradazud_types::text::unicode_lower(key);
}

bool is_path_under(std::string_view path_key, std::string_view folder_key) {
  if (folder_key.empty() || path_key.size() <= folder_key.size() || !path_key.starts_with(folder_key)) return false;
  if (path_key[folder_key.size()] != '/') return false;
  auto rest = path_key.substr(folder_key.size() + 1);
  for (;;) {
    auto const slash = rest.find('/');
    auto const part = rest.substr(0, slash);
    if (part.find_first_not_of(". ") == std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

Result<void> upsert_scan_link(Connection& c, std::string_view app_id, std::string_view folder_path, ExeSource source) {
  auto up = c.exec(
      "INSERT INTO client_menu_scan_links (app_id, folder_path, exe_source) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(app_id) DO UPDATE SET folder_path = excluded.folder_path, exe_source = excluded.exe_source, "
      "updated_at = datetime('now')",
      app_id, folder_path, to_str(source));
  if (!up) return {in_error, to_text(up.error())};
  return {};
}

Result<std::vector<MenuAppScanInfo>> list_scan_infos(Connection& c) {
  auto s = c.prepare(
      "SELECT l.app_id, l.folder_path, l.exe_source, "
      "(SELECT COUNT(*) FROM client_menu_exe_candidates x WHERE x.app_id = l.app_id) "
      "FROM client_menu_scan_links l");
  if (!s) return {in_error, to_text(s.error())};
  std::vector<MenuAppScanInfo> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, to_text(step.error())};
    if (!*step) break;
    out.push_back(MenuAppScanInfo{s->text(0), s->text(1), exe_source_from_str_lossy(s->text(2)), s->int64(3)});
  }
  return out;
}

Result<std::vector<std::string>> scan_folders_in_use(Connection& c) {
  auto s = c.prepare("SELECT folder_path FROM client_menu_scan_links");
  if (!s) return {in_error, to_text(s.error())};
  std::vector<std::string> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, to_text(step.error())};
    if (!*step) break;
    out.push_back(s->text(0));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> list_learnable_links(Connection& c) {
  auto s = c.prepare(
      "SELECT app_id, folder_path FROM client_menu_scan_links WHERE exe_source = 'guessed' AND folder_path != ''");
  if (!s) return {in_error, to_text(s.error())};
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, to_text(step.error())};
    if (!*step) break;
    out.emplace_back(s->text(0), s->text(1));
  }
  return out;
}

Result<std::string> stored_exe_path(Connection& c, std::string_view app_id, std::string_view path) {
  auto const key = normalize_path_key(path);
  auto found = candidates(c, app_id);
  if (!found) return {in_error, found.error()};
  for (auto const& cand : *found)
    if (normalize_path_key(cand.path) == key) return {boost::system::in_place_value, cand.path};
  return {boost::system::in_place_value, std::string(path)};
}

Result<void> record_exe_candidate(Connection& c, std::string_view app_id, std::string_view path,
                                  std::int64_t used_seconds, std::string_view session_id) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, to_text(tx.error())};
  auto stored = stored_exe_path(c, app_id, path);
  if (!stored) return {in_error, stored.error()};
  auto counted = c.exec("INSERT OR IGNORE INTO client_menu_exe_sessions (app_id, exe_path, session_id) VALUES (?1, ?2, ?3)",
                        app_id, *stored, session_id);
  if (!counted) return {in_error, to_text(counted.error())};
  // A session already counted for this executable adds nothing again.
  if (c.changes() == 0) {
    auto done = tx->commit();
    if (!done) return {in_error, to_text(done.error())};
    return {};
  }
  auto const used = std::max<std::int64_t>(used_seconds, 0);
  auto up = c.exec(
      "INSERT INTO client_menu_exe_candidates (app_id, exe_path, total_used_time, session_count, last_session_id, "
      "last_seen_at) VALUES (?1, ?2, ?3, 1, ?4, datetime('now')) "
      "ON CONFLICT(app_id, exe_path) DO UPDATE SET "
      "total_used_time = CASE WHEN total_used_time > 9223372036854775807 - excluded.total_used_time "
      "THEN 9223372036854775807 ELSE total_used_time + excluded.total_used_time END, "
      "session_count = session_count + 1, last_session_id = excluded.last_session_id, last_seen_at = datetime('now')",
      app_id, *stored, used, session_id);
  if (!up) return {in_error, to_text(up.error())};
  auto done = tx->commit();
  if (!done) return {in_error, to_text(done.error())};
  return {};
}

Result<void> record_exe_station(Connection& c, std::string_view app_id, std::string_view path, std::string_view mac) {
  auto const m = trim(mac);
  if (m.empty()) return {};
  auto stored = stored_exe_path(c, app_id, path);
  if (!stored) return {in_error, stored.error()};
  auto in = c.exec("INSERT OR IGNORE INTO client_menu_exe_stations (app_id, exe_path, mac) VALUES (?1, ?2, ?3)", app_id,
                   *stored, m);
  if (!in) return {in_error, to_text(in.error())};
  return {};
}

Result<std::optional<std::string>> best_qualified_candidate(Connection& c, std::string_view app_id) {
  auto found = candidates(c, app_id);
  if (!found) return {in_error, found.error()};
  struct Group {
    std::string key;
    std::string path;
    std::int64_t used = 0;
    std::int64_t sessions = 0;
    std::set<std::string> stations;
  };
  std::vector<Group> groups;
  for (auto const& cand : *found) {
    auto key = normalize_path_key(cand.path);
    auto it = std::find_if(groups.begin(), groups.end(), [&](Group const& g) { return g.key == key; });
    if (it == groups.end()) {
      groups.push_back(Group{std::move(key), cand.path, 0, 0, {}});
      it = groups.end() - 1;
    }
    it->used = saturating_add(it->used, cand.used);
    it->sessions = saturating_add(it->sessions, cand.sessions);
  }
  auto s = c.prepare("SELECT exe_path, mac FROM client_menu_exe_stations WHERE app_id = ?1");
  if (!s) return {in_error, to_text(s.error())};
  s->bind_all(app_id);
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, to_text(step.error())};
    if (!*step) break;
    auto const key = normalize_path_key(s->text(0));
    for (auto& g : groups)
      if (g.key == key) g.stations.insert(s->text(1));
  }
  Group const* best = nullptr;
  for (auto const& g : groups) {
    if (g.sessions < MIN_SESSIONS || g.used < MIN_USED_SECONDS || g.stations.size() < MIN_STATIONS) continue;
    if (!best || g.used > best->used || (g.used == best->used && g.sessions > best->sessions)) best = &g;
  }
  if (!best) return std::optional<std::string>{};
  return std::optional<std::string>{best->path};
}

Result<void> set_exe_source(Connection& c, std::string_view app_id, ExeSource source) {
  auto up = c.exec("UPDATE client_menu_scan_links SET exe_source = ?2, updated_at = datetime('now') WHERE app_id = ?1",
                   app_id, to_str(source));
  if (!up) return {in_error, to_text(up.error())};
  return {};
}

Result<void> apply_learned_exe(Connection& c, std::string_view app_id, std::string_view path) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, to_text(tx.error())};
  auto up = c.exec("UPDATE client_menu_apps SET exe_path = ?2, windows_path = ?2, updated_at = datetime('now') WHERE id = ?1",
                   app_id, path);
  if (!up) return {in_error, to_text(up.error())};
  auto src = set_exe_source(c, app_id, ExeSource::Learned);
  if (!src) return {in_error, src.error()};
  auto done = tx->commit();
  if (!done) return {in_error, to_text(done.error())};
  return {};
}

}  // namespace veradazud_db::client_menu::exe_learning
