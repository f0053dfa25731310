// Learning a scanned game's executable: path keys and folders, counting each
// session and station once, and which path qualifies.

#include "veradazud_db/client_menu/exe_learning.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace xl = veradazud_db::client_menu::exe_learning;
using money_test::TempDb;

void must(veradazud_types::Result<void, veradazud_db::DbError> r) { ASSERT_TRUE(r) << r.error().message; }
void must(veradazud_types::Result<void> r) { ASSERT_TRUE(r) << r.error(); }

struct Menu {
  TempDb t;
  decltype(t.conn()) c = t.conn();
  explicit Menu(std::vector<std::string> const& apps) {
    must(c->exec("INSERT INTO client_menu_categories (id, name) VALUES ('games', 'Games')"));
    for (auto const& a : apps) {
      must(c->exec("INSERT INTO client_menu_apps (id, category_id, name, exe_path) VALUES (?1, 'games', ?1, 'guess.exe')",
                   a));
    }
  }
  void link(std::string const& app, std::string const& folder, std::string const& source = "guessed") {
    must(c->exec("INSERT INTO client_menu_scan_links (app_id, folder_path, exe_source) VALUES (?1, ?2, ?3)", app,
                 folder, source));
  }
  void use(std::string const& app, std::string const& path, std::int64_t secs, std::string const& session,
           std::string const& mac) {
    must(xl::record_exe_candidate(*c, app, path, secs, session));
    must(xl::record_exe_station(*c, app, path, mac));
  }
  std::optional<std::string> best(std::string const& app) {
    auto b = xl::best_qualified_candidate(*c, app);
    EXPECT_TRUE(b) << b.error();
    return b ? *b : std::nullopt;
  }
};

TEST(ExeLearning, PathKeysAndFolders) {
  EXPECT_EQ(xl::normalize_path_key("  C:\\Games\\X\\Bin\\GAME.EXE\\\\ "), "c:/games/x/bin/game.exe");
  EXPECT_EQ(xl::normalize_path_key("D:/ÇAY/Oyun/"), "d:/çay/oyun");
  struct Case {
    char const* path;
    char const* folder;
    bool under;
  };
  for (auto const& c : std::vector<Case>{
           {"c:/games/x/bin/a.exe", "c:/games/x", true},
           {"c:/games/x/a.exe", "c:/games/x", true},
           {"c:/games/xy/a.exe", "c:/games/x", false},
           {"c:/games/x/../a.exe", "c:/games/x", false},
           {"c:/games/x//a.exe", "c:/games/x", false},
           {"c:/games/x/ . /a.exe", "c:/games/x", false},
           {"c:/games/x", "c:/games/x", false},
           {"c:/games/x/a.exe", "", false},
       })
    EXPECT_EQ(xl::is_path_under(c.path, c.folder), c.under) << c.path << " under " << c.folder;
}

TEST(ExeLearning, OneCandidatePerPathKeyEachSessionCountedOnce) {
  Menu m({"x"});
  m.use("x", "C:\\Games\\X\\Bin\\game.exe", 100, "s1", "02:00:00:00:00:01");
  m.use("x", "c:/games/x/bin/GAME.EXE", 50, "s2", "02:00:00:00:00:02");
  // The same session again adds neither its time nor a session.
  m.use("x", "c:/games/x/bin/game.exe", 999, "s2", "02:00:00:00:00:02");
  auto row = m.c->query_text(
      "SELECT exe_path || '|' || total_used_time || '|' || session_count || '|' || last_session_id "
      "FROM client_menu_exe_candidates WHERE app_id = 'x'");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, "C:\\Games\\X\\Bin\\game.exe|150|2|s2");
  EXPECT_EQ(*m.c->query_int64("SELECT COUNT(*) FROM client_menu_exe_candidates"), 1);
  EXPECT_EQ(*m.c->query_int64("SELECT COUNT(*) FROM client_menu_exe_stations"), 2);
  // An empty MAC notes no station; negative seconds count as none.
  m.use("x", "c:/games/x/bin/game.exe", -40, "s3", "  ");
  EXPECT_EQ(*m.c->query_int64("SELECT COUNT(*) FROM client_menu_exe_stations"), 2);
  EXPECT_EQ(*m.c->query_int64("SELECT total_used_time FROM client_menu_exe_candidates"), 150);
}

TEST(ExeLearning, APathQualifiesWithTwoSessionsOnTwoStationsAndThreeMinutes) {
  struct Use {
    char const* path;
    std::int64_t secs;
    char const* session;
    char const* mac;
  };
  struct Case {
    char const* name;
    std::vector<Use> uses;
    std::optional<std::string> best;
  };
  for (auto const& c : std::vector<Case>{
           {"200 s over two sessions on two stations", {{"a.exe", 100, "s1", "m1"}, {"a.exe", 100, "s2", "m2"}}, "a.exe"},
           {"179 s", {{"a.exe", 89, "s1", "m1"}, {"a.exe", 90, "s2", "m2"}}, std::nullopt},
           {"one station", {{"a.exe", 200, "s1", "m1"}, {"a.exe", 100, "s2", "m1"}, {"a.exe", 100, "s3", "m1"}}, std::nullopt},
           {"one session", {{"a.exe", 400, "s1", "m1"}, {"a.exe", 400, "s1", "m2"}}, std::nullopt},
           {"most use wins",
            {{"a.exe", 100, "s1", "m1"}, {"a.exe", 100, "s2", "m2"}, {"b.exe", 150, "s3", "m1"}, {"b.exe", 150, "s4", "m2"}},
            "b.exe"},
           {"equal use: more sessions win",
            {{"a.exe", 150, "s1", "m1"}, {"a.exe", 150, "s2", "m2"}, {"b.exe", 100, "s3", "m1"}, {"b.exe", 100, "s4", "m2"},
             {"b.exe", 100, "s5", "m2"}},
            "b.exe"},
           {"equal both: the first listed", {{"b.exe", 100, "s1", "m1"}, {"b.exe", 100, "s2", "m2"},
                                             {"a.exe", 100, "s3", "m1"}, {"a.exe", 100, "s4", "m2"}}, "a.exe"},
       }) {
    Menu m({"x"});
    for (auto const& u : c.uses) m.use("x", u.path, u.secs, u.session, u.mac);
    EXPECT_EQ(m.best("x"), c.best) << c.name;
  }
}

TEST(ExeLearning, AppliedPathRunsForTheAppAndItsLinkIsNoLongerLearnable) {
  Menu m({"x", "y", "z"});
  m.link("x", "c:/games/x");
  m.link("y", "");
  m.link("z", "c:/games/z", "locked");
  auto links = xl::list_learnable_links(*m.c);
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].first, "x");
  must(xl::apply_learned_exe(*m.c, "x", "c:/games/x/real.exe"));
  EXPECT_EQ(**m.c->query_text("SELECT exe_path || '|' || windows_path FROM client_menu_apps WHERE id = 'x'"),
            "c:/games/x/real.exe|c:/games/x/real.exe");
  EXPECT_EQ(**m.c->query_text("SELECT exe_source FROM client_menu_scan_links WHERE app_id = 'x'"), "learned");
  EXPECT_TRUE(xl::list_learnable_links(*m.c)->empty());
  EXPECT_EQ(xl::exe_source_from_str_lossy(" LOCKED "), xl::ExeSource::Locked);
  EXPECT_EQ(xl::exe_source_from_str_lossy("other"), xl::ExeSource::Guessed);
}

}  // namespace
