// Seed rows of a new file: the client menu and the Steam game-licence
// provider. Each is written only while its table is empty, so a cafe that
// changed them keeps its own rows; a cafe that deleted every menu category
// gets the defaults again at the next start.

#include <cstdint>
#include <string_view>

#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema {

namespace {

struct MenuCategory {
  std::string_view id;
  std::string_view name;
  std::string_view icon;
  int sort_order;
};

struct MenuApp {
  std::string_view id;
  std::string_view category_id;
  std::string_view name;
  std::string_view exe_path;  // the client PCs' Windows path, stored as written
  int sort_order;
  bool is_launcher;
};

constexpr MenuCategory MENU_CATEGORIES[] = {
    {"cat-games", "Games", "\U0001F3AE", 0},
    {"cat-browsers", "Browsers", "\U0001F310", 1},
    {"cat-communication", "Communication", "\U0001F4AC", 2},
    {"cat-office", "Office", "\U0001F4C4", 3},
    {"cat-media", "Media", "\U0001F3B5", 4},
};

constexpr MenuApp MENU_APPS[] = {
    {"app-steam", "cat-games", "Steam", "C:\\Program Files (x86)\\Steam\\steam.exe", 0, true},
    {"app-epic", "cat-games", "Epic Games",
     "C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win64\\EpicGamesLauncher.exe", 1, true},
    {"app-chrome", "cat-browsers", "Google Chrome", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 0,
     false},
    {"app-firefox", "cat-browsers", "Firefox", "C:\\Program Files\\Mozilla Firefox\\firefox.exe", 1, false},
    {"app-edge", "cat-browsers", "Microsoft Edge",
     "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", 2, false},
    {"app-discord", "cat-communication", "Discord", "C:\\Users\\%USERNAME%\\AppData\\Local\\Discord\\Update.exe", 0,
     false},
    {"app-word", "cat-office", "Microsoft Word", "C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE", 0,
     false},
    {"app-excel", "cat-office", "Microsoft Excel", "C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE",
     1, false},
    {"app-spotify", "cat-media", "Spotify", "C:\\Users\\%USERNAME%\\AppData\\Roaming\\Spotify\\Spotify.exe", 0,
     false},
    {"app-vlc", "cat-media", "VLC", "C:\\Program Files\\VideoLAN\\VLC\\vlc.exe", 1, false},
};

std::string_view icon_of(std::string_view category_id) {
  for (auto const& cat : MENU_CATEGORIES) {
    if (cat.id == category_id) return cat.icon;
  }
  return {};
}

// A failed count reads as an empty table.
std::int64_t count_rows(Connection& c, std::string_view sql) {
  auto n = c.query_int64(sql);
  if (!n || !*n) return 0;
  return **n;
}

}  // namespace

void seed_client_menu(Connection& c) {
  if (count_rows(c, "SELECT COUNT(*) FROM client_menu_categories") > 0) return;
  for (auto const& cat : MENU_CATEGORIES) {
    (void)c.exec("INSERT INTO client_menu_categories (id, name, icon, sort_order) VALUES (?1, ?2, ?3, ?4)", cat.id,
                 cat.name, cat.icon, cat.sort_order);
  }
  // An app whose id is still there (its category was deleted) fails alone.
  for (auto const& app : MENU_APPS) {
    (void)c.exec(
        "INSERT INTO client_menu_apps (id, category_id, name, exe_path, icon, sort_order, is_launcher) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        app.id, app.category_id, app.name, app.exe_path, icon_of(app.category_id), app.sort_order,
        app.is_launcher ? 1 : 0);
  }
}

void seed_game_license_providers(Connection& c) {
  if (count_rows(c, "SELECT COUNT(*) FROM game_license_providers") > 0) return;
  auto stmt = c.prepare(
      "INSERT INTO game_license_providers (provider_key, display_name, enabled, executable_path, "
      "executable_path_linux, executable_path_macos, process_name, launch_args_template, extra_args_json, "
      "auto_capture_enabled, transfer_account_on_session_transfer, charge_per_account_switch, "
      "customer_can_open_directly, allow_in_timed_sessions, suspension_timeout_seconds, heartbeat_timeout_seconds, "
      "no_license_message, password_rotation_enabled, per_session_charge_amount, charge_method) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
  if (!stmt) return;
  stmt->bind_all("steam", "Steam", 1, "", "", "", "Steam.exe",
                 "-login {USERNAME} {PASSWORD} -applaunch {APP_ID} -noverifyfiles -cafeapplaunch -no-cef-sandbox",
                 R"({"noverifyfiles":true,"cafeapplaunch":true,"no_cef_sandbox":true})", 0, 1, 0, 1, 1, 300, 60, "",
                 0, 0.0, "none");
  (void)stmt->run();
}

}  // namespace veradazud_db::schema
