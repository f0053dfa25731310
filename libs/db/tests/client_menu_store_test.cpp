// Writing the client menu: categories and applications with their
// positions, partial updates and cascades; announcements and events with
// their forms; sign-ups and the staff's list of them.

#include "veradazud_db/client_menu/apps.hpp"
#include "veradazud_db/client_menu/categories.hpp"
#include "veradazud_db/client_menu/engagement.hpp"
#include "veradazud_db/client_menu/exe_learning.hpp"
#include "veradazud_db/client_menu/posts.hpp"
#include "veradazud_db/client_menu/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_types/json_codec.hpp"

namespace {

namespace q = veradazud_db::client_menu::queries;
namespace eng = veradazud_db::client_menu::engagement;
namespace xl = veradazud_db::client_menu::exe_learning;
namespace cm = veradazud_types::types::client_menu;
using money_test::TempDb;

void must(veradazud_types::Result<void, veradazud_db::DbError> r) { ASSERT_TRUE(r) << r.error().message; }
void must(veradazud_types::Result<void> r) { ASSERT_TRUE(r) << r.error(); }

// Builds inputs from JSON because an update has to tell an absent key from a null one, which is
// awkward to spell in C++. Text that does not decode fails the test and gives a default value;
// text that is not JSON at all throws from the parser.
template <class T>
T read(std::string_view json_text) {
  auto r = veradazud_types::json_codec::from_json<T>(nlohmann::json::parse(json_text));
  EXPECT_TRUE(r) << r.error();
  return r ? *r : T{};
}

// A temporary database with the menu tables emptied, plus shortcuts that fail the test on an error
// and then return a harmless value.
struct Store {
  TempDb t;
  // Has to stay below t: members are built in the order of declaration and destroyed in reverse,
  // so the connection opens after its database exists and closes before it goes.
  decltype(t.conn()) c = t.conn();
  // Emptied so that positions start at 0 and the counts cover only what the test adds.
  Store() { must(c->execute_batch("DELETE FROM client_menu_apps; DELETE FROM client_menu_categories;")); }

  std::string category(std::string const& name) {
    auto id = q::add_category(*c, cm::NewMenuCategory{name, "🎮"});
    EXPECT_TRUE(id) << id.error();
    return id ? *id : "";
  }
  std::string app(std::string const& cat, std::string const& name) {
    cm::NewMenuApp a;
    a.category_id = cat;
    a.name = name;
    a.exe_path = name + ".exe";
    a.icon = "i";
    auto id = q::add_app(*c, a);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : "";
  }
  // An id that is not stored fails the test and gives a default application, so the caller's
  // checks can still run.
  cm::MenuApp get(std::string const& id) {
    auto a = q::get_app_by_id(*c, id);
    EXPECT_TRUE(a && *a);
    return a && *a ? **a : cm::MenuApp{};
  }
  // -1 stands for a failed or empty query, so a broken statement cannot pass for a count of 0.
  std::int64_t count(std::string const& sql) {
    auto n = c->query_int64(sql);
    return n && *n ? **n : -1;
  }
};

}  // namespace

TEST(ClientMenuStore, CategoriesGoLastAndReorder) {
  Store s;
  auto const games = s.category("Games");
  auto const tools = s.category("Tools");
  auto cats = q::get_all_categories(*s.c);
  ASSERT_TRUE(cats) << cats.error();
  ASSERT_EQ(cats->size(), 2u);
  EXPECT_EQ((*cats)[0].id, games);
  EXPECT_EQ((*cats)[0].sort_order, 0);
  EXPECT_EQ((*cats)[0].icon, "🎮");
  EXPECT_EQ((*cats)[1].sort_order, 1);

  // Positions come from the index in the list: tools 0, "nobody" 1, games 2. The unknown id is
  // passed over without an error but leaves its gap.
  must(q::reorder_categories(*s.c, {tools, "nobody", games}));
  cats = q::get_all_categories(*s.c);
  ASSERT_TRUE(cats);
  EXPECT_EQ((*cats)[0].id, tools);
  EXPECT_EQ((*cats)[1].sort_order, 2);

  // An empty optional keeps the stored value, so the icon must still be there after the rename.
  must(q::update_category(*s.c, games, cm::UpdateMenuCategory{std::string("Spiele"), std::nullopt}));
  // Updating an unknown category succeeds and changes nothing.
  must(q::update_category(*s.c, "nobody", cm::UpdateMenuCategory{std::string("x"), std::string("y")}));
  cats = q::get_all_categories(*s.c);
  ASSERT_TRUE(cats);
  EXPECT_EQ((*cats)[1].name, "Spiele");
  EXPECT_EQ((*cats)[1].icon, "🎮");
}

// A new application goes last within its own category: "b" gets 0 in tools although games already
// holds one, and "c" then gets 1 in games.
TEST(ClientMenuStore, AppPositionsArePerCategory) {
  Store s;
  auto const games = s.category("Games");
  auto const tools = s.category("Tools");
  auto const g0 = s.app(games, "a");
  auto const t0 = s.app(tools, "b");
  auto const g1 = s.app(games, "c");
  EXPECT_EQ(s.get(g0).sort_order, 0);
  EXPECT_EQ(s.get(t0).sort_order, 0);
  EXPECT_EQ(s.get(g1).sort_order, 1);
  // The helper sets none of these fields, so they show the defaults of a new application.
  auto const a = s.get(g0);
  EXPECT_TRUE(a.visible);
  EXPECT_FALSE(a.pinned);
  EXPECT_EQ(a.store_platform, "none");
  EXPECT_EQ(a.app_kind, cm::MenuAppKind::App);

  // Reordering moves the listed applications into the category.
  must(q::reorder_apps(*s.c, tools, {g1, t0}));
  // g1 came from games with position 1 and now leads tools at 0, while t0 moves from 0 to 1. The
  // list decides both the category and the position.
  EXPECT_EQ(s.get(g1).category_id, tools);
  EXPECT_EQ(s.get(g1).sort_order, 0);
  EXPECT_EQ(s.get(t0).sort_order, 1);
}

// In an update an absent key keeps the stored value and null clears it. Blank text counts as null
// for the path but not for the icon asset.
TEST(ClientMenuStore, UpdateAppFieldByField) {
  Store s;
  auto const cat = s.category("Games");
  cm::NewMenuApp n = read<cm::NewMenuApp>(
      R"({"category_id":"","name":"Dota","exe_path":"d.exe","icon":"i","is_launcher":false,"icon_asset_id":"a.webp",
          "windows_path":"C:\\d.exe","game_genres":["moba"],"game_rating":4.5,"store_app_id":"570"})");
  // The category id is generated when the category is added, so it cannot be part of the JSON
  // above.
  n.category_id = cat;
  auto id = q::add_app(*s.c, n);
  ASSERT_TRUE(id) << id.error();

  struct Case {
    char const* what;
    char const* update;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*check)(cm::MenuApp const&);
  };
  // The cases update the same application one after another, so their order matters. The path that
  // "null clears" still finds is removed by the next case, and the genres kept by the first are
  // emptied by the last. The closing checks on position and visibility show that updates leave
  // alone what they do not name.
  Case const cases[] = {
      {"absent keeps", R"({"name":"Dota 2"})",
       [](cm::MenuApp const& a) {
         EXPECT_EQ(a.name, "Dota 2");
         EXPECT_EQ(a.icon_asset_id, std::optional<std::string>("a.webp"));
         EXPECT_EQ(a.game_genres, std::vector<std::string>{"moba"});
       }},
      {"null clears", R"({"icon_asset_id":null,"game_rating":null})",
       [](cm::MenuApp const& a) {
         EXPECT_FALSE(a.icon_asset_id);
         EXPECT_FALSE(a.game_rating);
         EXPECT_EQ(a.windows_path, std::optional<std::string>("C:\\d.exe"));
       }},
      {"blank path is null", R"({"windows_path":"   ","store_app_id":" 730 "})",
       [](cm::MenuApp const& a) {
         EXPECT_FALSE(a.windows_path);
         EXPECT_EQ(a.store_app_id, std::optional<std::string>("730"));
       }},
      {"empty asset is empty", R"({"icon_asset_id":""})",
       [](cm::MenuApp const& a) { EXPECT_EQ(a.icon_asset_id, std::optional<std::string>("")); }},
      {"plain fields", R"({"is_launcher":true,"app_kind":"game","hero_priority":-3,"game_genres":[]})",
       [](cm::MenuApp const& a) {
         EXPECT_TRUE(a.is_launcher);
         EXPECT_EQ(a.app_kind, cm::MenuAppKind::Game);
         EXPECT_EQ(a.hero_priority, -3);
         EXPECT_TRUE(a.game_genres.empty());
         EXPECT_EQ(a.sort_order, 0);
         EXPECT_TRUE(a.visible);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    must(q::update_app(*s.c, *id, read<cm::UpdateMenuApp>(c.update)));
    c.check(s.get(*id));
  }
  // As with categories, an unknown id is accepted and nothing happens.
  must(q::update_app(*s.c, "nobody", read<cm::UpdateMenuApp>(R"({"name":"x"})")));
}

TEST(ClientMenuStore, DeleteVisibilityPinAndCascade) {
  Store s;
  auto const cat = s.category("Games");
  auto const a = s.app(cat, "a");
  auto const b = s.app(cat, "b");

  // Deleting or hiding an unknown application is an error that names the id, whereas pinning one
  // is accepted silently.
  auto gone = q::delete_app(*s.c, "nobody");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "menu app not found: nobody");
  auto hide = q::toggle_app_visibility(*s.c, "nobody", 0);
  ASSERT_FALSE(hide);
  EXPECT_EQ(hide.error(), "menu app not found: nobody");
  must(q::toggle_app_pin(*s.c, "nobody", 1));

  must(q::toggle_app_pin(*s.c, a, 1));
  must(q::toggle_app_visibility(*s.c, a, 0));
  EXPECT_TRUE(s.get(a).pinned);
  EXPECT_FALSE(s.get(a).visible);
  // The menu skips the hidden application even though it is pinned, so only b is left.
  auto menu = q::get_full_menu(*s.c);
  ASSERT_TRUE(menu) << menu.error();
  ASSERT_EQ(menu->categories.size(), 1u);
  ASSERT_EQ(menu->categories[0].apps.size(), 1u);
  EXPECT_EQ(menu->categories[0].apps[0].id, b);

  must(q::delete_app(*s.c, b));
  EXPECT_FALSE(*q::get_app_by_id(*s.c, b));

  // A category takes its applications and their side rows with it.
  must(s.c->exec("INSERT INTO client_menu_app_age_ratings (app_id, min_age) VALUES (?1, 18)", a));
  must(xl::upsert_scan_link(*s.c, a, "C:/Games/A", xl::ExeSource::Guessed));
  must(xl::record_exe_candidate(*s.c, a, "C:/Games/A/a.exe", 60, "s1"));
  // Only the hidden application a is left in the category at this point, so the cascade has to
  // reach applications that the menu does not show.
  must(q::delete_category(*s.c, cat));
  // A table name cannot be bound as a parameter, so it is joined into the statement.
  for (auto const* table : {"client_menu_apps", "client_menu_app_age_ratings", "client_menu_scan_links",
                            "client_menu_exe_candidates", "client_menu_exe_sessions"})
    EXPECT_EQ(s.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

TEST(ClientMenuStore, AnnouncementsKeepTheirLinkUnlessCleared) {
  Store s;
  auto first = q::add_announcement(
      *s.c, read<cm::NewMenuAnnouncement>(
                R"({"name":"n1","title":"T","text":"x","link":"https://a","type":"event","category":"ad"})"));
  ASSERT_TRUE(first) << first.error();
  auto second = q::add_announcement(
      *s.c, read<cm::NewMenuAnnouncement>(R"({"name":"n2","title":"T","text":"x","type":"text","category":"game",
                                             "active":true})"));
  ASSERT_TRUE(second) << second.error();
  // The name "n1" is already in use. The constraint's own message is passed on, and the list below
  // still holds two announcements.
  auto twice = q::add_announcement(
      *s.c, read<cm::NewMenuAnnouncement>(R"({"name":"n1","title":"T","text":"x","type":"text","category":"game"})"));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("UNIQUE"), std::string::npos) << twice.error();

  auto all = q::get_all_announcements(*s.c);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].sort_order, 0);
  EXPECT_EQ((*all)[1].sort_order, 1);
  // The JSON had no "active" key, so a new announcement starts inactive and is missing from the
  // active list.
  EXPECT_FALSE((*all)[0].active);
  EXPECT_EQ((*all)[0].type, cm::AnnouncementType::Event);
  EXPECT_EQ((*all)[0].category, cm::AnnouncementCategory::Ad);
  auto active = q::get_active_announcements(*s.c);
  ASSERT_TRUE(active);
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ((*active)[0].id, *second);

  // Without a "link" key the stored link stays; the null in the following update removes it.
  must(q::update_announcement(*s.c, *first, read<cm::UpdateMenuAnnouncement>(R"({"title":"New"})")));
  all = q::get_all_announcements(*s.c);
  EXPECT_EQ((*all)[0].link, std::optional<std::string>("https://a"));
  EXPECT_EQ((*all)[0].title, "New");
  must(q::update_announcement(*s.c, *first, read<cm::UpdateMenuAnnouncement>(R"({"link":null})")));
  all = q::get_all_announcements(*s.c);
  EXPECT_FALSE((*all)[0].link);

  // Only the listed announcement is renumbered. It moves from 1 to 0 and the other keeps its 0, so
  // both end at the same position.
  must(q::reorder_announcements(*s.c, {*second}));
  all = q::get_all_announcements(*s.c);
  EXPECT_EQ((*all)[0].sort_order, 0);
  EXPECT_EQ((*all)[1].sort_order, 0);
  must(q::delete_announcement(*s.c, *first));
  EXPECT_EQ(q::get_all_announcements(*s.c)->size(), 1u);
}

TEST(ClientMenuStore, EventFormsAreNormalisedAndSignUpsListed) {
  Store s;
  // Three fields go in and one is kept: the first takes its id from the trimmed label, the second
  // sanitises to the same "phone_number", and the third has a blank label.
  auto ev = q::add_event(*s.c, read<cm::NewMenuEvent>(R"({"name":"cup","title":"The Cup","text":"x","active":true,
      "form_fields":[{"id":"","label":" Phone number ","required":false},{"id":"PHONE_NUMBER","label":"Second"},
                     {"id":"x","label":" "}]})"));
  ASSERT_TRUE(ev) << ev.error();
  auto events = q::get_all_events(*s.c);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].form_fields,
            (std::vector<cm::MenuEventField>{cm::MenuEventField{"phone_number", "Phone number", false}}));
  // The form is stored already normalised, so later readers find the cleaned ids and labels in the
  // column itself.
  auto stored = s.c->query_text("SELECT form_fields_json FROM client_menu_events WHERE id = ?1", *ev);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, R"([{"id":"phone_number","label":"Phone number","required":false}])");
  auto twice = q::add_event(*s.c, read<cm::NewMenuEvent>(R"({"name":"cup","title":"t","text":"x"})"));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("UNIQUE"), std::string::npos) << twice.error();

  // Replaces the whole form. "Phone Number" becomes the id "phone_number", now required, and the
  // sign-ups below are checked against this version.
  must(q::update_event(*s.c, *ev, read<cm::UpdateMenuEvent>(
                                      R"({"form_fields":[{"id":"Phone Number","label":"Phone","required":true},
                                                         {"id":"nick","label":"Nick"}]})")));

  struct SignUp {
    char const* what;
    char const* json;
    std::string error;
  };
  // "EV" stands for the generated event id. The second case puts a blank before it and must not
  // match, so event ids are not trimmed. In the third the value is blank after trimming, which
  // does not satisfy a required field.
  SignUp const refused[] = {
      {"unknown event", R"({"event_id":"nobody","fields":[]})", "menuEventNotFound"},
      {"blank around the id", R"({"event_id":" EV","fields":[]})", "menuEventNotFound"},
      {"required left blank", R"({"event_id":"EV","fields":[{"field_id":"phone_number","label":"","value":"  "}]})",
       "eventFieldRequired"},
  };
  // Replaces the first "EV" only, which is enough because each text names the event once. A text
  // without it, like the unknown event, passes through unchanged.
  auto with_id = [&](std::string text) {
    auto const at = text.find("EV");
    if (at != std::string::npos) text.replace(at, 2, *ev);
    return read<cm::NewMenuEventSubmission>(text);
  };
  for (auto const& r : refused) {
    auto out = eng::add_event_submission(*s.c, with_id(r.json));
    ASSERT_FALSE(out) << r.what;
    EXPECT_EQ(out.error(), r.error) << r.what;
  }
  // A refused sign-up must leave no row behind.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM client_menu_event_submissions"), 0);

  // Field ids are sanitised and values trimmed, so " Phone Number " with " 555 " is the phone
  // answer. A field the form does not have is dropped, and of the two "nick" answers the later
  // one, "b", wins.
  auto first = eng::add_event_submission(
      *s.c, with_id(R"({"event_id":"EV","fields":[{"field_id":" Phone Number ","label":"mine","value":" 555 "},
                      {"field_id":"other","label":"o","value":"dropped"},{"field_id":"nick","label":"","value":"a"},
                      {"field_id":"nick","label":"","value":"b"}],"full_name":" Ann ","email":"  "})"));
  ASSERT_TRUE(first) << first.error();
  // A fixed time makes the order certain: the list is newest first, so the row with 200 comes
  // before this one.
  must(s.c->exec("UPDATE client_menu_event_submissions SET created_at = 100 WHERE id = ?1", *first));
  // A row kept with no answered fields lists the person's columns instead.
  must(s.c->exec("INSERT INTO client_menu_event_submissions (id, event_id, fields_json, phone, created_at) "
                 "VALUES ('later', ?1, '[]', '123', 200)",
                 *ev));

  auto list = eng::get_event_submissions(*s.c);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "later");
  EXPECT_EQ((*list)[0].event_title, "The Cup");
  // The column name serves as both the id and the label of the listed field.
  EXPECT_EQ((*list)[0].fields,
            (std::vector<cm::MenuEventSubmissionField>{cm::MenuEventSubmissionField{"phone", "phone", "123"}}));
  auto const& one = (*list)[1];
  EXPECT_EQ(one.created_at, 100);
  // The labels come from the form, not from the sign-up: "mine" was sent and "Phone" is listed.
  EXPECT_EQ(one.fields, (std::vector<cm::MenuEventSubmissionField>{{"phone_number", "Phone", "555"},
                                                                   {"nick", "Nick", "b"}}));
  EXPECT_EQ(one.full_name, std::optional<std::string>("Ann"));
  // Sent as blanks only, which is stored as no email at all.
  EXPECT_FALSE(one.email);
  EXPECT_FALSE(one.phone);

  // Deleting the event takes its sign-ups.
  must(q::delete_event(*s.c, *ev));
  EXPECT_TRUE(eng::get_event_submissions(*s.c)->empty());
  // Counted in the table as well, because the list alone could come back empty if it merely left
  // out rows whose event is gone.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM client_menu_event_submissions"), 0);
}
