// The client menu's commands through the dispatcher, against simulated
// stations on loopback and a real database file: the catalogue, the forms
// it is edited with, announcements, events and their sign-ups.

#include <gtest/gtest.h>

#include <set>

#include "veradazud_types/types/client_menu/client_menu_data.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/network/wire.hpp"
#include "menu_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace cm = veradazud_types::types::client_menu;
namespace cmd = cs::command;
namespace jc = veradazud_types::json_codec;
namespace wire = veradazud_types::network::wire;

using menu_cafe::MenuCafe;

TEST(MenuCommands, EveryRowIsRegistered) {
  std::set<std::string_view> names;
  for (auto const& row : VeradAzud::dispatch::all_commands()) names.insert(row.name);
  for (auto const* n :
       {"get_menu_categories", "add_menu_category", "update_menu_category", "delete_menu_category",
        "reorder_menu_categories", "get_menu_apps", "add_menu_app", "update_menu_app", "delete_menu_app",
        "reorder_menu_apps", "toggle_menu_app_pin", "toggle_menu_app_visibility", "get_full_client_menu",
        "push_client_menu", "get_menu_announcements", "add_menu_announcement", "update_menu_announcement",
        "delete_menu_announcement", "reorder_menu_announcements", "get_menu_events", "add_menu_event",
        "update_menu_event", "delete_menu_event", "reorder_menu_events", "get_menu_event_submissions",
        "register_client_menu_asset", "register_client_menu_asset_from_url", "register_client_background_asset",
        "get_background_assets_dir_path", "get_idle_screen_items", "add_idle_screen_item", "update_idle_screen_item",
        "delete_idle_screen_item", "reorder_idle_screen_items", "get_idle_item_thumbnail", "resolve_website_preview",
        "enqueue_link_favicon_sync", "get_client_menu_asset_preview_path", "resolve_age_block_exe"})
    EXPECT_TRUE(names.contains(n)) << n;
}

TEST(MenuCommands, CatalogueChangesReachTheStation) {
  MenuCafe cafe;
  ASSERT_TRUE(cafe.st);
  auto const before = cafe.menus();
  auto const games = cafe.category("Games");
  EXPECT_EQ(cafe.menus(), before + 1);
  auto const tools = cafe.category("Tools");
  EXPECT_EQ(cafe.menus(), before + 2);
  auto const cats = cafe.ok_call("get_menu_categories", Json::object());
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0]["id"], games);
  EXPECT_EQ(cats[0]["sort_order"], 0);
  EXPECT_EQ(cats[0]["icon"], "🎮");
  EXPECT_EQ(cats[1]["id"], tools);
  EXPECT_EQ(cats[1]["sort_order"], 1);

  auto const shown = cafe.app(games, "dota");
  auto const hidden = cafe.app(games, "secret");
  EXPECT_EQ(cafe.ok_call("toggle_menu_app_visibility", {{"id", hidden}, {"visible", false}}), Json());
  EXPECT_EQ(cafe.ok_call("toggle_menu_app_pin", {{"id", shown}, {"pinned", true}}), Json());
  EXPECT_EQ(cafe.menus(), before + 6);

  // The look that only stations get stays at its placeholders here.
  {
    auto s = vs::global_settings()->snapshot();
    s.client_settings.enable_ordering = true;
    s.client_settings.persistent_qr_enabled = true;
    s.client_settings.online_announcement = " \t ";
    vs::global_settings()->replace(std::move(s));
  }
  auto const full = cafe.ok_call("get_full_client_menu", Json::object());
  EXPECT_EQ(full["enable_ordering"], false);
  EXPECT_EQ(full["persistent_qr"], jc::to_json(cm::PersistentQrConfig{}));
  EXPECT_TRUE(full["announcement"].is_null());
  ASSERT_EQ(full["categories"].size(), 2u);
  auto const& apps = full["categories"][0]["apps"];
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["id"], shown);
  EXPECT_EQ(apps[0]["pinned"], true);
  EXPECT_EQ(cafe.menu_app(hidden)["visible"], false);

  // A station asking for its menu gets the same catalogue.
  auto asked = cafe.h.run(cafe.st->request(srv::Command{cmd::GetClientMenu{}}));
  ASSERT_TRUE(asked && srv::response_ok(*asked));
  auto own = wire::decode_wire<cm::ClientMenuData>(*asked->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(own);
  EXPECT_EQ(jc::to_json(own->value.categories), full["categories"]);
  EXPECT_TRUE(own->value.enable_ordering);

  // Unknown ids: the store's error and no push, or nothing changed and a push.
  auto const pushed = cafe.menus();
  EXPECT_EQ(cafe.error_of("delete_menu_app", {{"id", "nobody"}}), "menu app not found: nobody");
  EXPECT_EQ(cafe.error_of("toggle_menu_app_visibility", {{"id", "nobody"}, {"visible", true}}),
            "menu app not found: nobody");
  EXPECT_EQ(cafe.menus(), pushed);
  EXPECT_EQ(cafe.ok_call("update_menu_category", {{"id", "nobody"}, {"cat", {{"name", "x"}}}}), Json());
  EXPECT_EQ(cafe.ok_call("reorder_menu_apps", {{"categoryId", tools}, {"ids", Json::array()}}), Json());
  EXPECT_EQ(cafe.menus(), pushed + 2);

  // A category takes its applications and their side rows.
  {
    auto c = cafe.h.app->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO client_menu_scan_links (app_id, folder_path) VALUES (?1, 'C:/Games/Dota')", shown));
  }
  EXPECT_EQ(cafe.ok_call("delete_menu_category", {{"id", games}}), Json());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_apps"), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_scan_links"), 0);
  EXPECT_EQ(cafe.ok_call("get_full_client_menu", Json::object())["categories"].size(), 1u);

  EXPECT_EQ(cafe.ok_call("push_client_menu", Json::object()), Json());
  EXPECT_EQ(cafe.menus(), pushed + 4);
}

TEST(MenuCommands, AccessIsForAdministratorsButTheWholeMenuForAnyone) {
  MenuCafe cafe;
  ASSERT_TRUE(cafe.st);
  struct Case {
    char const* name;
    Json args;
  };
  Case const cases[] = {
      {"get_menu_categories", Json::object()},
      {"add_menu_category", {{"cat", {{"name", "G"}, {"icon", "g"}}}}},
      {"delete_menu_app", {{"id", "x"}}},
      {"push_client_menu", Json::object()},
      {"get_menu_events", Json::object()},
      {"add_menu_announcement",
       {{"ann", {{"name", "n"}, {"title", "t"}, {"text", "x"}, {"type", "text"}, {"category", "ad"}}}}},
      {"get_menu_event_submissions", Json::object()},
  };
  auto const clerk = cafe.add_cashier("clerk", rt::Default{});
  for (auto const& [who, error] : {std::pair{std::optional<std::string>{}, "cashierRequired"},
                                   std::pair{std::optional<std::string>{clerk}, "adminRequired"}}) {
    cafe.sign_in(who);
    for (auto const& c : cases) EXPECT_EQ(cafe.error_of(c.name, c.args), error) << c.name;
    EXPECT_TRUE(cafe.ok_call("get_full_client_menu", Json::object()).contains("categories"));
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_categories"), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_announcements"), 0);
  // A missing argument is reported before anyone's rights are looked at.
  EXPECT_EQ(cafe.error_of("add_menu_category", Json::object()),
            "invalid args `cat` for command `add_menu_category`: command add_menu_category missing required key cat");
}

TEST(MenuCommands, ApplicationFormsAndTheExecutableLock) {
  MenuCafe cafe;
  ASSERT_TRUE(cafe.st);
  auto const games = cafe.category("Games");
  // Keys that are not part of the form, such as a record's own id sent back,
  // are passed over.
  auto const added = cafe.ok_call("add_menu_app", {{"app",
                                                 {{"category_id", games},
                                                  {"name", "Dota"},
                                                  {"exe_path", "dota.exe"},
                                                  {"icon", "i"},
                                                  {"is_launcher", false},
                                                  {"id", "mine"},
                                                  {"sort_order", 9},
                                                  {"icon_asset_id", "a.webp"}}}});
  ASSERT_TRUE(added.is_string());
  auto const id = added.get<std::string>();
  EXPECT_NE(id, "mine");
  EXPECT_EQ(cafe.menu_app(id)["sort_order"], 0);
  EXPECT_TRUE(cafe.error_of("add_menu_app", {{"app", {{"name", "x"}}}})
                  .starts_with("invalid args `app` for command `add_menu_app`: missing field `category_id`"));
  EXPECT_TRUE(cafe.error_of("add_menu_app", {{"app", {{"category_id", games}, {"name", "x"}, {"exe_path", "x"},
                                                       {"icon", "i"}, {"is_launcher", false}, {"description", nullptr}}}})
                  .starts_with("invalid args `app` for command `add_menu_app`: invalid type: null"));

  {
    auto c = cafe.h.app->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO client_menu_scan_links (app_id, folder_path) VALUES (?1, 'C:/Games/Dota')", id));
  }
  struct Case {
    char const* what;
    Json update;
    bool has_icon;
    char const* source;
  };
  Case const cases[] = {
      {"only a name", {{"name", "Dota 2"}}, true, "guessed"},
      {"icon absent keeps it", {{"description", "moba"}}, true, "guessed"},
      {"icon null clears it", {{"icon_asset_id", nullptr}}, false, "guessed"},
      {"windows path null locks", {{"windows_path", nullptr}}, false, "locked"},
  };
  auto const pushed = cafe.menus();
  for (auto const& c : cases) {
    EXPECT_EQ(cafe.ok_call("update_menu_app", {{"id", id}, {"app", c.update}}), Json()) << c.what;
    auto const a = cafe.menu_app(id);
    EXPECT_EQ(!a["icon_asset_id"].is_null(), c.has_icon) << c.what;
    EXPECT_EQ(cafe.exe_source(id), std::optional<std::string>(c.source)) << c.what;
  }
  EXPECT_EQ(cafe.menu_app(id)["name"], "Dota 2");
  EXPECT_EQ(cafe.menu_app(id)["description"], "moba");
  // Each update still reaches the station, after its answer.
  EXPECT_TRUE(eventually([&] { return cafe.menus() == pushed + 4; }));
}

TEST(MenuCommands, AnApplicationUpdateAnswersBeforeItsPush) {
  // The station takes a while to take each command, one after the other.
  MenuCafe cafe(std::chrono::milliseconds(1500));
  ASSERT_TRUE(cafe.st);
  auto const games = cafe.category("Games");
  auto const id = cafe.app(games, "dota");
  auto const settled = [&] { return cafe.st->requests_answered() == cafe.st->received().size(); };
  ASSERT_TRUE(eventually(settled));
  auto const answered = cafe.st->requests_answered();
  auto const menus = cafe.menus();
  EXPECT_EQ(cafe.ok_call("update_menu_app", {{"id", id}, {"app", {{"name", "Dota 2"}}}}), Json());
  // Answered while the station still holds the pushed menu.
  EXPECT_EQ(cafe.st->requests_answered(), answered);
  EXPECT_TRUE(eventually([&] { return cafe.menus() == menus + 1 && settled(); }));
  EXPECT_EQ(cafe.menu_app(id)["name"], "Dota 2");
}

TEST(MenuCommands, AnnouncementsEventsAndSignUps) {
  MenuCafe cafe;
  ASSERT_TRUE(cafe.st);
  auto const before = cafe.menus();
  auto const ann = cafe.ok_call(
      "add_menu_announcement",
      {{"ann", {{"name", "n"}, {"title", "t"}, {"text", "x"}, {"link", "https://a"}, {"type", "event"},
                {"category", "ad"}}}});
  ASSERT_TRUE(ann.is_string());
  EXPECT_TRUE(cafe.error_of("add_menu_announcement",
                            {{"ann", {{"name", "m"}, {"title", "t"}, {"text", "x"}, {"type", "news"},
                                      {"category", "ad"}}}})
                  .starts_with("invalid args `ann` for command `add_menu_announcement`: unknown variant `news`"));
  auto listed = cafe.ok_call("get_menu_announcements", Json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["active"], false);
  EXPECT_TRUE(cafe.ok_call("get_full_client_menu", Json::object())["announcements"].empty());
  EXPECT_EQ(cafe.ok_call("update_menu_announcement", {{"id", ann}, {"ann", {{"active", true}}}}), Json());
  EXPECT_EQ(cafe.ok_call("get_menu_announcements", Json::object())[0]["link"], "https://a");
  EXPECT_EQ(cafe.ok_call("update_menu_announcement", {{"id", ann}, {"ann", {{"link", nullptr}}}}), Json());
  EXPECT_TRUE(cafe.ok_call("get_menu_announcements", Json::object())[0]["link"].is_null());
  EXPECT_EQ(cafe.ok_call("get_full_client_menu", Json::object())["announcements"].size(), 1u);
  EXPECT_EQ(cafe.menus(), before + 3);

  auto const ev = cafe.ok_call(
      "add_menu_event",
      {{"event",
        {{"name", "cup"},
         {"title", "The Cup"},
         {"text", "x"},
         {"active", true},
         {"form_fields",
          {{{"id", ""}, {"label", " Phone number "}, {"required", true}},
           {{"id", "PHONE_NUMBER"}, {"label", "Second"}},
           {{"id", "x"}, {"label", " "}}}}}}});
  ASSERT_TRUE(ev.is_string());
  auto const events = cafe.ok_call("get_menu_events", Json::object());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["form_fields"], Json::parse(R"([{"id":"phone_number","label":"Phone number","required":true}])"));
  auto const pushed = cafe.menus();
  EXPECT_NE(cafe.error_of("add_menu_event", {{"event", {{"name", "cup"}, {"title", "t"}, {"text", "x"}}}})
                .find("UNIQUE"),
            std::string::npos);
  EXPECT_EQ(cafe.menus(), pushed);

  // Sign-ups from the station, listed newest first with the event's title.
  auto sign_up = [&](std::string const& phone) {
    cm::NewMenuEventSubmission s;
    s.event_id = ev.get<std::string>();
    s.fields.push_back(cm::MenuEventSubmissionField{"Phone Number", "whatever", phone});
    return cafe.h.run(cafe.st->request(srv::Command{cmd::SubmitMenuEventParticipation{s}}));
  };
  auto first = sign_up("555");
  ASSERT_TRUE(first && srv::response_ok(*first)) << (first ? srv::response_message(*first) : first.error());
  {
    auto c = cafe.h.app->db->get_conn();
    EXPECT_TRUE(c->execute("UPDATE client_menu_event_submissions SET created_at = 100"));
  }
  auto second = sign_up("777");
  ASSERT_TRUE(second && srv::response_ok(*second));
  auto refused = sign_up("  ");
  ASSERT_TRUE(refused);
  EXPECT_EQ(srv::response_code(*refused), 400u);
  EXPECT_EQ(srv::response_message(*refused), "eventFieldRequired");

  auto const subs = cafe.ok_call("get_menu_event_submissions", Json::object());
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]["event_title"], "The Cup");
  EXPECT_EQ(subs[0]["fields"], Json::parse(R"([{"field_id":"phone_number","label":"Phone number","value":"777"}])"));
  EXPECT_EQ(subs[1]["fields"][0]["value"], "555");
  EXPECT_EQ(subs[1]["created_at"], 100);

  EXPECT_EQ(cafe.ok_call("delete_menu_event", {{"id", ev}}), Json());
  EXPECT_TRUE(cafe.ok_call("get_menu_event_submissions", Json::object()).empty());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_event_submissions"), 0);
}
