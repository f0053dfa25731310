// The process a station watches while it holds a lent game account.

#include <gtest/gtest.h>

#include "veradazud_server/models/game_license/watch_names.hpp"

namespace {

namespace pm = veradazud_server::models::game_license::pool_manager;

TEST(GameLicenseWatchNames, LauncherOfEachStoreByPlatform) {
  struct Case {
    char const* key;
    char const* platform;
    std::optional<std::string> want;
  };
  // Keys match after trimming and in either case. The Windows name is the fallback for platforms
  // not recognised (FreeBSD, macintosh, empty) and for battlenet on Linux. Darwin has to count as
  // a Mac although it contains "win". An unknown store such as origin gives no name.
  std::vector<Case> const cases{
      {"  Steam ", "Windows 11", "Steam.exe"},
      {"  Steam ", "macOS 14", "steam_osx"},
      {"  Steam ", "Ubuntu Linux", "steam"},
      {"  Steam ", "FreeBSD", "Steam.exe"},
      {"steam", "win32", "Steam.exe"},
      {"steam", "mac", "steam_osx"},
      {"steam", "osx", "steam_osx"},
      {"steam", "macintosh", "Steam.exe"},
      {"steam", "", "Steam.exe"},
      {"battle.net", "Darwin", "Battle.net"},
      {"GOG_Galaxy", "linux", "goggalaxy"},
      {"gog", "Mac OS X", "GOG Galaxy"},
      {"epic-games", "Windows 10", "EpicGamesLauncher.exe"},
      {"battlenet", "Ubuntu Linux", "Battle.net.exe"},
      {"origin", "Windows", std::nullopt},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(pm::provider_default_process_name(c.key, c.platform), c.want) << c.key << " on " << c.platform;
  }
}

// No platform is passed, so a store's name for any platform counts, trimmed and in either case. A
// blank name, a blank key or an unknown store never matches.
TEST(GameLicenseWatchNames, KnownLauncherNames) {
  EXPECT_TRUE(pm::is_known_provider_default("epic-games", "EPICGAMESLAUNCHER.EXE"));
  EXPECT_TRUE(pm::is_known_provider_default(" steam ", " steam_osx "));
  EXPECT_FALSE(pm::is_known_provider_default("steam", "GalaxyClient.exe"));
  EXPECT_FALSE(pm::is_known_provider_default("steam", "  "));
  EXPECT_FALSE(pm::is_known_provider_default("", "Steam.exe"));
  EXPECT_FALSE(pm::is_known_provider_default("origin", "Origin.exe"));
}

TEST(GameLicenseWatchNames, ResolvedWatchName) {
  struct Case {
    char const* key;
    char const* configured;
    char const* hint;
    char const* platform;
    char const* want;
  };
  // A configured name that is no launcher default wins, as shooter.exe does. Otherwise the last
  // part of the hint path is used, without trailing separators or .app, unless it is empty or
  // itself the launcher; then the platform default applies. So steam.exe in the hint yields
  // "Steam.exe", and a bare ".app" for origin yields nothing.
  std::vector<Case> const cases{
      {"steam", "Steam.exe", R"(C:\Games\Racer\racer.exe)", "Windows", "racer.exe"},
      {"steam", "Steam.exe", R"(C:\Program Files\Steam\steam.exe)", "Windows", "Steam.exe"},
      {"steam", "Steam.exe", "", "macOS 14", "steam_osx"},
      {"steam", "", "/Applications/Puzzle.app/", "macOS", "Puzzle"},
      {"steam", "", "", "Ubuntu Linux", "steam"},
      {"steam", " shooter.exe ", R"(C:\Games\Racer\racer.exe)", "Windows", "shooter.exe"},
      {"origin", "", "", "Windows", ""},
      {"origin", "", ".app", "Windows", ""},
      {"origin", "", "racer.exe", "Windows", "racer.exe"},
      {"gog", "", R"(D:\Games\\)", "Windows", "Games"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(pm::resolve_watch_process_name(c.key, c.configured, c.hint, c.platform), c.want)
        << c.key << " / " << c.configured << " / " << c.hint;
  }
}

}  // namespace
