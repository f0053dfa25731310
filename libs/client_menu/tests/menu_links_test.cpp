// Link entries of the client menu: the page's suggestion picked out of its
// text, picture addresses made absolute, the favicon addresses of a site,
// the outside services' origins, and the page fetch against a web server on
// loopback.

#include <gtest/gtest.h>

#include "http_double.hpp"
#include "veradazud_server/models/menu_links/website_preview.hpp"

namespace {

namespace links = veradazud_server::models::menu_links;
using menu_doubles::HttpDouble;
using menu_doubles::Reply;
using Opt = std::optional<std::string>;

links::WebUrl url_of(std::string const& text) {
  auto u = links::parse_web_url(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : links::WebUrl{};
}

TEST(MenuLinks, AddressesAreNormalisedToTheWeb) {
  EXPECT_EQ(links::normalize_website_url(" HTTPS://Example.com/a ")->text, "https://example.com/a");
  EXPECT_EQ(links::normalize_website_url("example.com/x")->text, "https://example.com/x");
  EXPECT_EQ(links::normalize_website_url("http://a.b")->scheme, "http");
  for (auto const* bad : {"", "   ", "javascript:alert(1)", "a b"})
    EXPECT_FALSE(links::normalize_website_url(bad)) << bad;
  // "https://" alone is a host named "https" behind the default scheme.
  EXPECT_EQ(links::normalize_website_url("https://")->host, "https");
  // Another scheme is tried once more behind https://, as a host name.
  auto const ftp = links::normalize_website_url("ftp://x/y");
  EXPECT_FALSE(ftp && ftp->scheme != "https");
}

TEST(MenuLinks, AttributesByPlainSearch) {
  struct Case {
    char const* tag;
    char const* name;
    Opt value;
  };
  Case const cases[] = {
      {R"(<meta CONTENT=" Hello ">)", "content", "Hello"},
      {R"(<meta content='a"b'>)", "content", "a\"b"},
      {R"(<meta content=a/b>)", "content", "a"},
      {R"(<meta content="">)", "content", ""},
      {R"(<meta content=>)", "content", std::nullopt},
      {R"(<meta content = "x">)", "content", std::nullopt},
      {R"(<meta data-content="first" content="second">)", "content", "first"},
      {R"(<meta content="a &amp; b">)", "content", "a &amp; b"},
      {R"(<meta content="open)", "content", "open"},
      {R"(<meta name="x">)", "content", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(links::extract_tag_attribute(c.tag, c.name), c.value) << c.tag;
}

TEST(MenuLinks, MetaTitleAndTheSuggestion) {
  EXPECT_EQ(links::extract_meta_content(R"(<META PROPERTY="OG:TITLE" CONTENT=" Hello ">)", "og:title"), "Hello");
  EXPECT_EQ(links::extract_meta_content(
                R"(<meta property="og:title" content=""><meta name="og:title" content="Later">)", "og:title"),
            "Later");
  // A ">" inside a value written before the property ends the tag there.
  EXPECT_EQ(links::extract_meta_content(R"(<meta content="a>b" property="og:title">)", "og:title"), std::nullopt);
  EXPECT_EQ(links::extract_html_title("<html><TITLE lang=en> The  Page </title>"), "The  Page");
  EXPECT_EQ(links::extract_html_title("<title></title>"), std::nullopt);
  EXPECT_EQ(links::extract_html_title("<title>open"), std::nullopt);

  auto const page = url_of("https://site.example/dir/page?q=1");
  EXPECT_EQ(links::resolve_preview_image_url(page, "/a.png"), "https://site.example/a.png");
  EXPECT_EQ(links::resolve_preview_image_url(page, "//cdn.example/b.png"), "https://cdn.example/b.png");
  EXPECT_EQ(links::resolve_preview_image_url(page, "c.png"), "https://site.example/dir/c.png");
  EXPECT_EQ(links::resolve_preview_image_url(page, " data:image/png;base64,AA "), "data:image/png;base64,AA");
  EXPECT_EQ(links::resolve_preview_image_url(page, "javascript:alert(1)"), std::nullopt);
  EXPECT_EQ(links::resolve_preview_image_url(page, "  "), std::nullopt);

  auto const logo = "https://logo.example";
  auto const only_title = links::choose_website_preview("<title>T</title>", page, logo);
  ASSERT_TRUE(only_title);
  EXPECT_EQ(*only_title, (links::WebsitePreviewSuggestion{"T", std::nullopt, "https://logo.example/site.example"}));
  auto const full = links::choose_website_preview(
      R"(<meta name="twitter:title" content="Tw"><meta name="description" content="D">)"
      R"(<meta property="og:image" content="javascript:x"><meta property="twitter:image" content="/t.png">)",
      page, logo);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->title, "Tw");
  EXPECT_EQ(full->text, "D");
  // The first picture found decides, also when it gives no address.
  EXPECT_EQ(full->image_url, "https://logo.example/site.example");
  EXPECT_EQ(links::choose_website_preview("<p>nothing</p>", url_of("http://LOCALHOST:8080/"), logo), std::nullopt);
}

TEST(MenuLinks, FaviconCandidatesAndServiceOrigins) {
  links::OutsideServices s;
  s.favicon = "https://fav.example";
  s.favicon_ico = "https://ico.example";
  auto const c = links::build_favicon_candidates(url_of("http://Shop.Example:8080/x?y#z"), s);
  std::vector<std::string> const want = {
      "http://shop.example/favicon.ico",
      "http://shop.example/apple-touch-icon.png",
      "http://shop.example/favicon-192x192.png",
      "http://shop.example/favicon-512x512.png",
      "http://shop.example/favicon.png",
      "http://shop.example/icon.png",
      "https://fav.example/s2/favicons?domain_url=http%3A%2F%2Fshop.example&sz=256",
      "https://ico.example/ip3/shop.example.ico",
  };
  EXPECT_EQ(c, want);

  EXPECT_EQ(links::service_origin(std::nullopt, "https://d"), "https://d");
  EXPECT_EQ(links::service_origin(" ", "https://d"), "https://d");
  EXPECT_EQ(links::service_origin("icons.example/path", "https://d"), "https://icons.example");
  EXPECT_EQ(links::service_origin("http://icons.example", "https://d"), "https://icons.example");
  EXPECT_EQ(links::service_origin("http://127.0.0.1:9000/", "https://d"), "http://127.0.0.1:9000");
}

TEST(MenuLinks, PageFetchTakesOnlyBoundedHtml) {
  HttpDouble web([](std::string const& target) {
    Reply r;
    r.headers = {{"Content-Type", "text/html; charset=ISO-8859-1"}};
    if (target == "/page") {
      r.body = "<title>Caf\xe9</title><meta property=og:image content='/i.png'>";
    } else if (target == "/big") {
      r.body = "<title>x</title>";
      r.stated_length = 5'242'881;
    } else if (target == "/edge") {
      r.body = "<title>edge</title>" + std::string(5'242'880 - 19, ' ');
    } else if (target == "/unstated") {
      r.body = "<title>x</title>" + std::string(5'242'881, ' ');
      r.state_length = false;
    } else if (target == "/json") {
      r.headers = {{"Content-Type", "application/json"}};
      r.body = "{}";
    } else if (target == "/none") {
      r.headers.clear();
      r.body = "<title>x</title>";
    } else if (target == "/moved") {
      r.status = 302;
      r.headers = {{"Location", "/page"}};
    } else {
      r.status = 404;
    }
    return r;
  });
  auto const fetch = [&](std::string const& target) { return links::fetch_website_preview(url_of(web.url(target)), "https://logo"); };
  auto const page = fetch("/page");
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE(*page);
  EXPECT_EQ((*page)->title, "Caf\xc3\xa9");
  EXPECT_EQ((*page)->image_url, web.url("/i.png"));
  auto const moved = fetch("/moved");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->image_url, web.url("/i.png"));
  for (auto const* none : {"/big", "/unstated", "/json", "/none"}) {
    auto const r = fetch(none);
    ASSERT_TRUE(r) << none << ": " << r.error();
    EXPECT_FALSE(*r) << none;
  }
  auto const edge = fetch("/edge");
  ASSERT_TRUE(edge && *edge);
  EXPECT_EQ((*edge)->title, "edge");
  EXPECT_EQ(fetch("/gone").error(), "websitePreviewFetchStatus");
  // The preview names itself and nothing more.
  auto const heads = web.requests();
  ASSERT_FALSE(heads.empty());
  EXPECT_NE(heads[0].find("User-Agent: Mozilla/5.0 (VeradAzud Website Preview)"), std::string::npos);
  EXPECT_EQ(heads[0].find("Authorization"), std::string::npos);
  auto const refused = links::fetch_website_preview(url_of("http://127.0.0.1:1/"), "https://logo");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("websitePreviewFetchFailed:")) << refused.error();
}

}  // namespace
