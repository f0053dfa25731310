// The update catalogue's download folders: the cut from an artifact URL and
// the release-folder allowlist, which a prefix alone does not make safe
// ("…/releases/../x" begins with the prefix too).

#include "veradazud_server/models/cloud_link/update_base_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace cl = veradazud_server::models::cloud_link;

std::string const P(cl::ALLOWED_RELEASE_PREFIX);

}  // namespace

TEST(UpdateBaseUrl, TheReleaseFolderAllowlist) {
  struct Case {
    std::string base;
    bool allowed;
  };
  Case const cases[] = {
      {P + "client", true},
      {P + "client/2.4", true},
      {P + "client/v1..2", true},  // dots inside a name are no segment
      {P + ".hidden", true},
      {P + "client%20x", true},
      {P, true},
      // outside the prefix
      {"http://dl.veradazud.com/releases/client", false},
      {"https://DL.veradazud.com/releases/client", false},
      {"https://dl.veradazud.com/Releases/client", false},
      {"https://dl.veradazud.com.evil.example/releases/client", false},
      {"https://dl.veradazud.com/releasesx/client", false},
      {"", false},
      // dot segments, plain and escaped
      {P + "..", false},
      {P + "../x", false},
      {P + "a/../../x", false},
      {P + "./x", false},
      {P + "a/.", false},
      {P + "a//../x", false},
      {P + "%2e%2e/x", false},
      {P + "%2E%2E/x", false},
      {P + ".%2e/x", false},
      {P + "%2e./x", false},
      {P + "%2e/x", false},
      {P + "a/%2E", false},
      // separators a URL parser or a server would see
      {P + "..\\x", false},
      {P + "a\\b", false},
      {P + "..%2fx", false},
      {P + "a%2Fb", false},
      {P + "a%5cb", false},
      // user part, query, fragment
      {P + "x@evil.example/y", false},
      {P + "client?x=1", false},
      {P + "client#frag", false},
      // blanks and controls (tabs and line breaks are dropped by URL parsers)
      {P + ".\t./x", false},
      {P + ".\n./x", false},
      {P + "a b", false},
      {P + "a\x7f", false},
  };
  for (auto const& c : cases) EXPECT_EQ(cl::is_allowed_update_base_url(c.base), c.allowed) << c.base;
}

TEST(UpdateBaseUrl, TheFolderIsTheUrlWithoutItsLastTwoSegments) {
  struct Case {
    std::string url;
    std::optional<std::string> base;
  };
  Case const cases[] = {
      {P + "x/y/z", P + "x"},
      {P + "x/y/z/", P + "x"},
      {P + "x/y/z///", P + "x"},
      {"https://host/a/b/c", "https://host/a"},
      {"https://host/a/b", std::nullopt},  // nothing below the host would remain
      {"https://host/a", std::nullopt},
      {"https://host", std::nullopt},
      {"host/a/b/c", std::nullopt},
      {"/a/b", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(cl::derive_client_base_url(c.url), c.base) << c.url;
}

TEST(UpdateBaseUrl, ADerivedFolderOfATraversingUrlIsRefused) {
  auto const base = cl::derive_client_base_url(P + "../x/1.0/setup.exe");
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, P + "../x");
  EXPECT_TRUE(base->starts_with(cl::ALLOWED_RELEASE_PREFIX)) << "the prefix alone would let it through";
  EXPECT_FALSE(cl::is_allowed_update_base_url(*base));
}
