// Ratings of menu applications by minimum age: the five levels, the stored
// form of the executable to block, the catalogue's rating that never replaces
// one set by hand, and the rating going with its application.

#include "veradazud_db/client_menu/age_ratings.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::client_menu::queries;
using money_test::TempDb;

struct Rated {
  TempDb t;
  decltype(t.conn()) c = t.conn();
  Rated() {
    EXPECT_TRUE(c->exec("INSERT INTO client_menu_categories (id, name) VALUES ('games', 'Games')"));
    for (char const* id : {"a", "b"})
      EXPECT_TRUE(c->exec("INSERT INTO client_menu_apps (id, category_id, name, exe_path) VALUES (?1, 'games', ?1, "
                          "'x.exe')",
                          std::string(id)));
  }
  // min_age and process_exe of the app's row, or nothing.
  std::optional<std::pair<std::int64_t, std::optional<std::string>>> row(std::string const& id) {
    auto s = c->prepare("SELECT min_age, process_exe FROM client_menu_app_age_ratings WHERE app_id = ?1");
    EXPECT_TRUE(s);
    s->bind(1, id);
    auto more = s->step();
    EXPECT_TRUE(more);
    if (!more || !*more) return std::nullopt;
    return std::pair{s->int64(0), s->opt_text(1)};
  }
  std::int64_t rows() { return **c->query_int64("SELECT COUNT(*) FROM client_menu_app_age_ratings"); }
};

TEST(AgeRatingStore, OnlyTheFiveLevelsAreStored) {
  Rated r;
  for (int age = 0; age <= 255; ++age) {
    auto const allowed = age == 3 || age == 7 || age == 12 || age == 16 || age == 18;
    auto set = q::set_app_age_rating(*r.c, "a", static_cast<std::uint8_t>(age), std::nullopt);
    EXPECT_EQ(bool(set), allowed) << age;
    if (!allowed) {
      EXPECT_EQ(set.error(), "invalidAgeRating");
      auto absent = q::set_app_age_rating_if_absent(*r.c, "b", static_cast<std::uint8_t>(age));
      ASSERT_TRUE(absent);
      EXPECT_FALSE(*absent) << age;
    } else {
      EXPECT_EQ(r.row("a")->first, age);
    }
  }
  EXPECT_FALSE(r.row("b"));
}

TEST(AgeRatingStore, TheExecutableIsStoredInItsNormalFormOrRefused) {
  Rated r;
  struct Case {
    std::optional<std::string> exe;
    std::optional<std::string> stored;  // nothing: refused
    bool refused;
  };
  Case const cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", std::nullopt, false},
      {"  \t ", std::nullopt, false},
      {"\"Game.EXE\"", "game.exe", false},
      {"  Dota2.exe ", "dota2.exe", false},
      {"game", std::nullopt, true},
      {"C:\\Games\\game.exe", std::nullopt, true},
      {".exe", std::nullopt, true},
      {std::string(117, 'a') + ".exe", std::nullopt, true},
      {"ga*me.exe", std::nullopt, true},
  };
  ASSERT_TRUE(q::set_app_age_rating(*r.c, "a", 12, "keep.exe"));
  for (auto const& k : cases) {
    std::optional<std::string_view> exe;
    if (k.exe) exe = *k.exe;
    auto set = q::set_app_age_rating(*r.c, "a", 16, exe);
    if (k.refused) {
      ASSERT_FALSE(set) << *k.exe;
      EXPECT_EQ(set.error(), "invalidProcessExe");
      // The refused write left the row as it was.
      EXPECT_EQ(r.row("a")->first, 12) << *k.exe;
      EXPECT_EQ(r.row("a")->second, "keep.exe");
    } else {
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(r.row("a")->second, k.stored);
      ASSERT_TRUE(q::set_app_age_rating(*r.c, "a", 12, "keep.exe"));
    }
  }
}

TEST(AgeRatingStore, ClearingReplacingAndTheCatalogueRating) {
  Rated r;
  // Clearing a rating that is not there succeeds; the executable is not read.
  EXPECT_TRUE(q::set_app_age_rating(*r.c, "a", std::nullopt, "C:\\bad\\x.exe"));
  ASSERT_TRUE(q::set_app_age_rating(*r.c, "a", 16, "game.exe"));
  ASSERT_TRUE(q::set_app_age_rating(*r.c, "a", 18, std::nullopt));
  EXPECT_EQ(r.row("a"), (std::pair<std::int64_t, std::optional<std::string>>{18, std::nullopt}));

  // A catalogue rating goes in only where none is.
  auto first = q::set_app_age_rating_if_absent(*r.c, "b", 12);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  ASSERT_TRUE(q::set_app_age_rating(*r.c, "b", 7, "b.exe"));
  auto again = q::set_app_age_rating_if_absent(*r.c, "b", 18);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(r.row("b"), (std::pair<std::int64_t, std::optional<std::string>>{7, "b.exe"}));

  // An id of no application is the database's refusal, nothing stored.
  auto orphan = q::set_app_age_rating(*r.c, "nobody", 12, std::nullopt);
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().find("FOREIGN KEY"), std::string::npos) << orphan.error();

  auto list = q::list_app_age_ratings(*r.c);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  ASSERT_TRUE(q::set_app_age_rating(*r.c, "a", std::nullopt, std::nullopt));
  ASSERT_TRUE(r.c->exec("DELETE FROM client_menu_apps WHERE id = 'b'"));
  EXPECT_EQ(r.rows(), 0);
}

}  // namespace
