// The PlayStation Network sign-in against a loopback double of the cloud's
// endpoint set and of the sign-in service's token and account lookup: the
// code exchange and the account id it stores, its failures (the setting
// keeps its value), the window's redirect and the cloud's answers.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>

#include "loopback_cloud.hpp"
#include "money_test_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_power/psn_sign_in.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cp = veradazud_server::models::console_power;
namespace pe = veradazud_server::models::psn_endpoints;
namespace fs = std::filesystem;
using veradazud_types::Result;

constexpr char REDIRECT[] = "https://signin.example/back";

std::string endpoint_set_json(std::string const& base, std::string const& client_id = "cid") {
  return nlohmann::json{{"authorize_url", base + "/authorize"}, {"token_url", base + "/token"},
                        {"redirect_uri", REDIRECT},           {"client_id", client_id},
                        {"client_secret", "csecret"},         {"version", 7}}
      .dump();
}

class PsnSignIn : public ::testing::Test {
 protected:
  PsnSignIn() {
    char tmpl[] = "/tmp/vz-psn-sign-in-XXXXXX";
    root = ::mkdtemp(tmpl);
    veradazud_server::models::app_paths::init(root, {});
    fs::create_directories(pe::cache_path().parent_path());
    app.db = db.open();
    auto conn = app.db->get_conn();
    EXPECT_TRUE(conn->exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud.url', ?1)",
                           cloud.base_url()));
    cloud.serve_http(pe::CONFIG_PATH, 200, endpoint_set_json(cloud.base_url()));
    pe::forget_memory_copy();
    set_account("before");
  }
  ~PsnSignIn() override {
    pe::forget_memory_copy();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void set_account(std::string id) {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    live->console_power.psn_account_id = std::move(id);
  }
  static std::string account() {
    return veradazud_types::types::settings::global_settings()->snapshot().console_power.psn_account_id;
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io.get_executor(), std::move(a), asio::use_future).get();
  }
  Result<std::string> submit(std::string pasted) {
    auto submitting = cp::submit_psn_code(app, std::move(pasted), pool.get_executor());
    return run(std::move(submitting));
  }
  std::size_t requests_to(std::string const& prefix) {
    std::size_t n = 0;
    for (auto const& r : cloud.requests())
      if (r.target.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  fs::path root;
  money_test::MoneyDb db;
  veradazud_server::state::AppState app;
  vz_loopback_cloud::LoopbackCloud cloud;
  asio::thread_pool pool{2};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};

 public:
  void TearDown() override {
    work.reset();
    runner.join();
  }
};

TEST_F(PsnSignIn, TheCodeIsExchangedForTheAccountIdOfTheUserIdsLittleEndianBytes) {
  struct Case {
    char const* name;
    int token_status;
    std::string token_body;
    int lookup_status;
    std::string lookup_body;
    std::optional<std::string> account;  // none: the error below
    std::string error;
  } const cases[] = {
      {"a lookup answering 404 with a user id still counts", 200, R"({"access_token":"tok1"})", 404,
       R"({"user_id":"1234567890123456789"})", "FYHpffQQIhE=", ""},
      {"the largest user id", 200, R"({"access_token":"tok1"})", 200, R"({"user_id":"18446744073709551615"})",
       "//////////8=", ""},
      {"a small user id", 200, R"({"access_token":"tok1"})", 200, R"({"user_id":"7"})", "BwAAAAAAAAA=", ""},
      {"the token service refuses the code", 400, R"({"error":"invalid_grant"})", 200, R"({"user_id":"7"})",
       std::nullopt, "consoles.power.error.pinRejected"},
      {"no access token", 200, R"({"token":"x"})", 200, R"({"user_id":"7"})", std::nullopt,
       "consoles.power.error.malformedReply"},
      {"a user id with letters", 200, R"({"access_token":"tok1"})", 200, R"({"user_id":"12a4"})", std::nullopt,
       "consoles.power.error.malformedReply"},
      {"a user id above 2^64-1", 200, R"({"access_token":"tok1"})", 200, R"({"user_id":"18446744073709551616"})",
       std::nullopt, "consoles.power.error.malformedReply"},
      {"a user id that is a number, not a text", 200, R"({"access_token":"tok1"})", 200, R"({"user_id":7})",
       std::nullopt, "consoles.power.error.malformedReply"},
  };
  for (auto const& c : cases) {
    set_account("before");
    cloud.serve_http("/token", c.token_status, c.token_body);
    cloud.serve_http("/token/tok1", c.lookup_status, c.lookup_body);
    auto const r = submit("  https://signin.example/back?state=s&code=the%20code  ");
    if (c.account) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.account) << c.name;
      EXPECT_EQ(account(), *c.account) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      EXPECT_EQ(account(), "before") << c.name;
    }
  }
  // Both requests of an exchange carry the sign-in client's credentials.
  for (auto const& req : cloud.requests()) {
    if (req.target.rfind("/token", 0) == 0) EXPECT_EQ(req.authorization, "Basic Y2lkOmNzZWNyZXQ=") << req.target;
  }
  // The endpoint set came from the cloud once and is kept in memory.
  EXPECT_EQ(requests_to(pe::CONFIG_PATH), 1u);
}

TEST_F(PsnSignIn, TextWithoutACodeIsRefusedWithoutTraffic) {
  for (auto const* pasted : {"", "   ", "https://signin.example/back?state=1&error=access_denied",
                             "https://signin.example/back"}) {
    auto const r = submit(pasted);
    ASSERT_FALSE(r) << pasted;
    EXPECT_EQ(r.error(), cp::ERR_NO_CODE) << pasted;
  }
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(account(), "before");
}

TEST_F(PsnSignIn, TheWindowsRedirectWithoutACodeIsADeclinedSignIn) {
  struct Case {
    std::optional<std::string> code;
    std::string error;
  } const cases[] = {{std::nullopt, "consoles.power.error.psnDeclined"}, {"", "consoles.pairing.error.noCode"},
                     {"  ", "consoles.pairing.error.noCode"}};
  for (auto const& c : cases) {
    auto finishing = cp::finish_psn_sign_in(app, c.code, pool.get_executor());
    auto const r = run(std::move(finishing));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(cp::psn_sign_in_payload(r), R"({"error":")" + c.error + R"(","success":false})");
  }
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(account(), "before");
  EXPECT_EQ(cp::psn_sign_in_payload(Result<std::string>{boost::system::in_place_value, "FYHpffQQIhE="}), R"({"success":true})");
}

TEST_F(PsnSignIn, WithoutAnEndpointSetTheSignInCannotStart) {
  cloud.serve_http(pe::CONFIG_PATH, 503, "down");
  auto building = cp::psn_authorization_url(app, pool.get_executor());
  auto const url = run(std::move(building));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), pe::ERR_CONFIG_UNAVAILABLE);
  auto const r = submit("abc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), pe::ERR_CONFIG_UNAVAILABLE);
  EXPECT_EQ(requests_to("/token"), 0u);
  // The cloud back: the address names the set's sign-in page, client and
  // redirect, and the secret stays out of it.
  cloud.serve_http(pe::CONFIG_PATH, 200, endpoint_set_json(cloud.base_url()));
  auto again = cp::psn_authorization_url(app, pool.get_executor());
  auto const good = run(std::move(again));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->rfind(cloud.base_url() + "/authorize?", 0), 0u) << *good;
  EXPECT_NE(good->find("client_id=cid&redirect_uri=https://signin.example/back&"), std::string::npos) << *good;
  EXPECT_EQ(good->find("csecret"), std::string::npos);
}

TEST_F(PsnSignIn, TheCloudsAnswerMustBeACompleteSet) {
  struct Case {
    char const* name;
    std::string body;
    std::optional<std::string> error;  // none: accepted
  } const cases[] = {
      {"an empty client id", endpoint_set_json(cloud.base_url(), ""), std::string(pe::INCOMPLETE)},
      {"an empty secret and version 7",
       R"({"authorize_url":"a","token_url":"t","redirect_uri":"r","client_id":"i","client_secret":"","version":7})",
       std::nullopt},
  };
  for (auto const& c : cases) {
    cloud.serve_http(pe::CONFIG_PATH, 200, c.body);
    auto const r = pe::fetch(app);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->version, 0u) << c.name;
    }
  }
  // Without the client id the answer is no endpoint set at all: a decoding
  // failure, which falls back like any other.
  cloud.serve_http(pe::CONFIG_PATH, 200,
                   R"({"authorize_url":"a","token_url":"t","redirect_uri":"r","client_secret":"s"})");
  auto const missing = pe::fetch(app);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error(), pe::INCOMPLETE);
  EXPECT_NE(missing.error().find("client_id"), std::string::npos) << missing.error();
}

TEST(PsnSignInRedirect, OnlyTheRedirectAddressIsCaughtAndItsFirstCodeTaken) {
  struct Case {
    char const* address;
    std::optional<std::optional<std::string>> code;  // outer none: let through
  } const cases[] = {
      {"https://signin.example/back?code=a%2Bb+c&code=second", std::optional<std::string>("a+b c")},
      {"https://signin.example/back?state=1&code=v1#frag", std::optional<std::string>("v1")},
      {"https://signin.example/back?code=", std::optional<std::string>("")},
      {"https://signin.example/back?error=access_denied", std::optional<std::string>()},
      {"https://signin.example/back", std::optional<std::string>()},
      {"https://signin.example/back?xcode=1&codes=2", std::optional<std::string>()},
      {"https://signin.example/bac", std::nullopt},
      {"https://signin.example/login?next=https://signin.example/back?code=1", std::nullopt},
      {"https://Signin.example/back?code=1", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(cp::sign_in_redirect_code(c.address, REDIRECT), c.code) << c.address;
}

}  // namespace
