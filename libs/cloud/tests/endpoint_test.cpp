// Where the cloud is: the live link's URL from VERADAZUD_CLOUD_URL or the
// built-in address, and the HTTP API's origin derived from it.

#include "veradazud_server/models/cloud_link/endpoint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace cl = veradazud_server::models::cloud_link;

// The variable set (or unset) for the life of the object.
struct CloudUrl {
  explicit CloudUrl(std::optional<std::string> const& v) {
    if (v) ::setenv(cl::CLOUD_URL_ENV, v->c_str(), 1);
    else ::unsetenv(cl::CLOUD_URL_ENV);
  }
  ~CloudUrl() { ::unsetenv(cl::CLOUD_URL_ENV); }
};

}  // namespace

TEST(CloudEndpoint, TheLinkUrlAndTheApiBaseFollowTheVariable) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> url;
    std::string base;
  };
  std::string const def(cl::DEFAULT_CLOUD_LINK_URL);
  Case const cases[] = {
      {std::nullopt, def, "https://api.veradazud.com"},
      {"", std::nullopt, "http://"},
      {"   ", std::nullopt, "http://"},
      {" ws://127.0.0.1:9000/cloud/ws ", " ws://127.0.0.1:9000/cloud/ws ", "http://127.0.0.1:9000"},
      {"ws://127.0.0.1:9000/cloud/ws", "ws://127.0.0.1:9000/cloud/ws", "http://127.0.0.1:9000"},
      {"wss://cloud.example.org/any/path", "wss://cloud.example.org/any/path", "https://cloud.example.org"},
      {"wss://cloud.example.org:8443", "wss://cloud.example.org:8443", "https://cloud.example.org:8443"},
      {"https://cloud.example.org/x", "https://cloud.example.org/x", "https://cloud.example.org"},
      {"http://cloud.example.org/x", "http://cloud.example.org/x", "http://cloud.example.org"},
      {"cloud.example.org/x", "cloud.example.org/x", "http://cloud.example.org"},
      {"wss://a.example://b/c", "wss://a.example://b/c", "https://a.example"},
      // not valid UTF-8: the built-in address
      {"wss://bad\xff.example/cloud/ws", def, "https://api.veradazud.com"},
  };
  for (auto const& c : cases) {
    CloudUrl const env(c.env);
    EXPECT_EQ(cl::resolve_cloud_url(), c.url) << c.env.value_or("(unset)");
    EXPECT_EQ(cl::cloud_api_base(), c.base) << c.env.value_or("(unset)");
  }
}
