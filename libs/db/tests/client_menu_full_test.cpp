// The full client menu: visible categories in order with their visible apps,
// active announcements and events, the look at its placeholders; and the
// idle-screen items.

#include "veradazud_db/client_menu/age_ratings.hpp"
#include "veradazud_db/client_menu/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::client_menu::queries;
namespace cm = veradazud_types::types::client_menu;
using money_test::TempDb;

// A failed ASSERT ends this helper only, so the test goes on with its next step after a failed
// statement.
void must(veradazud_types::Result<void, veradazud_db::DbError> r) { ASSERT_TRUE(r) << r.error().message; }

// The id doubles as the name, since ?1 is bound once and used twice. The fixed path 'x.exe' is
// what the age-rating test expects back.
void app(veradazud_db::Connection& c, std::string const& id, std::string const& cat, int pos, int visible = 1,
         std::string const& kind = "app") {
  must(c.exec("INSERT INTO client_menu_apps (id, category_id, name, exe_path, sort_order, visible, app_kind) "
              "VALUES (?1, ?2, ?1, 'x.exe', ?3, ?4, ?5)",
              id, cat, pos, visible, kind));
}

}  // namespace

TEST(ClientMenuFull, CategoriesAppsAnnouncementsAndEvents) {
  TempDb t;
  auto c = t.conn();
  // The menu tables are emptied first so that the exact counts below depend only on the rows this
  // test adds.
  must(c->execute_batch("DELETE FROM client_menu_apps; DELETE FROM client_menu_categories;"));
  must(c->exec("INSERT INTO client_menu_categories (id, name, sort_order, visible) VALUES "
               "('games', 'Games', 1, 1), ('tools', 'Tools', 0, 1), ('hidden', 'Hidden', 2, 0)"));
  // Inserted against their sort order, so that g1 before g2 can only come from the positions.
  // "g-off" would be first at position 0 but is not visible, and "h1" goes with its hidden
  // category.
  app(*c, "g2", "games", 2);
  app(*c, "g1", "games", 1, 1, "  GAME ");
  app(*c, "g-off", "games", 0, 0);
  app(*c, "h1", "hidden", 0);
  // The stored texts do not have to match the enum spellings: "Trending" reads as Event and
  // "other" as Link. The inactive a2 stays out of the menu.
  must(c->exec("INSERT INTO client_menu_announcements (id, name, title, text, type, category, active, sort_order) "
               "VALUES ('a1', 'n1', 't', 'x', 'Trending', 'other', 1, 0), ('a2', 'n2', 't', 'x', 'text', 'ad', 0, 1)"));
  // The first field has no id and gets one from its label, "full_name". The second field's
  // "full-name" sanitises to the same id, so it is dropped as a duplicate and one field remains.
  must(c->exec("INSERT INTO client_menu_events (id, name, title, text, active, form_fields_json) VALUES "
               "('e1', 'n1', 't', 'x', 1, '[{\"id\":\"\",\"label\":\" Full Name!! \",\"required\":true},"
               "{\"id\":\"full-name\",\"label\":\"again\"}]')"));
  auto menu = q::get_full_menu(*c);
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->categories.size(), 2u);
  EXPECT_EQ(menu->categories[0].id, "tools");
  // A visible category is listed even when it has no applications.
  EXPECT_TRUE(menu->categories[0].apps.empty());
  ASSERT_EQ(menu->categories[1].apps.size(), 2u);
  EXPECT_EQ(menu->categories[1].apps[0].id, "g1");
  // The kind was stored as "  GAME ", so it is read without regard to blanks and case.
  EXPECT_EQ(menu->categories[1].apps[0].app_kind, cm::MenuAppKind::Game);
  EXPECT_EQ(menu->categories[1].apps[1].id, "g2");
  ASSERT_EQ(menu->announcements.size(), 1u);
  EXPECT_EQ(menu->announcements[0].type, cm::AnnouncementType::Event);
  EXPECT_EQ(menu->announcements[0].category, cm::AnnouncementCategory::Link);
  ASSERT_EQ(menu->events.size(), 1u);
  ASSERT_EQ(menu->events[0].form_fields.size(), 1u);
  EXPECT_EQ(menu->events[0].form_fields[0].id, "full_name");
  EXPECT_EQ(menu->events[0].form_fields[0].label, "Full Name!!");
  // Nothing in this test sets these three, so they must hold their placeholder values.
  EXPECT_EQ(menu->display_mode, cm::ClientDisplayMode::Game);
  EXPECT_FALSE(menu->enable_ordering);
  EXPECT_FALSE(menu->announcement);
}

// SQLite keeps text that is no number as text even in an integer column, so the row can be
// inserted and fails only when it is read. One such row fails the whole menu instead of being left
// out.
TEST(ClientMenuFull, ADamagedAppRowFailsTheMenu) {
  TempDb t;
  auto c = t.conn();
  must(c->exec("INSERT INTO client_menu_categories (id, name) VALUES ('bad', 'Bad')"));
  must(c->exec("INSERT INTO client_menu_apps (id, category_id, name, exe_path, sort_order) "
               "VALUES ('b', 'bad', 'b', 'x', 'not a number')"));
  EXPECT_FALSE(q::get_full_menu(*c));
}

TEST(ClientMenuFull, FieldIdsAreSanitised) {
  // Letters are lowered, and a run of other characters becomes one underscore, with none kept at
  // either end: "__x__y" gives "x_y". Letters outside ASCII do not count, so "äöü" leaves an empty
  // id.
  for (auto [in, out] : {std::pair{"Full Name!!", "full_name"}, {"e-mail address", "e_mail_address"},
                         {"__x__y", "x_y"}, {"äöü", ""}, {"", ""}})
    EXPECT_EQ(q::sanitize_field_id(in), out) << in;
}

// An unknown text falls back to a default, "Sparkle" to Fade and "weird" to Cover, while a row
// that cannot be read is skipped. One bad item therefore does not empty the idle screen, unlike
// the menu above.
TEST(IdleScreenItems, StoredOrderUnknownTextsAndBadRowsSkipped) {
  TempDb t;
  auto c = t.conn();
  must(c->exec("INSERT INTO idle_screen_items (id, asset_id, mime, checksum, transition, object_fit, sort_order) "
               "VALUES ('b', 'b.png', 'image/png', 's', 'crossfade', 'contain', 2), "
               "('a', 'a.png', 'image/png', 's', 'Sparkle', 'weird', 1), "
               "('c', 'c.png', 'image/png', 's', 'fade', 'cover', 3)"));
  // This duration makes row 'c' unreadable, which is why two items are expected and not three.
  must(c->exec("UPDATE idle_screen_items SET duration_secs = 70000 WHERE id = 'c'"));
  auto items = veradazud_db::idle_screen::queries::get_all_items(*c);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, "a");
  EXPECT_EQ((*items)[0].transition, cm::IdleTransition::Fade);
  EXPECT_EQ((*items)[0].object_fit, cm::IdleObjectFit::Cover);
  EXPECT_EQ((*items)[1].transition, cm::IdleTransition::CrossFade);
  EXPECT_EQ((*items)[1].object_fit, cm::IdleObjectFit::Contain);
}

// Only applications with a rating row are listed, both in the ratings and in the paths.
TEST(ClientMenuFull, AgeRatingsAsTheAgeGateReadsThem) {
  TempDb t;
  auto c = t.conn();
  must(c->exec("INSERT INTO client_menu_categories (id, name) VALUES ('cat', 'Games')"));
  app(*c, "racer", "cat", 1);
  app(*c, "kids", "cat", 2);
  EXPECT_TRUE(q::list_app_age_ratings(*c)->empty());
  must(c->exec("INSERT INTO client_menu_app_age_ratings (app_id, min_age, process_exe) VALUES "
               "('racer', 18, 'racer.exe'), ('kids', 3, NULL)"));
  auto rated = q::list_app_age_ratings(*c);
  ASSERT_TRUE(rated) << rated.error();
  // Sorted here because the test makes no claim about the order in which the query answers.
  std::sort(rated->begin(), rated->end(), [](auto const& a, auto const& b) { return a.app_id < b.app_id; });
  using R = veradazud_types::types::age_restriction::MenuAppAgeRating;
  EXPECT_EQ(*rated, (std::vector<R>{{"kids", 3, std::nullopt}, {"racer", 18, "racer.exe"}}));
  // SQL has no backslash escapes, so the doubled backslashes of the C++ literal reach the table as
  // single ones.
  must(c->exec("UPDATE client_menu_apps SET windows_path = 'C:\\R\\racer.exe' WHERE id = 'racer'"));
  // Added without a rating, so it must not show up among the paths.
  app(*c, "unrated", "cat", 3);
  auto paths = q::rated_app_paths(*c);
  ASSERT_TRUE(paths) << paths.error();
  std::sort(paths->begin(), paths->end(), [](auto const& a, auto const& b) { return a.app_id < b.app_id; });
  using P = veradazud_types::types::age_restriction::RatedAppPaths;
  EXPECT_EQ(*paths, (std::vector<P>{{"kids", "x.exe", std::nullopt}, {"racer", "x.exe", "C:\\R\\racer.exe"}}));
}
