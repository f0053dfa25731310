// The age gate's commands and the restricted-program command through the
// dispatcher, against simulated stations on loopback: what is stored, what
// each station is sent (and not sent), and a save that fails.

#include <gtest/gtest.h>

#include "games_cafe.hpp"

using namespace games_cafe;

namespace {

// Follows age ratings and program restrictions from a command through the stored data to the
// connected stations. A test builds its own GamesCafe, connects simulated stations with a given
// client version and reads with got<T>() the messages of one type that a station has received. The
// usual pattern is to note the counts, run a command, and then either wait with eventually for the
// count to grow or sleep briefly and find it unchanged. The live settings are reached through
// vs::global_settings(), which commands and tests share, so a test can also prepare them directly
// with snapshot and replace.
constexpr char NEW_MAC[] = "02:8e:00:00:00:01";
// Goes with client version 5.1.3, which is sent menus but no restrictions. NEW_MAC goes with
// 5.1.4, which is sent both.
constexpr char OLD_MAC[] = "02:8e:00:00:00:02";

// Reads the table itself and not a command's answer. A missing row, a NULL name and a failed query
// all give nullopt, so the test below also lists the ratings to show that the row is there.
std::optional<std::string> stored_exe(GamesCafe& cafe, std::string const& app) {
  auto c = cafe.h.app->db->get_conn();
  auto r = c->query_text("SELECT process_exe FROM client_menu_app_age_ratings WHERE app_id = ?1", app);
  if (r && *r) return **r;
  return std::nullopt;
}

}  // namespace

// The cases run in order on one game and build on each other: the rating of 10 stores nothing, the
// second case stores "game.exe", the refused path leaves that name in place, and the blank name
// clears it.
TEST(MenuAgeCommands, RatingsAreCheckedAndStoredWithoutAPushWhileTheGateIsOff) {
  GamesCafe cafe;
  auto st = cafe.station(NEW_MAC, "5.1.4");
  ASSERT_TRUE(st);
  auto const cat = cafe.category("Games");
  auto const game = cafe.app(cat, "Racer", "C:\\Games\\racer.exe");
  // Counted before the first rating, so that any menu sent because of a rating would show in the
  // comparison at the end.
  auto const menus = GamesCafe::got<cs::command::ClientMenu>(*st).size();

  struct Case {
    Json min_age;
    Json exe;
    char const* error;  // nullptr: stored
    // The name in the table after the case has run. For a refused case this is what an earlier
    // case left behind.
    std::optional<std::string> stored;
  };
  // The accepted name is stored without its quotes and in small letters. A full path is refused,
  // not cut down to its last part.
  Case const cases[] = {
      {10, nullptr, "invalidAgeRating", std::nullopt},
      {16, "\"Game.EXE\"", nullptr, "game.exe"},
      {16, "C:\\Games\\game.exe", "invalidProcessExe", "game.exe"},
      {18, "   ", nullptr, std::nullopt},
  };
  for (auto const& c : cases) {
    Json args = {{"appId", game}, {"minAge", c.min_age}, {"processExe", c.exe}};
    if (c.error) {
      EXPECT_EQ(cafe.error_of("set_menu_app_age_rating", args), c.error) << args.dump();
    } else {
      EXPECT_EQ(cafe.ok_call("set_menu_app_age_rating", args), Json()) << args.dump();
    }
    EXPECT_EQ(stored_exe(cafe, game), c.stored) << args.dump();
  }
  // Out of the 8-bit range: the argument itself is refused.
  auto const wide = cafe.error_of("set_menu_app_age_rating", {{"appId", game}, {"minAge", 300}});
  // 300 does not fit into 8 bits, whose largest value is 255. Only the start of the message is
  // compared, as the rest is detail.
  EXPECT_TRUE(wide.starts_with("invalid args `minAge` for command `set_menu_app_age_rating`")) << wide;
  // The last accepted case is what remains: 18 with no program name. Neither the refused 10 nor
  // the 300 left a trace.
  EXPECT_EQ(cafe.ok_call("list_menu_app_age_ratings", Json::object()),
            Json::parse(R"([{"app_id":")" + game + R"(","min_age":18,"process_exe":null}])"));
  // That nothing is sent cannot be waited for, so a push gets 300 ms to arrive before the counts
  // are compared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(GamesCafe::got<cs::command::ClientMenu>(*st).size(), menus);
  EXPECT_TRUE(GamesCafe::got<cs::command::ClientRestrictionsChanged>(*st).empty());
}

TEST(MenuAgeCommands, TheGateHidesRatedGamesFromAGuestAndBlocksThemWhereTheClientCan) {
  GamesCafe cafe;
  auto fresh = cafe.station(NEW_MAC, "5.1.4");
  auto old = cafe.station(OLD_MAC, "5.1.3");
  ASSERT_TRUE(fresh && old);
  cafe.seat_guest(NEW_MAC);
  cafe.seat_guest(OLD_MAC);
  auto const cat = cafe.category("Games");
  // The game starts through a launcher address that names no program file, so the name to block
  // can only come from processExe in the rating.
  auto const game = cafe.app(cat, "Racer", "racer-launcher://x");
  // Has no rating, so it has to stay in the menus throughout and shows that only the rated game is
  // hidden.
  auto const other = cafe.app(cat, "Chess", "C:\\Chess\\chess.exe");

  // allow_unknown_age is left out and reads back as false, which is what makes a guest of unknown
  // age count as too young below.
  EXPECT_EQ(cafe.ok_call("set_age_restriction_settings", {{"value", {{"enabled", true}}}}), Json());
  EXPECT_EQ(cafe.ok_call("get_age_restriction_settings", Json::object()),
            Json::parse(R"({"enabled":true,"allow_unknown_age":false})"));
  // Switching the gate on sends messages of its own. The counts are taken only after they have
  // arrived, so that the later "+ 1" belongs to the rating alone.
  ASSERT_TRUE(eventually([&] { return !GamesCafe::got<cs::command::ClientRestrictionsChanged>(*fresh).empty(); }));
  auto const menus_fresh = GamesCafe::got<cs::command::ClientMenu>(*fresh).size();
  auto const menus_old = GamesCafe::got<cs::command::ClientMenu>(*old).size();
  auto const restrictions = GamesCafe::got<cs::command::ClientRestrictionsChanged>(*fresh).size();

  // A rating with the gate on: a guest's age is unknown, so the game goes.
  EXPECT_EQ(cafe.ok_call("set_menu_app_age_rating", {{"appId", game}, {"minAge", 16}, {"processExe", "Game.EXE"}}),
            Json());
  ASSERT_TRUE(eventually(
      [&] { return GamesCafe::got<cs::command::ClientRestrictionsChanged>(*fresh).size() == restrictions + 1; }));
  ASSERT_TRUE(eventually([&] { return GamesCafe::got<cs::command::ClientMenu>(*old).size() == menus_old + 1; }));
  // Read without waiting, after the restrictions have come in. The test relies on the menu
  // reaching the station before the restrictions do.
  auto const fresh_menus = GamesCafe::got<cs::command::ClientMenu>(*fresh);
  ASSERT_EQ(fresh_menus.size(), menus_fresh + 1);
  EXPECT_EQ(app_ids(*fresh_menus.back().value), std::vector<std::string>{other});
  EXPECT_EQ(app_ids(*GamesCafe::got<cs::command::ClientMenu>(*old).back().value), std::vector<std::string>{other});
  auto const sent = GamesCafe::got<cs::command::ClientRestrictionsChanged>(*fresh).back().value;
  EXPECT_TRUE(sent.enabled);
  // "Game.EXE" from the command arrives as "game.exe", the same form in which it is stored.
  EXPECT_EQ(sent.blocked_apps, std::vector<std::string>{"game.exe"});
  // The older client takes no restrictions at all.
  EXPECT_TRUE(GamesCafe::got<cs::command::ClientRestrictionsChanged>(*old).empty());

  // Switched off with an empty value: both switches false, the menus whole again.
  EXPECT_EQ(cafe.ok_call("set_age_restriction_settings", {{"value", Json::object()}}), Json());
  EXPECT_EQ(cafe.ok_call("get_age_restriction_settings", Json::object()),
            Json::parse(R"({"enabled":false,"allow_unknown_age":false})"));
  // Compared with a default-constructed value, so a switch added to the type later is covered as
  // well.
  EXPECT_EQ(vs::global_settings()->snapshot().age_restriction, vs::AgeRestrictionSettings{});
  // Two more than at the start: one menu for the rating and one for switching the gate off.
  ASSERT_TRUE(eventually([&] { return GamesCafe::got<cs::command::ClientMenu>(*fresh).size() == menus_fresh + 2; }));
  EXPECT_EQ(app_ids(*GamesCafe::got<cs::command::ClientMenu>(*fresh).back().value),
            (std::vector<std::string>{game, other}));
  ASSERT_TRUE(eventually(
      [&] { return GamesCafe::got<cs::command::ClientRestrictionsChanged>(*fresh).size() == restrictions + 2; }));
  EXPECT_TRUE(GamesCafe::got<cs::command::ClientRestrictionsChanged>(*fresh).back().value.blocked_apps.empty());
}

// Both commands have to fail before they touch the live settings or a station. Otherwise the
// running server would follow rules that are gone after a restart, because the file does not hold
// them.
TEST(MenuAgeCommands, AFailedSaveKeepsTheLiveSettingsAsTheFileHasThem) {
  GamesCafe cafe;
  auto st = cafe.station(NEW_MAC, "5.1.4");
  ASSERT_TRUE(st);
  // Both switches are set to true, the opposite of their defaults, so settings that fell back to
  // the defaults could not pass for kept ones.
  ASSERT_EQ(cafe.ok_call("set_age_restriction_settings", {{"value", {{"enabled", true}, {"allow_unknown_age", true}}}}),
            Json());
  ASSERT_TRUE(eventually([&] { return !GamesCafe::got<cs::command::ClientRestrictionsChanged>(*st).empty(); }));
  auto const profiles = vs::global_settings()->snapshot().client_restrictions;
  // Gives late messages from the successful save time to arrive, so they are not counted as
  // results of the failed ones.
  std::this_thread::sleep_for(200ms);
  auto const menus = GamesCafe::got<cs::command::ClientMenu>(*st).size();
  auto const restrictions = GamesCafe::got<cs::command::ClientRestrictionsChanged>(*st).size();

  cafe.break_settings_file();
  auto const age = cafe.error_of("set_age_restriction_settings", {{"value", {{"enabled", false}}}});
  EXPECT_TRUE(age.starts_with("saveSettingsFailed: ")) << age;
  // The refused value also left out allow_unknown_age, which would have become false had any of it
  // been taken over.
  EXPECT_EQ(cafe.ok_call("get_age_restriction_settings", Json::object()),
            Json::parse(R"({"enabled":true,"allow_unknown_age":true})"));
  // A request that is valid in itself, so that saving is the step that fails.
  auto const app = cafe.error_of("add_restricted_app", {{"exe", "game.exe"}, {"list", "blocked"}, {"scope", "all"}});
  EXPECT_TRUE(app.starts_with("saveSettingsFailed: ")) << app;
  EXPECT_EQ(vs::global_settings()->snapshot().client_restrictions, profiles);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(GamesCafe::got<cs::command::ClientMenu>(*st).size(), menus);
  EXPECT_EQ(GamesCafe::got<cs::command::ClientRestrictionsChanged>(*st).size(), restrictions);
}

// Some rows hold two mistakes, and the error shows which check comes first: the path with the list
// "Blocked" is reported for its name, and the protected Explorer.EXE for being protected although
// the scope "PC" is wrong too. Program names are compared without regard to letter case, but list
// and scope have to be written exactly in small letters.
TEST(MenuAgeCommands, RestrictedProgramsAreCheckedInOrderAndChangeNothingWhenRefused) {
  GamesCafe cafe;
  struct Case {
    Json args;
    char const* error;
  };
  Case const cases[] = {
      {{{"exe", "C:\\Games\\game.exe"}, {"list", "Blocked"}, {"scope", "all"}}, "restrictionsInvalidExe"},
      {{{"exe", "Explorer.EXE"}, {"list", "blocked"}, {"scope", "PC"}}, "restrictionsProtectedApp"},
      {{{"exe", "veradazud-helper.exe"}, {"list", "blocked"}, {"scope", "all"}}, "restrictionsProtectedApp"},
      {{{"exe", "game.exe"}, {"list", "Blocked"}, {"scope", "all"}}, "restrictionsInvalidList:Blocked"},
      {{{"exe", "game.exe"}, {"list", "Exempt"}, {"scope", "all"}}, "restrictionsInvalidList:Exempt"},
      {{{"exe", "game.exe"}, {"list", "blocked"}, {"scope", "PC"}}, "restrictionsInvalidScope:PC"},
      {{{"exe", "game.exe"}, {"list", "blocked"}, {"scope", "All"}}, "restrictionsInvalidScope:All"},
      {{{"exe", "game.exe"}, {"list", "blocked"}, {"scope", "pc"}, {"clientMac", "  "}}, "restrictionsNoProfile"},
      {{{"exe", "game.exe"}, {"list", "blocked"}, {"scope", "profile"}, {"clientMac", "AA:BB:CC:DD:EE:FF"}},
       "restrictionsNoProfile"},
  };
  auto const before = vs::global_settings()->snapshot().client_restrictions;
  for (auto const& c : cases) EXPECT_EQ(cafe.error_of("add_restricted_app", c.args), c.error) << c.args.dump();
  EXPECT_EQ(vs::global_settings()->snapshot().client_restrictions, before);

  // Without a global profile, the scope "all" has no target.
  auto s = vs::global_settings()->snapshot();
  // The snapshot is a copy, so clearing it changes nothing until replace puts it in force.
  s.client_restrictions.profiles.clear();
  vs::global_settings()->replace(s);
  EXPECT_EQ(cafe.error_of("add_restricted_app", {{"exe", "game.exe"}, {"list", "blocked"}, {"scope", "all"}}),
            "restrictionsNoProfile");
}

TEST(MenuAgeCommands, APcGetsItsOwnProfileAndTheStationItsRestrictions) {
  GamesCafe cafe;
  // Small letters here, while the command below gets the same address in capitals with blanks
  // around it. The station still has to be found.
  constexpr char MAC[] = "aa:bb:cc:dd:ee:ff";
  auto st = cafe.station(MAC, "5.2.0");
  ASSERT_TRUE(st);
  {
    auto s = vs::global_settings()->snapshot();
    // A reference into the local copy, so the changes have to be made before that copy is handed
    // to replace.
    auto& global = s.client_restrictions.profiles.front();
    global.enabled = true;
    global.hide_drives = {"D"};
    global.blocked_apps = {{"solitaire.exe", "", 1}};
    vs::global_settings()->replace(s);
  }
  auto const first = cafe.ok_call("add_restricted_app", {{"exe", "game.exe"},
                                                         {"list", "blocked"},
                                                         {"scope", "pc"},
                                                         {"clientMac", " AA:BB:CC:DD:EE:FF "},
                                                         {"pcName", " PC 1 "}});
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first["created_profile"], true);
  EXPECT_EQ(first["profile_name"], "PC 1");
  auto const id = first["profile_id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  // Kept in a variable of its own because pc below refers into it.
  auto const section = vs::global_settings()->snapshot().client_restrictions;
  ASSERT_EQ(section.profiles.size(), 2u);
  auto const& pc = section.profiles.back();
  EXPECT_EQ(pc.id, id);
  EXPECT_TRUE(pc.enabled);
  EXPECT_EQ(pc.hide_drives, std::vector<std::string>{"D"});
  // The new profile takes over the switch and the hidden drive of the global one but not its
  // blocked programs. "solitaire.exe" reaches the station only because both lists are joined when
  // the restrictions are sent.
  ASSERT_EQ(pc.blocked_apps.size(), 1u);
  EXPECT_EQ(pc.blocked_apps[0].exe, "game.exe");
  EXPECT_EQ(pc.blocked_apps[0].source, "PC 1");
  EXPECT_EQ(pc.client_macs, std::vector<std::string>{"AA:BB:CC:DD:EE:FF"});
  // The station got its restrictions before the command answered.
  auto const sent = GamesCafe::got<cs::command::ClientRestrictionsChanged>(*st);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().value.blocked_apps, (std::vector<std::string>{"solitaire.exe", "game.exe"}));

  // The same PC in another letter case finds its profile; exempting moves the name.
  auto const again = cafe.ok_call(
      "add_restricted_app",
      {{"exe", "GAME.exe"}, {"list", "exempt"}, {"scope", "profile"}, {"clientMac", "aa:bb:cc:dd:ee:ff"}});
  // The answer repeats the first id with created_profile false, so no second profile was made for
  // the address in small letters.
  EXPECT_EQ(again, Json::parse(R"({"profile_id":")" + id + R"(","profile_name":"PC 1","created_profile":false})"));
  auto const moved = vs::global_settings()->snapshot().client_restrictions.profiles.back();
  // Adding the name to one list takes it off the other, so a program is not blocked and exempt at
  // once within the profile.
  EXPECT_TRUE(moved.blocked_apps.empty());
  ASSERT_EQ(moved.exempt_apps.size(), 1u);
  EXPECT_EQ(moved.exempt_apps[0].exe, "game.exe");
  // No pcName was given this time, and the entry carries an empty source, where the blocked entry
  // had "PC 1".
  EXPECT_EQ(moved.exempt_apps[0].source, "");
  // The saved file holds the same section.
  auto const file = vz_test::read_file(veradazud_server::models::app_paths::paths()->settings_file);
  EXPECT_NE(file.find(id), std::string::npos);
}
