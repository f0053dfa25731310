// The forms through which the management UI adds and changes menu entries,
// categories, announcements and events; and which entries are Steam games.

#include "veradazud_types/types/client_menu/menu_forms.hpp"
#include "veradazud_types/types/client_menu/steam_games.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"

namespace jc = veradazud_types::json_codec;
namespace cm = veradazud_types::types::client_menu;
using nlohmann::json;

namespace {

template <class T>
veradazud_types::Result<T> read(std::string_view text) {
  return jc::from_json<T>(json::parse(text));
}

template <class T>
std::string error_of(std::string_view text) {
  auto r = read<T>(text);
  return r ? std::string("(read)") : r.error();
}

constexpr char MIN_APP[] = R"({"category_id":"c","name":"N","exe_path":"x.exe","icon":"i","is_launcher":false)";

std::string min_app_with(std::string_view extra) { return std::string(MIN_APP) + std::string(extra) + "}"; }

}  // namespace

TEST(MenuForms, NewMenuAppStartValues) {
  auto a = read<cm::NewMenuApp>(min_app_with(R"(,"id":"x","sort_order":3,"pinned":true,"visible":0,"Name":"y")"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "N");
  EXPECT_EQ(a->description, "");
  EXPECT_EQ(a->app_kind, cm::MenuAppKind::App);
  EXPECT_FALSE(a->hero_eligible);
  EXPECT_EQ(a->hero_priority, 0);
  EXPECT_EQ(a->store_platform, "none");
  EXPECT_TRUE(a->game_genres.empty());
  EXPECT_FALSE(a->icon_asset_id || a->store_app_id || a->windows_path || a->game_rating || a->game_release_year ||
               a->metadata_state);

  auto g = read<cm::NewMenuApp>(min_app_with(R"(,"game_rating":4,"app_kind":{"game":null},"game_genres":["rpg"])"));
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->game_rating, 4.0);
  EXPECT_EQ(g->app_kind, cm::MenuAppKind::Game);
  EXPECT_EQ(g->game_genres, std::vector<std::string>{"rpg"});
}

TEST(MenuForms, RefusedInput) {
  struct Case {
    char const* what;
    std::string text;
    char const* starts;
  };
  Case const cases[] = {
      {"no category", R"({"name":"N","exe_path":"x","icon":"i","is_launcher":true})", "missing field `category_id`"},
      {"null description", min_app_with(R"(,"description":null)"), "invalid type: null"},
      {"null genres", min_app_with(R"(,"game_genres":null)"), "invalid type: null"},
      {"null platform", min_app_with(R"(,"store_platform":null)"), "invalid type: null"},
      {"fraction priority", min_app_with(R"(,"hero_priority":2.5)"), "invalid type: floating point `2.5`"},
      {"wide year", min_app_with(R"(,"game_release_year":2147483648)"), "invalid value: integer `2147483648`"},
      {"genre not text", min_app_with(R"(,"game_genres":[1])"), "invalid type: integer `1`"},
      {"unknown kind", min_app_with(R"(,"app_kind":"Game")"), "unknown variant `Game`"},
      {"five elements", R"(["c","N","","x","i"])", "invalid length 5, expected struct NewMenuApp with 32 elements"},
      {"two elements", R"(["c","N"])", "invalid length 3, expected struct NewMenuApp with 32 elements"},
      {"text", R"("app")", "invalid type: string \"app\", expected struct NewMenuApp"},
  };
  for (auto const& c : cases) {
    auto const e = error_of<cm::NewMenuApp>(c.text);
    EXPECT_TRUE(e.starts_with(c.starts)) << c.what << ": " << e;
  }
  // A whole form of 32 valid elements and one more.
  json long_array = json::parse(R"(["c","N","","x","i",false,"app",null,null,null,null,null,null,false,0,"none",
      null,null,null,null,null,null,null,null,[],null,null,null,null,null,null,null])");
  ASSERT_EQ(long_array.size(), 32u);
  ASSERT_TRUE(jc::from_json<cm::NewMenuApp>(long_array));
  long_array.push_back(nullptr);
  auto const r = jc::from_json<cm::NewMenuApp>(long_array);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 33, expected fewer elements in array");

  EXPECT_EQ(error_of<cm::NewMenuCategory>(R"({"name":"Games"})"), "missing field `icon`");
  EXPECT_EQ(error_of<cm::NewMenuCategory>(R"(["Games"])"),
            "invalid length 1, expected struct NewMenuCategory with 2 elements");
  EXPECT_EQ(error_of<cm::UpdateMenuApp>("[null]"), "invalid length 1, expected struct UpdateMenuApp with 32 elements");
  EXPECT_EQ(error_of<cm::UpdateMenuApp>("true"), "invalid type: boolean `true`, expected struct UpdateMenuApp");
}

TEST(MenuForms, NewMenuAppArrayOfSixTakesTheRestAsAbsent) {
  auto a = read<cm::NewMenuApp>(R"(["c","N","d","x","i",true])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->is_launcher);
  EXPECT_EQ(a->app_kind, cm::MenuAppKind::App);
  EXPECT_EQ(a->store_platform, "none");
}

TEST(MenuForms, UpdateFormsHoldThreeStates) {
  auto const none = read<cm::UpdateMenuApp>("{}");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, cm::UpdateMenuApp{});
  EXPECT_FALSE(none->icon_asset_id.given());

  auto const u = read<cm::UpdateMenuApp>(
      R"({"icon_asset_id":null,"windows_path":"C:\\g.exe","name":null,"game_rating":null,"game_release_year":1999,
          "game_genres":[],"id":"skipped"})");
  ASSERT_TRUE(u) << u.error();
  EXPECT_TRUE(u->icon_asset_id.is_cleared());
  EXPECT_EQ(u->windows_path.value(), std::optional<std::string>("C:\\g.exe"));
  EXPECT_FALSE(u->windows_path.is_cleared());
  EXPECT_FALSE(u->name);  // a plain field reads null as unchanged
  EXPECT_TRUE(u->game_rating.is_cleared());
  EXPECT_EQ(u->game_release_year.value(), std::optional<std::int32_t>(1999));
  ASSERT_TRUE(u->game_genres);
  EXPECT_TRUE(u->game_genres->empty());
  EXPECT_FALSE(u->linux_path.given());

  auto const cat = read<cm::UpdateMenuCategory>(R"({"name":"Tools"})");
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->name, std::optional<std::string>("Tools"));
  EXPECT_FALSE(cat->icon);

  auto const ann = read<cm::UpdateMenuAnnouncement>(R"({"link":null,"impression_count":5})");
  ASSERT_TRUE(ann) << ann.error();
  EXPECT_TRUE(ann->link.is_cleared());
  EXPECT_FALSE(ann->name || ann->type || ann->active);
  auto const ann_empty = read<cm::UpdateMenuAnnouncement>("{}");
  ASSERT_TRUE(ann_empty);
  EXPECT_FALSE(ann_empty->link.given());

  auto const ev = read<cm::UpdateMenuEvent>(R"({"form_fields":[],"link":""})");
  ASSERT_TRUE(ev) << ev.error();
  ASSERT_TRUE(ev->form_fields);
  EXPECT_TRUE(ev->form_fields->empty());
  EXPECT_EQ(ev->link.value(), std::optional<std::string>(""));
  auto const ev_null = read<cm::UpdateMenuEvent>(R"({"form_fields":null})");
  ASSERT_TRUE(ev_null);
  EXPECT_FALSE(ev_null->form_fields);
  EXPECT_EQ(error_of<cm::UpdateMenuEvent>("[null,null,null]"),
            "invalid length 3, expected struct UpdateMenuEvent with 6 elements");
  EXPECT_EQ(error_of<cm::UpdateMenuAnnouncement>("[]"),
            "invalid length 0, expected struct UpdateMenuAnnouncement with 7 elements");
}

TEST(MenuForms, AnnouncementAndEventForms) {
  auto const a = read<cm::NewMenuAnnouncement>(
      R"({"name":"n","title":"t","text":"x","type":"event","category":"ad","sort_order":9})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->link);
  EXPECT_FALSE(a->active);
  EXPECT_EQ(a->type, cm::AnnouncementType::Event);
  EXPECT_EQ(a->category, cm::AnnouncementCategory::Ad);

  struct Case {
    char const* text;
    char const* error;
  };
  Case const announcements[] = {
      {R"({"name":"n","title":"t","text":"x","type":"event"})", "missing field `category`"},
      {R"({"name":"n","text":"x","category":"ad"})", "missing field `title`"},
      {R"({"name":"n","title":"t","text":"x","type":"news","category":"ad"})",
       "unknown variant `news`, expected one of `announcement`, `event`, `text`"},
      {R"(["n","t","x"])", "invalid length 4, expected struct NewMenuAnnouncement with 7 elements"},
  };
  for (auto const& c : announcements) EXPECT_EQ(error_of<cm::NewMenuAnnouncement>(c.text), c.error) << c.text;
  auto const six = read<cm::NewMenuAnnouncement>(R"(["n","t","x",null,"text","game"])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_FALSE(six->active);

  auto const e = read<cm::NewMenuEvent>(R"(["n","t","x"])");
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->link || e->active);
  EXPECT_TRUE(e->form_fields.empty());
  Case const events[] = {
      {R"(["n","t"])", "invalid length 2, expected struct NewMenuEvent with 6 elements"},
      {R"({"name":"n","title":"t","text":"x","form_fields":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","title":"t","text":"x","form_fields":[{"label":"L"}]})", "missing field `id`"},
  };
  for (auto const& c : events) EXPECT_EQ(error_of<cm::NewMenuEvent>(c.text), c.error) << c.text;
}

TEST(SteamGames, ExtractedNumbers) {
  struct Case {
    char const* text;
    std::optional<std::string> id;
  };
  Case const cases[] = {
      {"570", "570"},
      {"  https://store.steampowered.com/app/570/Dota_2/ ", "570"},
      {"steam://run?APPID=730&x=12", "730"},
      {"steam://rungameid/440", "440"},
      {"build 7 of game 1234", "1234"},
      {"v2x99", std::nullopt},
      {"app/5 then 42", "42"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"x", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(cm::extract_steam_app_id(c.text), c.id) << c.text;
}

TEST(SteamGames, Selection) {
  cm::MenuApp game;
  game.app_kind = cm::MenuAppKind::Game;
  game.store_platform = " Steam ";
  game.store_app_id = "https://store.steampowered.com/app/570/";
  struct Case {
    char const* what;
    cm::MenuAppKind kind;
    char const* platform;
    std::optional<std::string> store_app_id;
    std::optional<std::int64_t> number;
  };
  Case const cases[] = {
      {"steam game", cm::MenuAppKind::Game, " Steam ", game.store_app_id, 570},
      {"an app", cm::MenuAppKind::App, " Steam ", game.store_app_id, std::nullopt},
      {"no store", cm::MenuAppKind::Game, "none", game.store_app_id, std::nullopt},
      {"no store id", cm::MenuAppKind::Game, "steam", std::nullopt, std::nullopt},
      {"beyond 64 bits", cm::MenuAppKind::Game, "steam", std::string(23, '9'), std::nullopt},
  };
  for (auto const& c : cases) {
    cm::MenuApp a = game;
    a.app_kind = c.kind;
    a.store_platform = c.platform;
    a.store_app_id = c.store_app_id;
    auto const picked = cm::select_steam_game(a);
    ASSERT_EQ(picked.has_value(), c.number.has_value()) << c.what;
    if (picked) {
      EXPECT_EQ(picked->second, *c.number) << c.what;
      EXPECT_EQ(picked->first, a) << c.what;
    }
  }
}
