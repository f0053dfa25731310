// The cloud games catalogue against a loopback double: the requests sent
// (paths, query keys and their encoding, the base address's trailing
// slashes), ids refused before any request, and how answers are read.

#include "veradazud_games/game_catalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "http_double.hpp"
#include "veradazud_types/json_codec.hpp"

namespace {

namespace gc = veradazud_games::game_catalog;
using menu_doubles::HttpDouble;
using menu_doubles::Reply;

// The catalogue at the double while the value lives, with the base given
// ending in two slashes.
struct Catalogue {
  HttpDouble web;
  explicit Catalogue(HttpDouble::Handler h) : web(std::move(h)) {
    ::setenv(gc::GAMES_API_URL_ENV, (web.origin() + "//").c_str(), 1);
  }
  ~Catalogue() { ::unsetenv(gc::GAMES_API_URL_ENV); }
  // The request targets received, in order.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (auto const& r : web.requests()) {
      auto const sp1 = r.find(' ');
      out.push_back(r.substr(sp1 + 1, r.find(' ', sp1 + 1) - sp1 - 1));
    }
    return out;
  }
};

Reply json(std::string body) {
  Reply r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

TEST(GameCatalog, RequestsCarryTheirQueryKeysInOrder) {
  Catalogue cat([](std::string const&) { return json(R"({"games":[],"genres":[]})"); });
  ASSERT_TRUE(gc::search_games(" zelda ", std::nullopt, "en"));
  ASSERT_TRUE(gc::search_games("mario kart", "", "pt-BR"));
  ASSERT_TRUE(gc::popular_games("en", 0));
  ASSERT_TRUE(gc::browse_games("rpg&co", "en", 100));
  ASSERT_TRUE(gc::game_suggestions("trending", "BR", "pt", 50));
  ASSERT_TRUE(gc::game_genres("de"));
  std::vector<std::string> const want = {
      "/v1/games/search?q=zelda&lang=en&limit=30",
      "/v1/games/search?q=mario+kart&lang=pt-BR&limit=30&genre=",
      "/v1/games/popular?lang=en&limit=50&offset=0",
      "/v1/games/browse?genre=rpg%26co&lang=en&limit=50&offset=100",
      "/v1/games/suggestions?kind=trending&cc=BR&lang=pt&limit=50&offset=50",
      "/v1/games/genres?lang=de",
  };
  EXPECT_EQ(cat.targets(), want);
}

TEST(GameCatalog, ArtIdsAreNumbersOrNothingIsSent) {
  Catalogue cat([](std::string const&) { return json("{}"); });
  auto art = gc::game_art(" 0042 ");
  ASSERT_TRUE(art) << art.error();
  EXPECT_TRUE(art->posters.empty());
  EXPECT_TRUE(art->heroes.empty());
  ASSERT_TRUE(gc::game_art("+7"));
  for (char const* bad : {"abc", "", "-1", "4 2", "18446744073709551616"}) {
    auto r = gc::game_art(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), gc::GAMES_API_INVALID_RESPONSE);
  }
  EXPECT_EQ(cat.targets(), (std::vector<std::string>{"/v1/games/42/art", "/v1/games/7/art"}));
}

TEST(GameCatalog, ArtCountsSendTheFirstFiftyDigitIds) {
  Catalogue cat([](std::string const&) { return json(R"({"counts":{"12":{"posters":3,"heroes":1}}})"); });
  auto some = gc::game_art_counts({"12", " 7 ", "x1", "", "\xD9\xA1"});
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(some->at("12"), (gc::CloudArtCounts{3, 1}));
  std::vector<std::string> sixty;
  std::string first_fifty;
  for (int i = 1; i <= 60; ++i) {
    sixty.push_back(std::to_string(i));
    if (i <= 50) first_fifty += (i > 1 ? "%2C" : "") + std::to_string(i);
  }
  ASSERT_TRUE(gc::game_art_counts(sixty));
  // Nothing qualifying: an empty answer, no request.
  auto none = gc::game_art_counts({"a", " "});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(gc::game_art_counts({}));
  EXPECT_EQ(cat.targets(), (std::vector<std::string>{"/v1/games/art-counts?ids=12%2C7",
                                                     "/v1/games/art-counts?ids=" + first_fifty}));
}

TEST(GameCatalog, AnswersAreReadWholeOrRefused) {
  std::string body;
  int status = 200;
  Catalogue cat([&](std::string const&) {
    Reply r = json(body);
    r.status = status;
    return r;
  });
  struct Case {
    char const* body;
    int status;
    char const* error;  // nullptr: read
  };
  Case const cases[] = {
      {R"({"games":[{"id":"1","name":"A"}]})", 200, nullptr},
      {R"({"games":[{"id":"1","name":"A","extra":{"x":[1]}}],"more":true})", 200, nullptr},
      {R"({"games":[{"id":"1"}]})", 200, gc::GAMES_API_INVALID_RESPONSE},
      {R"({})", 200, gc::GAMES_API_INVALID_RESPONSE},
      {R"({"games":[{"id":1,"name":"A"}]})", 200, gc::GAMES_API_INVALID_RESPONSE},
      {R"({"games":[{"id":"1","name":"A","name":"B"}]})", 200, gc::GAMES_API_INVALID_RESPONSE},
      {R"({"games":[{"id":"1","name":"A","genres":"rpg"}]})", 200, gc::GAMES_API_INVALID_RESPONSE},
      {"<html>oops</html>", 200, gc::GAMES_API_INVALID_RESPONSE},
      {R"({"games":[]})", 404, gc::GAMES_API_ERROR},
      {R"({"games":[]})", 503, gc::GAMES_API_ERROR},
  };
  for (auto const& c : cases) {
    body = c.body;
    status = c.status;
    auto r = gc::popular_games("en", 0);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      ASSERT_EQ(r->size(), 1u);
      auto const& g = r->front();
      EXPECT_EQ(g.id, "1");
      EXPECT_EQ(g.name, "A");
      EXPECT_FALSE(g.release_year || g.rating || g.cover_url);
      EXPECT_TRUE(g.genres.empty());
      EXPECT_FALSE(g.promoted);
      // Written back with every key, absent ones as null.
      EXPECT_EQ(veradazud_types::json_codec::to_json(g).dump(),
                R"({"cover_url":null,"genres":[],"id":"1","name":"A","promoted":false,"rating":null,"release_year":null})");
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST(GameCatalog, DetailIdIsOnePathSegmentAndRefreshIsAFlag) {
  Catalogue cat([](std::string const& target) {
    if (target.starts_with("/v1/games/570?")) {
      return json(R"({"id":"570","name":"Dota 2","genres":["moba"],"rating":4,"steam_appid":570,"min_age":16,)"
                  R"("cover_url":"http://x/c.png","poster_url":null})");
    }
    if (target.starts_with("/v1/games/big?")) return json(R"({"id":"big","name":"B","min_age":300})");
    Reply missing;
    missing.status = 404;
    missing.body = "missing";
    return missing;
  });
  auto d = gc::get_game_detail("570", "en", true);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->steam_appid, 570);
  EXPECT_EQ(d->min_age, 16);
  EXPECT_EQ(d->rating, 4.0);
  EXPECT_EQ(d->genres, std::vector<std::string>{"moba"});
  EXPECT_EQ(d->cover_url, "http://x/c.png");
  EXPECT_FALSE(d->poster_url);
  auto big = gc::get_game_detail("big", "en", false);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), gc::GAMES_API_INVALID_RESPONSE);
  auto odd = gc::get_game_detail("a b/c?#", "en", false);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), gc::GAMES_API_ERROR);
  EXPECT_EQ(cat.targets(), (std::vector<std::string>{"/v1/games/570?lang=en&refresh=1",
                                                     "/v1/games/big?lang=en&refresh=0",
                                                     "/v1/games/a%20b%2Fc%3F%23?lang=en&refresh=0"}));
}

TEST(GameCatalog, NoAnswerIsUnreachable) {
  std::uint16_t port = 0;
  {
    HttpDouble gone([](std::string const&) { return json("{}"); });
    port = gone.port();
  }
  ::setenv(gc::GAMES_API_URL_ENV, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  auto r = gc::game_genres("en");
  ::unsetenv(gc::GAMES_API_URL_ENV);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), gc::GAMES_API_UNREACHABLE);
  EXPECT_EQ(gc::games_api_base_url(), gc::DEFAULT_GAMES_API_BASE);
}

}  // namespace
