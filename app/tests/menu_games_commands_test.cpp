// Games from the cloud catalogue through the dispatcher: the catalogue's
// reads (no signed-in cashier needed), a game added to the client menu with
// its Steam links, art and minimum age, and its metadata refreshed, against
// a loopback double that plays the catalogue and the image host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "games_cafe.hpp"
#include "http_double.hpp"
#include "image_fixtures.hpp"
#include "veradazud_games/game_catalog.hpp"

using namespace games_cafe;

namespace {

namespace fx = image_fixtures;
namespace gc = veradazud_games::game_catalog;
using menu_doubles::HttpDouble;
using menu_doubles::Reply;

// The catalogue and the image host on one loopback double; the detail it
// answers for a game can be changed between calls.
struct Cloud {
  std::mutex m;
  std::map<std::string, std::string> details;
  fx::Bytes cover = fx::png(40, 60, {10, 200, 10});
  HttpDouble web{[this](std::string const& target) { return answer(target); }};

  Cloud() { ::setenv(gc::GAMES_API_URL_ENV, (web.origin() + "//").c_str(), 1); }
  ~Cloud() { ::unsetenv(gc::GAMES_API_URL_ENV); }

  void detail(std::string const& id, Json body) {
    std::lock_guard lk(m);
    details[id] = body.dump();
  }
  std::string img(std::string const& path) const { return web.url(path); }

  Reply answer(std::string const& target) {
    Reply r;
    if (target == "/img/cover.png") {
      r.headers = {{"Content-Type", "image/png"}};
      r.body.assign(cover.begin(), cover.end());
      return r;
    }
    if (target.starts_with("/v1/games/search")) {
      r.body = R"({"games":[{"id":"7","name":"Zelda"}]})";
      return r;
    }
    if (target.starts_with("/v1/games/") && target.find("/art") != std::string::npos) {
      r.body = R"({"posters":[{"url":"u"}]})";
      return r;
    }
    auto const path = target.substr(0, target.find('?'));
    std::lock_guard lk(m);
    for (auto const& [id, body] : details)
      if (path == "/v1/games/" + id) {
        r.body = body;
        return r;
      }
    r.status = 404;
    r.body = "no such thing";
    return r;
  }
};

}  // namespace

TEST(MenuGameCommands, CatalogueReadsNeedNoCashierAndRefuseBadIdsWithoutARequest) {
  GamesCafe cafe;
  Cloud cloud;
  cafe.sign_in(std::nullopt);
  auto const found = cafe.ok_call("search_cloud_games", {{"query", " zelda "}, {"lang", "en"}});
  EXPECT_EQ(found, Json::parse(R"([{"id":"7","name":"Zelda","release_year":null,"genres":[],"rating":null,)"
                               R"("cover_url":null,"promoted":false}])"));
  EXPECT_EQ(cloud.web.count("/v1/games/search?q=zelda&lang=en&limit=30"), 1u);
  auto const art = cafe.ok_call("get_cloud_game_art", {{"cloudGameId", " 0042 "}});
  EXPECT_EQ(art, Json::parse(R"({"posters":[{"url":"u","thumb":null}],"heroes":[]})"));
  EXPECT_EQ(cloud.web.count("/v1/games/42/art"), 1u);
  auto const asked = cloud.web.requests().size();
  for (auto const* bad : {"abc", "", "-1"})
    EXPECT_EQ(cafe.error_of("get_cloud_game_art", {{"cloudGameId", bad}}), "games_api_invalid_response") << bad;
  EXPECT_EQ(cafe.ok_call("get_cloud_game_art_counts", {{"ids", Json::array()}}), Json::object());
  EXPECT_EQ(cloud.web.requests().size(), asked);
  EXPECT_EQ(cafe.error_of("get_popular_cloud_games", {{"lang", "en"}}), "games_api_error");
  EXPECT_EQ(cloud.web.count("/v1/games/popular?lang=en&limit=50&offset=0"), 1u);
}

TEST(MenuGameCommands, AGameFromTheCloudComesWithItsSteamLinksArtAndAge) {
  GamesCafe cafe;
  Cloud cloud;
  auto st = cafe.station("02:8f:00:00:00:01", "5.2.0");
  ASSERT_TRUE(st);
  auto const cat = cafe.category("Games");
  cloud.detail("570", {{"id", "570"},
                       {"name", "Dota 2"},
                       {"genres", Json::array({"moba"})},
                       {"rating", 4.5},
                       {"release_year", 2013},
                       {"description", "Ancients"},
                       {"steam_appid", 570},
                       {"min_age", 16},
                       {"cover_url", cloud.img("/img/cover.png")},
                       {"poster_url", cloud.img("/img/poster.png")}});
  auto const menus = GamesCafe::got<cs::command::ClientMenu>(*st).size();
  auto const id = cafe.ok_call("add_game_from_cloud", {{"cloudGameId", "570"}, {"categoryId", cat}, {"lang", "en"}});
  ASSERT_TRUE(id.is_string()) << id.dump();
  EXPECT_EQ(cloud.web.count("/v1/games/570?lang=en&refresh=0"), 1u);
  Json app;
  for (auto const& a : cafe.ok_call("get_menu_apps", Json::object()))
    if (a["id"] == id) app = a;
  ASSERT_TRUE(app.is_object());
  EXPECT_EQ(app["name"], "Dota 2");
  EXPECT_EQ(app["app_kind"], "game");
  EXPECT_EQ(app["store_platform"], "steam");
  EXPECT_EQ(app["store_app_id"], "570");
  EXPECT_EQ(app["launch_uri"], "steam://run/570");
  EXPECT_TRUE(app["store_url"].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(app["store_url"].get<std::string>().ends_with("/app/570/"));
  EXPECT_EQ(app["cloud_game_id"], "570");
  EXPECT_EQ(app["game_genres"], Json::parse(R"(["moba"])"));
  EXPECT_TRUE(app["cover_asset_id"].is_string());
  EXPECT_TRUE(app["poster_asset_id"].is_null());
  EXPECT_EQ(app["metadata_state"], "failed");
  EXPECT_EQ(cafe.count("SELECT min_age FROM client_menu_app_age_ratings WHERE app_id = ?1", id.get<std::string>()),
            16);
  ASSERT_TRUE(eventually([&] { return GamesCafe::got<cs::command::ClientMenu>(*st).size() == menus + 1; }));

  // The same game again: refused, nothing changed, nothing pushed.
  auto const apps = cafe.count("SELECT COUNT(*) FROM client_menu_apps");
  EXPECT_EQ(cafe.error_of("add_game_from_cloud", {{"cloudGameId", "570"}, {"categoryId", cat}, {"lang", "en"}}),
            "game_already_exists");
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_apps"), apps);

  // Put off: no push. Without pictures or a Steam id the game is ready as it is.
  cloud.detail("9", {{"id", "9"}, {"name", "Indie"}, {"steam_appid", 0}});
  auto const indie = cafe.ok_call("add_game_from_cloud",
                                  {{"cloudGameId", "9"}, {"categoryId", cat}, {"lang", "en"}, {"deferPush", true}});
  ASSERT_TRUE(indie.is_string());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(GamesCafe::got<cs::command::ClientMenu>(*st).size(), menus + 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_apps WHERE id = ?1 AND store_platform = 'none' AND "
                       "metadata_state = 'ready' AND store_url IS NULL",
                       indie.get<std::string>()),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_app_age_ratings WHERE app_id = ?1", indie.get<std::string>()),
            0);
  // A catalogue error fails the import before anything is written.
  EXPECT_EQ(cafe.error_of("add_game_from_cloud", {{"cloudGameId", "404"}, {"categoryId", cat}, {"lang", "en"}}),
            "games_api_error");
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_apps"), apps + 1);
}

TEST(MenuGameCommands, RefreshKeepsTheNameAndAHandSetRating) {
  GamesCafe cafe;
  Cloud cloud;
  auto const cat = cafe.category("Games");
  cloud.detail("570", {{"id", "570"}, {"name", "Dota 2"}, {"steam_appid", 570}, {"min_age", 16}});
  auto const id = cafe.ok_call("add_game_from_cloud", {{"cloudGameId", "570"}, {"categoryId", cat}, {"lang", "en"}})
                      .get<std::string>();
  ASSERT_EQ(cafe.ok_call("set_menu_app_age_rating", {{"appId", id}, {"minAge", 18}}), Json());

  cloud.detail("570", {{"id", "570"},
                       {"name", "Dota Two"},
                       {"genres", Json::array({"moba", "strategy"})},
                       {"release_year", 2013},
                       {"steam_appid", 999},
                       {"min_age", 12},
                       {"cover_url", cloud.img("/img/cover.png")}});
  EXPECT_EQ(cafe.ok_call("refresh_game_metadata", {{"appId", id}, {"lang", "de"}, {"cloudGameId", "   "}}), Json());
  EXPECT_EQ(cloud.web.count("/v1/games/570?lang=de&refresh=1"), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_apps WHERE id = ?1 AND name = 'Dota 2' AND "
                       "store_app_id = '570' AND game_release_year = 2013 AND metadata_state = 'ready' AND "
                       "cover_asset_id IS NOT NULL AND game_description IS NULL AND cloud_game_id = '570'",
                       id),
            1);
  EXPECT_EQ(cafe.count("SELECT min_age FROM client_menu_app_age_ratings WHERE app_id = ?1", id), 18);

  struct Case {
    Json args;
    char const* error;
  };
  auto const plain = cafe.app(cat, "Notepad", "notepad.exe");
  Case const cases[] = {
      {{{"appId", "nope"}, {"lang", "en"}}, "menuAppNotFound"},
      {{{"appId", plain}, {"lang", "en"}, {"cloudGameId", " "}}, "game_not_cloud_linked"},
      {{{"appId", plain}, {"lang", "en"}, {"cloudGameId", "-1"}}, "games_api_error"},
  };
  for (auto const& c : cases) EXPECT_EQ(cafe.error_of("refresh_game_metadata", c.args), c.error) << c.args.dump();
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_menu_apps WHERE id = ?1 AND cloud_game_id IS NULL AND "
                       "metadata_state IS NULL",
                       plain),
            1);
}
