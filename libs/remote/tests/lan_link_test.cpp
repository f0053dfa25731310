#include "veradazud_remote/lan_link.hpp"

#include <gtest/gtest.h>

namespace ll = veradazud_remote::lan_link;
using namespace std::chrono_literals;

TEST(LanLink, MacNormalisation) {
  std::pair<char const*, char const*> ok[] = {{"aa-bb-cc-dd-ee-ff", "AA:BB:CC:DD:EE:FF"},
                                              {"AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF"},
                                              {" aa:bb:cc:dd:ee:ff ", "AA:BB:CC:DD:EE:FF"}};
  for (auto [in, out] : ok) EXPECT_EQ(ll::validate_mac(in), std::optional<std::string>(out)) << in;
  for (auto bad : {"aabb.ccdd.eeff", "AABBCCDDEEF", "aa bb cc dd ee ff", "GGBBCCDDEEFF"})
    EXPECT_FALSE(ll::validate_mac(bad)) << bad;
}

TEST(LanLink, QueryValueDecoding) {
  std::pair<char const*, char const*> cases[] = {{"%41", "A"}, {"a+b", "a b"}, {"x%4", "x%4"}, {"%zz", "%zz"},
                                                 {"%C3", "\xC3\x83"}};
  for (auto [in, out] : cases) EXPECT_EQ(ll::url_decode(in), out) << in;
}

TEST(LanLink, OnlyPrivateIpv4Peers) {
  auto ip = [](int a, int b, int c, int d) { return static_cast<std::uint32_t>((a << 24) | (b << 16) | (c << 8) | d); };
  EXPECT_TRUE(ll::is_lan_peer(ip(10, 1, 2, 3)));
  EXPECT_TRUE(ll::is_lan_peer(ip(172, 31, 0, 5)));
  EXPECT_TRUE(ll::is_lan_peer(ip(192, 168, 1, 20)));
  EXPECT_FALSE(ll::is_lan_peer(ip(172, 32, 0, 1)));
  EXPECT_FALSE(ll::is_lan_peer(ip(127, 0, 0, 1)));
  EXPECT_FALSE(ll::is_lan_peer(ip(169, 254, 10, 20)));
  EXPECT_FALSE(ll::is_lan_peer(ip(8, 8, 8, 8)));
}

TEST(LanLink, RequestChecksInOrder) {
  std::string const tok(32, 'a');
  struct Case {
    std::string head;
    std::uint16_t status;
    std::string text;
  } cases[] = {
      {"get /mcshot?token=" + tok + "&mac=AABBCCDDEEFF HTTP/1.1\r\n\r\n", 405, "Method Not Allowed"},
      {"GET /mcshot/?token=x HTTP/1.1\r\n\r\n", 404, "Not Found"},
      {"GET /MCSHOT?token=x HTTP/1.1\r\n\r\n", 404, "Not Found"},
      {"GET\r\n\r\n", 400, "Bad Request"},
      {"GET /mcshot?mac=AABBCCDDEEFF HTTP/1.1\r\n\r\n", 400, "missing token"},
      {"GET /mcshot?token=" + tok + " HTTP/1.1\r\n\r\n", 400, "missing target"},
      {"GET /mcshot?token=" + tok + "&mac=aabb.ccdd.eeff HTTP/1.1\r\n\r\n", 400, "invalid mac"},
      {"GET /mcshot?token=" + tok + "&scope=tv HTTP/1.1\r\n\r\n", 400, "invalid scope"},
  };
  for (auto const& c : cases) {
    auto r = ll::parse_request(c.head);
    auto const* refusal = std::get_if<ll::Refusal>(&r);
    ASSERT_TRUE(refusal) << c.head;
    EXPECT_EQ(refusal->status, c.status) << c.head;
    EXPECT_EQ(refusal->text, c.text) << c.head;
  }
  auto ok = ll::parse_request("GET /mcshot?token=" + tok + "&scope=bad&mac=aa-bb-cc-dd-ee-ff HTTP/1.1\r\n\r\n");
  auto const* req = std::get_if<ll::Request>(&ok);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->target.scope_text(), "AA:BB:CC:DD:EE:FF");
  auto server = std::get<ll::Request>(ll::parse_request("GET /mcshot?token=t&scope=app"));
  EXPECT_EQ(server.target.scope_text(), "__server__:app");
}

TEST(LanLink, HeadLimits) {
  std::vector<std::uint8_t> full(8192, 'a');
  EXPECT_EQ(std::get<ll::HeadError>(ll::check_head(full, ll::head_complete(full))).error, "request too large");
  std::vector<std::uint8_t> ends(8188, 'a');
  for (char c : std::string("\r\n\r\n")) ends.push_back(static_cast<std::uint8_t>(c));
  EXPECT_TRUE(ll::head_complete(ends));
  EXPECT_TRUE(std::holds_alternative<std::string>(ll::check_head(ends, true)));
  std::vector<std::uint8_t> latin = {'G', 'E', 'T', 0xE9, '\r', '\n', '\r', '\n'};
  EXPECT_EQ(std::get<ll::HeadError>(ll::check_head(latin, true)).error, "non-UTF-8 in request");
}

TEST(LanLink, TokensAreSingleUseAndBoundToTheirScope) {
  ll::TokenStore store;
  auto [token, expires] = store.mint("AA:BB:CC:DD:EE:FF", 1000);
  EXPECT_EQ(expires, 1060u);
  EXPECT_TRUE(ll::token_well_formed(token));
  EXPECT_FALSE(ll::token_well_formed(token.substr(1)));
  EXPECT_FALSE(ll::token_well_formed(std::string(31, 'a') + "-"));
  EXPECT_FALSE(store.consume(token, "11:22:33:44:55:66", 1001));  // another target: stays
  EXPECT_FALSE(store.consume(token, "AA:BB:CC:DD:EE:FF", 1060));  // expired from its second on
  EXPECT_TRUE(store.consume(token, "AA:BB:CC:DD:EE:FF", 1059));
  EXPECT_FALSE(store.consume(token, "AA:BB:CC:DD:EE:FF", 1059));
  (void)store.mint("x", 1000);
  (void)store.mint("y", 2000);  // the expired one goes
  EXPECT_EQ(store.size(), 1u);
}

TEST(LanLink, TenRefusalsLockAnAddressOutForTheWindow) {
  ll::FailureThrottle t;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(t.record_failure("10.0.0.2", t0 + std::chrono::seconds(i)));
  EXPECT_FALSE(t.is_throttled("10.0.0.2", t0 + 10s));
  EXPECT_TRUE(t.record_failure("10.0.0.2", t0 + 10s));
  EXPECT_TRUE(t.is_throttled("10.0.0.2", t0 + 59s));
  EXPECT_FALSE(t.is_throttled("10.0.0.2", t0 + 60s));
  EXPECT_FALSE(t.is_throttled("10.0.0.3", t0 + 20s));
  t.clear("10.0.0.2");
  EXPECT_FALSE(t.is_throttled("10.0.0.2", t0 + 20s));
}

TEST(LanLink, Responses) {
  EXPECT_EQ(ll::error_response(403, "Forbidden"),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nForbidden");
  EXPECT_EQ(ll::image_response_head(5),
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}
