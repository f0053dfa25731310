// A member with nothing to spend at this cafe whose account is linked to a
// central wallet: the login asks the cloud (a loopback double) and goes
// through only on a usable balance above zero in the cafe's own currency and
// scale; every other answer, or no answer, keeps the refusal.

#include "harness.hpp"

#include "../../../libs/server/tests/cloud_double.hpp"

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/global_settings.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace gs = veradazud_types::types::settings;
namespace pc = veradazud_server::models::pairing_cloud;
using veradazud_types::Result;

namespace {

// The cafe keeps euros with two fraction digits for one test.
struct Euros {
  gs::Settings saved = gs::global_settings()->snapshot();
  Euros() {
    auto doc = saved;
    doc.pricing.currency_code = "EUR";
    doc.pricing.fraction_digits = 2;
    doc.sessions.enable_member_postpaid = false;
    gs::global_settings()->replace(doc);
  }
  ~Euros() { gs::global_settings()->replace(saved); }
};

struct WalletHarness : Harness {
  Euros euros;
  WalletHarness() {
    auto g = server->lock_blocking();
    g->pricing_settings = [] {
      auto s = std::make_shared<veradazud_server::models::session_pricing::PricingSettingsView>();
      s->pricing.fraction_digits = 2;
      s->pricing.base_price_per_hour = 3600;
      return std::shared_ptr<veradazud_server::models::session_pricing::PricingSettingsView const>(s);
    };
  }
  void setting(char const* key, std::string const& value) {
    auto c = app->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  // A member without time or balance here; linked to a wallet when `link` is given.
  std::string member(std::string const& username, std::optional<std::string> const& link) {
    auto id = login_member(username);
    if (!id.empty() && link) {
      auto c = app->db->get_conn();
      EXPECT_TRUE(veradazud_db::members::queries::set_member_cloud_link_token(*c, id, *link));
    }
    return id;
  }
  std::int64_t count(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
  Result<cs::LoginData> login(std::string const& mac, std::string const& user) {
    auto st = reporting_station(mac);
    if (!st) return {veradazud_types::in_error, "no station"};
    auto r = run(st->request(srv::Command{cs::command::UserLogin{cs::UserLoginData{user, "pw-" + user}}}));
    if (!r) return {veradazud_types::in_error, "transport: " + r.error()};
    if (!srv::response_ok(*r)) return {veradazud_types::in_error, std::string(srv::response_message(*r))};
    if (!r->data) return {veradazud_types::in_error, "no payload"};
    auto d = veradazud_types::network::wire::decode_wire<cs::LoginData>(*r->data,
                                                                        veradazud_types::network::wire::MESSAGE_LIMIT);
    if (!d) return {veradazud_types::in_error, "undecodable"};
    return d->value;
  }
  std::int64_t refusals_of(std::string const& member_id) {
    return count("SELECT COUNT(*) FROM member_login_history WHERE success=0 AND reason='memberNoBalanceOrTime' AND "
                 "member_id='" + member_id + "'");
  }
};

std::string wallet(std::string const& currency, std::string const& digits, std::string const& balance) {
  return R"({"found":true,"currency":)" + currency + R"(,"fractionDigits":)" + digits + R"(,"balanceMinor":)" +
         balance + "}";
}

}  // namespace

TEST(CentralWallet, OnlyAUsableBalanceAboveZeroLetsTheMemberIn) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    bool allowed;
    std::string warning = {};  // a line the refusal logs, when it logs one
  };
  std::vector<Case> const cases{
      {"euros in lower case with blanks", 200, wallet(R"(" eur ")", "2", "500"), true},
      {"a wallet of another scale", 200, wallet(R"("EUR")", "0", "500"), false,
       "central member wallet is not usable at this cafe: wallet currency/scale EUR/0, cafe currency/scale EUR/2"},
      {"a wallet of another currency", 200, wallet(R"(" usd")", "2", "500"), false,
       "central member wallet is not usable at this cafe: wallet currency/scale USD/2, cafe currency/scale EUR/2"},
      {"an empty wallet", 200, wallet(R"("EUR")", "2", "0"), false},
      {"a wallet in debt", 200, wallet(R"("EUR")", "2", "-300"), false},
      {"a balance with a fraction", 200, wallet(R"("EUR")", "2", "5.0"), false},
      {"a balance beyond 64 bits", 200, wallet(R"("EUR")", "2", "18446744073709551615"), false},
      {"no balance", 200, R"({"found":true,"currency":"EUR","fractionDigits":2})", false},
      {"a blank currency", 200, wallet(R"("  ")", "2", "500"), false},
      {"a negative scale", 200, wallet(R"("EUR")", "-2", "500"), false},
      {"no wallet found", 200, R"({"found":false,"currency":"EUR","fractionDigits":2,"balanceMinor":500})", false},
      {"found given as text", 200, R"({"found":"true","currency":"EUR","fractionDigits":2,"balanceMinor":500})",
       false},
      {"the cloud refuses", 403, R"({"detail":"forbidden"})", false},
      {"the cloud fails", 500, "", false},
      {"an answer that is no JSON", 200, "<html>busy</html>", false},
      {"an empty answer", 204, "", false},
  };
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  for (auto const& c : cases) {
    statuses.push_back(c.status);
    bodies.push_back(c.body);
  }
  vz_cloud_double::CloudDouble cloud(statuses, bodies);
  WalletHarness h;
  h.setting(pc::CLOUD_URL_KEY, cloud.url());
  h.setting(pc::CLOUD_TOKEN_KEY, "tok-wallet");

  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto const& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string const user = "walt" + std::to_string(i);
    // The first link token needs escaping in the query.
    std::string const link = i == 0 ? "lnk 0&x=1" : "lnk-" + std::to_string(i);
    auto const id = h.member(user, link);
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:1d:00:00:00:%02zx", i + 1);
    auto l = h.login(mac, user);

    auto const seen = cloud.seen();
    ASSERT_EQ(seen.size(), i + 1) << "one request per login";
    std::string const escaped = i == 0 ? "lnk%200%26x%3D1" : link;
    EXPECT_TRUE(seen[i].starts_with("GET /v1/members/cafe/balance?link_token=" + escaped + " HTTP/1.1")) << seen[i];
    EXPECT_NE(seen[i].find("Authorization: Bearer tok-wallet"), std::string::npos) << seen[i];
    if (c.allowed) {
      ASSERT_TRUE(l) << l.error();
      ASSERT_TRUE(l->member && l->member->id);
      EXPECT_EQ(*l->member->id, id);
      ASSERT_TRUE(l->session_id);
      EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_login_history WHERE success=1 AND member_id='" + id + "'"), 1);
      EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE status='active' AND member_id='" + id +
                        "' AND session_id='" + *l->session_id + "'"),
                1);
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error(), "memberNoBalanceOrTime");
      EXPECT_EQ(h.refusals_of(id), 1);
      EXPECT_EQ(h.count("SELECT COUNT(*) FROM member_session_links WHERE member_id='" + id + "'"), 0);
      if (!c.warning.empty()) {
        EXPECT_TRUE(captured().has(c.warning));
      }
    }
  }
}

TEST(CentralWallet, NothingIsAskedWithoutALinkOrAnAccessToken) {
  vz_cloud_double::CloudDouble cloud({200}, {wallet(R"("EUR")", "2", "500")});
  WalletHarness h;
  h.setting(pc::CLOUD_URL_KEY, cloud.url());
  // No cloud access token stored yet: the linked member stays refused and
  // nothing is sent.
  auto const linked = h.member("lina", "lnk-lina");
  auto l = h.login("02:1d:00:00:01:01", "lina");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "memberNoBalanceOrTime");
  EXPECT_EQ(h.refusals_of(linked), 1);
  // With a token, a member without a link (or with a blank one) is not asked about.
  h.setting(pc::CLOUD_TOKEN_KEY, "tok-wallet");
  auto const plain = h.member("otto", std::nullopt);
  auto const blank = h.member("bea", "   ");
  for (auto const& [user, id, mac] : {std::tuple{"otto", plain, "02:1d:00:00:01:02"},
                                      std::tuple{"bea", blank, "02:1d:00:00:01:04"}}) {
    auto r = h.login(mac, user);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "memberNoBalanceOrTime");
    EXPECT_EQ(h.refusals_of(id), 1);
  }
  EXPECT_TRUE(cloud.seen().empty());
  // The same linked member is let in once the token is there.
  auto again = h.login("02:1d:00:00:01:03", "lina");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(cloud.seen().size(), 1u);
}

TEST(CentralWallet, AnUnreachableCloudKeepsTheRefusal) {
  // A port that was just free: nothing listens there.
  std::uint16_t port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  WalletHarness h;
  h.setting(pc::CLOUD_URL_KEY, "http://127.0.0.1:" + std::to_string(port));
  h.setting(pc::CLOUD_TOKEN_KEY, "tok-wallet");
  auto const id = h.member("ursula", "lnk-ursula");
  auto l = h.login("02:1d:00:00:02:01", "ursula");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "memberNoBalanceOrTime");
  EXPECT_EQ(h.refusals_of(id), 1);
}
