// Which executable an age block of a menu application targets.

#include "veradazud_types/types/age_restriction/enforcement.hpp"
#include "veradazud_types/types/age_restriction/rating.hpp"

#include <gtest/gtest.h>

namespace ar = veradazud_types::types::age_restriction;

TEST(AgeBlockExe, TheRatingsNameOrTheLaunchLinesFile) {
  struct Case {
    char const* what;
    std::optional<std::string_view> process_exe;
    std::optional<std::string_view> windows_path;
    std::string_view exe_path;
    std::optional<std::string> want;
  };
  Case const cases[] = {
      {"path in capitals", std::nullopt, std::nullopt, R"(C:\G\GAME.EXE)", "game.exe"},
      {"quoted with a switch", std::nullopt, std::nullopt, R"("C:\G\GAME.EXE" -w)", "game.exe"},
      {"switch after a blank", std::nullopt, std::nullopt, R"(C:\G\GAME.EXE -w)", "game.exe"},
      {"shortcut going on after .exe", std::nullopt, std::nullopt, R"(C:\G\game.exe.lnk)", std::nullopt},
      {"store link", std::nullopt, std::nullopt, "steam://rungameid/570", std::nullopt},
      {"blank windows path", std::nullopt, std::string_view("   "), "D:/x/Run.exe", "run.exe"},
      {"windows path wins", std::nullopt, std::string_view("C:/a/win.exe"), "D:/x/Run.exe", "win.exe"},
      {"rating names steam", std::string_view("STEAM.exe"), std::nullopt, "D:/x/game.exe", std::nullopt},
      {"rating holds a folder", std::string_view("a\\b.exe"), std::nullopt, "D:/x/game.exe", "game.exe"},
      {"rating decides", std::string_view(" Dota2.EXE "), std::nullopt, "D:/x/game.exe", "dota2.exe"},
      {"helper never blocked", std::nullopt, std::nullopt, "C:/Steam/steamwebhelper.exe", std::nullopt},
      {"explorer is the system's", std::nullopt, std::nullopt, "explorer.exe", std::nullopt},
  };
  for (auto const& c : cases)
    EXPECT_EQ(ar::enforcement_exe(c.process_exe, c.windows_path, c.exe_path), c.want) << c.what;
}

TEST(AgeOn, WholeYearsOnTheGivenDay) {
  using namespace std::chrono;
  struct Case {
    char const* born;
    year_month_day day;
    std::optional<std::uint32_t> want;
  };
  Case const cases[] = {
      {"2008-02-29", 2025y / February / 28, 16},
      {"2008-02-29", 2025y / March / 1, 17},
      {"2000-02-29", 2001y / February / 28, 0},
      {"2000-02-29", 2001y / March / 1, 1},
      {"2000-06-15", 2020y / June / 15, 20},
      {"2000-06-15", 2020y / June / 14, 19},
      {"  2000-06-15\t", 2020y / June / 15, 20},
      {"2000-06-16", 2000y / June / 15, std::nullopt},  // born after the day
      {"2000-06-15", 2000y / June / 15, 0},
      {"2008-02-30", 2025y / March / 1, std::nullopt},
      {"30.01.2008", 2025y / March / 1, std::nullopt},
      {"2008-01-30T00:00", 2025y / March / 1, std::nullopt},
      {"", 2025y / March / 1, std::nullopt},
      {"not a date", 2025y / March / 1, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.born);
    EXPECT_EQ(ar::age_on(c.born, c.day), c.want);
  }
}
