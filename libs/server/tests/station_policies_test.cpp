// The station policies' own rules, without a station.

#include <gtest/gtest.h>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/models/station_policies/restrictions.hpp"

namespace {

namespace ag = veradazud_server::models::age_gate;
namespace cs = veradazud_types::types::client_server;
namespace cm = veradazud_types::types::client_menu;
namespace cr = veradazud_types::types::client_restrictions;
namespace ar = veradazud_types::types::age_restriction;
using namespace std::chrono;

std::vector<std::string> sorted(std::unordered_set<std::string> const& s) {
  std::vector<std::string> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  return v;
}

// ---- age gate ----

struct GateCase {
  char const* what;
  bool allow_unknown;
  bool guest;
  std::optional<ag::DateOfBirth> dob;  // none: the lookup failed
  std::vector<std::string> gated;      // app ids, sorted
};

TEST(AgeGate, DecisionOverTheRatings) {
  // Ratings 0, 16 and 18; the member is 17 on the day unless said otherwise.
  std::vector<ar::MenuAppAgeRating> const ratings = {
      {"kids", 0, std::nullopt}, {"teen", 16, std::nullopt}, {"racer", 18, "racer.exe"}};
  std::vector<ar::RatedAppPaths> const apps = {
      {"kids", R"(C:\Games\Kids\KIDS.EXE)", std::nullopt}, {"teen", "steam://rungameid/1", std::nullopt}, {"racer", "", std::nullopt}};
  auto const dob = [](char const* d, bool self = false) { return std::optional(ag::DateOfBirth{d, self}); };
  std::vector<std::string> const all = {"kids", "racer", "teen"};
  std::vector<std::string> const none;
  GateCase const cases[] = {
      {"guest, unknown refused", false, true, std::nullopt, all},
      {"guest, unknown allowed", true, true, std::nullopt, none},
      {"lookup failed, unknown refused", false, false, std::nullopt, all},
      {"lookup failed, unknown allowed", true, false, std::nullopt, all},
      {"born 29 Feb 2008: 17 on 1 March 2025", false, false, dob("2008-02-29"), {"racer"}},
      {"16 on the day before the birthday", false, false, dob("2008-03-02"), {"racer"}},
      {"18 only tomorrow", false, false, dob("2007-03-02"), {"racer"}},
      {"18 today", false, false, dob("2007-03-01"), none},
      {"adult", false, false, dob("1990-01-01"), none},
      {"no date, unknown refused", false, false, dob(""), all},
      {"no date, unknown allowed", true, false, dob("  "), none},
      {"impossible date", false, false, dob("2008-02-30"), all},
      {"other form of date", false, false, dob("30.01.2008"), all},
      {"born in the future", false, false, dob("2030-01-01"), all},
      {"future date, unknown allowed", true, false, dob("2030-01-01"), none},
      {"self-declared adult, unknown refused", false, false, dob("1990-01-01", true), all},
      {"self-declared adult, unknown allowed", true, false, dob("1990-01-01", true), none},
      {"self-declared 17, unknown allowed", true, false, dob("2008-02-29", true), {"racer"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    ag::Inputs in;
    in.settings = {true, c.allow_unknown};
    in.guest = c.guest;
    in.dob = c.dob;
    in.ratings = &ratings;
    in.apps = &apps;
    in.today = 2025y / March / 1;
    auto const gate = ag::decide(in);
    if (c.gated.empty()) {
      EXPECT_FALSE(gate);
      continue;
    }
    ASSERT_TRUE(gate);
    EXPECT_EQ(sorted(gate->blocked_app_ids), c.gated);
  }
}

TEST(AgeGate, ExecutablesOnceInRatingOrderAndNothingWhenOff) {
  std::vector<ar::MenuAppAgeRating> const ratings = {
      {"a", 18, "Shared.EXE"}, {"b", 18, "shared.exe"}, {"gone", 18, std::nullopt}, {"c", 18, "steam.exe"},
      {"d", 18, std::nullopt}};
  std::vector<ar::RatedAppPaths> const apps = {{"d", R"("C:\D\Dee.exe" -fullscreen)", std::nullopt},
                                                {"c", R"(C:\C\c.exe)", std::nullopt}};
  ag::Inputs in;
  in.settings = {true, false};
  in.guest = true;
  in.ratings = &ratings;
  in.apps = &apps;
  in.today = 2025y / March / 1;
  auto const gate = ag::decide(in);
  ASSERT_TRUE(gate);
  EXPECT_EQ(sorted(gate->blocked_app_ids), (std::vector<std::string>{"a", "b", "c", "d", "gone"}));
  // The Steam client is never blocked, and then the paths are not consulted.
  EXPECT_EQ(gate->blocked_exes, (std::vector<std::string>{"shared.exe", "dee.exe"}));

  in.settings.enabled = false;
  EXPECT_FALSE(ag::decide(in));
  in.settings.enabled = true;
  std::vector<ar::MenuAppAgeRating> const no_ratings;
  in.ratings = &no_ratings;
  EXPECT_FALSE(ag::decide(in));
  // Menu applications that cannot be read: ids still gated, only the
  // ratings' own executables blocked.
  in.ratings = &ratings;
  in.apps = nullptr;
  auto const blind = ag::decide(in);
  ASSERT_TRUE(blind);
  EXPECT_EQ(blind->blocked_exes, std::vector<std::string>{"shared.exe"});
}

TEST(AgeGate, OccupantOfTheStation) {
  struct Case {
    char const* what;
    cs::ClientStatus status;
    bool session;
    cs::UserType user;
    std::optional<std::string> member_id;
    ag::Occupant want;
  };
  Case const cases[] = {
      {"idle", cs::ClientStatus::Idle, true, cs::UserType::Member, "m1", {}},
      {"offline", cs::ClientStatus::Offline, false, cs::UserType::Guest, std::nullopt, {}},
      {"admin status", cs::ClientStatus::Admin, true, cs::UserType::Admin, std::nullopt, {}},
      {"cashier session", cs::ClientStatus::Online, true, cs::UserType::Cashier, std::nullopt, {}},
      {"guest", cs::ClientStatus::Online, true, cs::UserType::Guest, std::nullopt, ag::Occupant::guest()},
      {"ticket", cs::ClientStatus::Paused, true, cs::UserType::Ticket, std::nullopt, ag::Occupant::guest()},
      {"member", cs::ClientStatus::Busy, true, cs::UserType::Member, "m1", ag::Occupant::member("m1")},
      {"member being moved", cs::ClientStatus::ChangeTo, true, cs::UserType::Member, "m2",
       ag::Occupant::member("m2")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    veradazud_server::models::client::Client station;
    station.status = c.status;
    if (c.session) {
      station.session.emplace();
      station.session->user_type = c.user;
      if (c.member_id) {
        station.session->member.emplace();
        station.session->member->id = c.member_id;
      }
    }
    EXPECT_EQ(ag::occupant_of(station), c.want);
  }
  EXPECT_FALSE(ag::Occupant::member("a") == ag::Occupant::member("b"));
  EXPECT_FALSE(ag::Occupant::guest() == ag::Occupant{});

  // The status report's change test: a Stale occupant always changes.
  veradazud_server::models::client::Client station;
  station.status = cs::ClientStatus::Idle;
  EXPECT_FALSE(ag::note_occupant(station));
  station.last_age_gate_occupant = ag::Occupant::stale();
  EXPECT_TRUE(ag::note_occupant(station));
  EXPECT_FALSE(ag::note_occupant(station));
}

TEST(AgeGate, AppliedToMenuAndRestrictions) {
  cm::ClientMenuData menu;
  menu.categories.resize(2);
  for (auto const* id : {"a", "racer", "b"}) {
    cm::MenuApp app;
    app.id = id;
    menu.categories[0].apps.push_back(app);
  }
  cm::MenuApp only;
  only.id = "racer";
  menu.categories[1].apps.push_back(only);
  ag::apply_to_menu(menu, ag::AgeGate{{"racer"}, {}});
  ASSERT_EQ(menu.categories.size(), 2u) << "categories stay, also when left empty";
  ASSERT_EQ(menu.categories[0].apps.size(), 2u);
  EXPECT_EQ(menu.categories[0].apps[0].id, "a");
  EXPECT_EQ(menu.categories[0].apps[1].id, "b");
  EXPECT_TRUE(menu.categories[1].apps.empty());

  struct Case {
    char const* what;
    bool enabled;
    std::vector<std::string> exes;
    bool want_enabled;
    std::vector<std::string> want_blocked;
  };
  Case const cases[] = {
      {"switched off, no executables", false, {}, false, {"old.exe"}},
      {"switched off, gated", false, {"racer.exe", "free.exe"}, true, {"racer.exe"}},
      {"switched on, gated", true, {"racer.exe", "old.exe", "free.exe"}, true, {"old.exe", "racer.exe"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    cr::ClientRestrictionsConfig config;
    config.enabled = c.enabled;
    config.blocked_apps = {"old.exe"};
    config.exempt_apps = {"free.exe"};
    config.windows.task_manager = true;
    config.browser.incognito = true;
    config.hide_drives = {"D"};
    ag::apply_to_restrictions(config, ag::AgeGate{{"x"}, c.exes});
    EXPECT_EQ(config.enabled, c.want_enabled);
    EXPECT_EQ(config.blocked_apps, c.want_blocked);
    EXPECT_EQ(config.exempt_apps, std::vector<std::string>{"free.exe"});
    bool const replaced = !c.enabled && !c.exes.empty();
    EXPECT_EQ(config.windows.task_manager, !replaced);
    EXPECT_EQ(config.browser.incognito, !replaced);
    EXPECT_EQ(config.hide_drives.empty(), replaced);
  }
}

}  // namespace
