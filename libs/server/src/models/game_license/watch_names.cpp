/*
 * Decides which process name to watch for a game launcher, from a provider key, a configured name,
 * a hint at the executable and a platform. A constant table holds one row per launcher family:
 * family_of finds the row and platform_of the column. resolve_watch_process_name then weighs the
 * configured name against the hint and the table's default. Inputs are trimmed and lowered before
 * they are compared, so the texts they are matched with must be lower case.
 */
#include "veradazud_server/models/game_license/watch_names.hpp"

#include <array>
#include <initializer_list>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::game_license::pool_manager {

namespace text = veradazud_types::text;

namespace {

enum class Family { Steam, Gog, Epic, BattleNet };
// The values are indices into FamilyRow::launcher, so their order must match the columns of the
// table.
enum Platform { Windows = 0, MacOs = 1, Linux = 2, Other = 3 };

// An initializer_list refers to its elements without owning them. They last here because the rows
// are initialised in place inside a static object; assigning a fresh list to a row later would
// leave it pointing at a dead array.
struct FamilyRow {
  Family family;
  std::initializer_list<std::string_view> keys;
  std::array<std::string_view, 4> launcher;  // by Platform
  std::initializer_list<std::string_view> known;  // lower case
};

// The last launcher column, for an unrecognised platform, repeats the Windows name. Each launcher
// name also stands in lower case under `known`; a new one must be added in both places or it would
// be taken for a custom name.
std::array<FamilyRow, 4> const& families() {
  static std::array<FamilyRow, 4> const rows{{
      {Family::Steam, {"steam"}, {"Steam.exe", "steam_osx", "steam", "Steam.exe"}, {"steam", "steam.exe", "steam_osx"}},
      {Family::Gog,
       {"gog", "goggalaxy", "gog_galaxy", "gog-galaxy"},
       {"GalaxyClient.exe", "GOG Galaxy", "goggalaxy", "GalaxyClient.exe"},
       {"goggalaxy", "gog galaxy", "galaxyclient.exe"}},
      {Family::Epic,
       {"epic", "epicgames", "epic_games", "epic-games"},
       {"EpicGamesLauncher.exe", "EpicGamesLauncher", "EpicGamesLauncher", "EpicGamesLauncher.exe"},
       {"epicgameslauncher", "epicgameslauncher.exe"}},
      {Family::BattleNet,
       {"battle", "battlenet", "battle_net", "battle.net"},
       {"Battle.net.exe", "Battle.net", "Battle.net.exe", "Battle.net.exe"},
       {"battle.net", "battle.net.exe"}},
  }};
  return rows;
}

// The whole key must match: " GOG-Galaxy " finds the Gog row, "steam2" finds none. The pointer
// leads into the static table and stays valid.
FamilyRow const* family_of(std::string_view provider_key) {
  auto const key = text::ascii_lower(text::trim(provider_key));
  for (auto const& row : families()) {
    for (auto k : row.keys)
      if (k == key) return &row;
  }
  return nullptr;
}

// Searches for "windows" rather than "win", which "darwin" also contains. The short forms "win32",
// "mac" and "osx" must be the entire text, so "machine" gives Other.
Platform platform_of(std::string_view platform) {
  auto const p = text::ascii_lower(text::trim(platform));
  auto const has = [&](std::string_view part) { return p.find(part) != std::string::npos; };
  if (has("windows") || p == "win32") return Windows;
  if (has("linux")) return Linux;
  if (has("macos") || has("mac os") || has("darwin")) return MacOs;
  if (p == "mac" || p == "osx") return MacOs;
  return Other;
}

bool is_known_default_of(FamilyRow const& row, std::string_view name) {
  auto const n = text::ascii_lower(text::trim(name));
  if (n.empty()) return false;
  for (auto k : row.known)
    if (k == n) return true;
  return false;
}

// The file name of the hint with an ".app" bundle ending removed.
std::string base_name_of(std::string_view hint) {
  // "/Applications/Steam.app/" becomes "Steam.app" and then "Steam". An ".exe" ending stays, and a
  // bare ".app" leaves an empty name, which callers treat as no hint.
  auto s = file_name_of_path(hint);
  if (s.size() >= 4 && text::ascii_lower(std::string_view(s).substr(s.size() - 4)) == ".app") s.resize(s.size() - 4);
  return s;
}

}  // namespace

// Both separators count on every host, since the path may come from another system:
// "C:\Games\Steam.exe" gives "Steam.exe". A path of separators alone gives an empty string.
std::string file_name_of_path(std::string_view path) {
  auto s = text::trim(path);
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  if (auto const at = s.find_last_of("/\\"); at != std::string_view::npos) s.remove_prefix(at + 1);
  return std::string(s);
}

std::optional<std::string> provider_default_process_name(std::string_view provider_key, std::string_view platform) {
  auto const* row = family_of(provider_key);
  if (!row) return std::nullopt;
  return std::string(row->launcher[platform_of(platform)]);
}

bool is_known_provider_default(std::string_view provider_key, std::string_view process_name) {
  auto const* row = family_of(provider_key);
  return row && is_known_default_of(*row, process_name);
}

// A custom configured name wins over everything. An empty one gives way to the hint, then to the
// platform default, and for an unknown provider without a hint the result is empty.
std::string resolve_watch_process_name(std::string_view provider_key, std::string_view configured_process_name,
                                       std::string_view executable_hint, std::string_view platform) {
  auto const base = base_name_of(executable_hint);
  auto const configured = text::trim(configured_process_name);
  auto const fallback = provider_default_process_name(provider_key, platform);
  if (configured.empty()) {
    if (!base.empty()) return base;
    return fallback.value_or(std::string{});
  }
  // A configured launcher name is replaced by a hint that names something else, such as "game.sh".
  // Otherwise the platform decides: for "steam", "Steam.exe" configured on Linux turns into
  // "steam".
  if (is_known_provider_default(provider_key, configured)) {
    if (!base.empty() && !is_known_provider_default(provider_key, base)) return base;
    // A known default implies a table row, so the fallback is set here.
    return fallback.value_or(std::string(configured));
  }
  return std::string(configured);
}

}  // namespace veradazud_server::models::game_license::pool_manager
