// The PlayStation Network sign-in commands through the dispatcher, against
// a loopback double of the cloud's endpoint set and of the sign-in
// service: the sign-in window (an external window, opened once, whose
// filter catches the redirect), the pasted code and the settings file.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../libs/console_power/tests/power_test_support.hpp"
#include "../../libs/server/tests/loopback_cloud.hpp"
#include "money_app_support.hpp"
#include "psn_sign_in_cafe.hpp"
#include "services/navigation_filters.hpp"
#include "veradazud_server/models/psn_endpoints.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace pe = veradazud_server::models::psn_endpoints;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
using money_app_test::Json;
using vz_loopback_cloud::eventually;

constexpr char REDIRECT[] = "https://signin.example/back";
constexpr char LABEL[] = "psn-sign-in";

// Each test gets a fresh application, cloud double and event recorder. The constructor puts the
// recorder in place of the interface handle before any command runs, so the events sent through it
// land in `events`. The destructor drops the endpoint set kept in process memory; left there, it
// could answer in a later test that needs the set to be unavailable.
class PsnSignInCommands : public ::testing::Test {
 protected:
  PsnSignInCommands() {
    m.state->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    psn_sign_in_test::prepare(m, cloud, cloud.base_url() + "/authorize", REDIRECT);
  }
  ~PsnSignInCommands() override { pe::forget_memory_copy(); }

  static std::string read_settings() { return psn_sign_in_test::read_settings(); }
  static std::string account() { return psn_sign_in_test::account(); }
  // Copies the window's record under the application's lock, since the sign-in may still be at
  // work on another thread. An empty result means that no window has the label, so the tests also
  // use it as an existence check.
  std::optional<VeradAzud::WindowSpec> window() {
    std::lock_guard lk(m.app.mu);
    auto it = m.app.windows.find(LABEL);
    if (it == m.app.windows.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> window_calls() {
    std::lock_guard lk(m.app.mu);
    return m.app.window_calls;
  }
  // No event, answer or log line carries the access token or the secret.
  void expect_no_secret(std::string const& text) {
    EXPECT_EQ(text.find("tok-9f1c"), std::string::npos) << text;
    EXPECT_EQ(text.find("csecret"), std::string::npos) << text;
  }

  money_app_test::MoneyApp m;
  vz_loopback_cloud::LoopbackCloud cloud;
  std::shared_ptr<power_test::Events> events = std::make_shared<power_test::Events>();
};

TEST_F(PsnSignInCommands, TheSignInWindowOpensOnceAndItsRedirectStoresTheAccountId) {
  auto& logs = vz_test::log_capture();
  bool ok = false;
  auto const url = m.call("get_psn_authorization_url", Json::object(), &ok);
  ASSERT_TRUE(ok) << url;
  ASSERT_TRUE(url.is_string());
  // `rfind` with start 0 can match at the beginning alone: 0 means the prefix is there, and a
  // mismatch gives npos.
  EXPECT_EQ(url.get<std::string>().rfind(cloud.base_url() + "/authorize?", 0), 0u) << url;

  auto const opened = m.call("open_psn_sign_in", Json::object(), &ok);
  ASSERT_TRUE(ok) << opened;
  EXPECT_TRUE(opened.is_null());
  auto const shown = window();
  ASSERT_TRUE(shown);
  // An outside page: no command bridge, no interface events; only its
  // filter reads what it navigates to.
  EXPECT_TRUE(shown->external);
  // Equality with the address asked for earlier means that both commands must build it alike, with
  // nothing in it that changes from call to call.
  EXPECT_EQ(shown->url, url.get<std::string>());
  EXPECT_EQ(shown->title, "PlayStation Network");
  EXPECT_EQ(shown->width, 520);
  EXPECT_EQ(shown->height, 720);
  // The test plays the web view from here: it calls the filter with an address, where true lets
  // the page load and false stops it.
  auto const filter = VeradAzud::windows::navigation_filter(LABEL);
  ASSERT_TRUE(filter);

  // A second call opens no second window.
  auto const again = m.call("open_psn_sign_in", Json::object(), &ok);
  ASSERT_TRUE(ok) << again;
  auto calls = window_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("create ") + LABEL), 1) << calls.size();
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("focus ") + LABEL), calls.end());

  // The network's own pages load; the redirect does not, and ends the
  // sign-in.
  EXPECT_TRUE(filter(cloud.base_url() + "/authorize?step=2"));
  EXPECT_TRUE(events->of("psn_sign_in").empty());
  EXPECT_FALSE(filter(std::string(REDIRECT) + "?code=abc&code=other"));
  ASSERT_TRUE(eventually([&] { return events->count("psn_sign_in") == 1; }));
  // The checks from here on do not wait, so the account id, the settings file and the window's
  // closing must all be done before the event is sent.
  EXPECT_EQ(events->of("psn_sign_in")[0], Json({{"success", true}}));
  EXPECT_EQ(account(), "FYHpffQQIhE=");
  // Written to the settings file too: the next start still knows it.
  EXPECT_EQ(Json::parse(read_settings())["console_power"]["psn_account_id"], "FYHpffQQIhE=");
  EXPECT_FALSE(window());
  calls = window_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("close ") + LABEL), calls.end());
  for (auto const& [name, payload] : events->all()) expect_no_secret(payload.dump());
  for (auto const& line : logs.lines()) expect_no_secret(line);
  expect_no_secret(url.dump());
}

TEST_F(PsnSignInCommands, ARedirectWithoutACodeIsADeclinedSignIn) {
  auto const before = read_settings();
  bool ok = false;
  m.call("open_psn_sign_in", Json::object(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(window());
  auto const filter = VeradAzud::windows::navigation_filter(LABEL);
  ASSERT_TRUE(filter);
  EXPECT_FALSE(filter(std::string(REDIRECT) + "?error=access_denied"));
  ASSERT_TRUE(eventually([&] { return events->count("psn_sign_in") == 1; }));
  EXPECT_EQ(events->of("psn_sign_in")[0],
            Json({{"error", "consoles.power.error.psnDeclined"}, {"success", false}}));
  EXPECT_EQ(account(), "before");
  EXPECT_EQ(read_settings(), before);
  EXPECT_FALSE(window());
  // Nothing was asked of the sign-in service.
  for (auto const& r : cloud.requests()) EXPECT_NE(r.target.rfind("/token", 0), 0u) << r.target;
}

TEST_F(PsnSignInCommands, APastedCodeIsSavedOnlyWhenTheServiceAcceptsIt) {
  auto read = [] { return read_settings(); };
  auto const before = read();
  // An empty text would let the later comparisons pass even when there was no settings file to
  // read.
  ASSERT_FALSE(before.empty());
  cloud.serve_http("/token", 400, R"({"error":"invalid_grant"})");
  // Starts as the opposite of the expected result, so a call that left it untouched would fail the
  // check.
  bool ok = true;
  auto const refused = m.call("submit_psn_authorization_code", {{"code", "x"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(refused, "consoles.power.error.pinRejected");
  EXPECT_EQ(read(), before);
  EXPECT_EQ(account(), "before");

  // Blanks count as no code. "/token" still answers 400 here, which would give pinRejected, so the
  // different error shows that the blank is caught before the exchange.
  auto const blank = m.call("submit_psn_authorization_code", {{"code", "  "}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(blank, "consoles.pairing.error.noCode");
  EXPECT_EQ(read(), before);

  cloud.serve_http("/token", 200, R"({"access_token":"tok-9f1c"})");
  // The whole redirect address is accepted as well as a bare code. Success also needs the 200
  // answer to have replaced the 400 set above.
  auto const saved = m.call("submit_psn_authorization_code", {{"code", std::string(REDIRECT) + "?code=good"}}, &ok);
  ASSERT_TRUE(ok) << saved;
  EXPECT_TRUE(saved.is_null());
  EXPECT_EQ(account(), "FYHpffQQIhE=");
  auto const file = Json::parse(read());
  EXPECT_EQ(file["console_power"]["psn_account_id"], "FYHpffQQIhE=");
  expect_no_secret(read());
}

TEST_F(PsnSignInCommands, TheSignInNeedsTheConsoleAreasWriteRight) {
  // With 0x1 as its whole console mask, the role holds a right in this area but not the one these
  // commands ask for, so all three must refuse.
  auto const role = m.add_role("reader", [](gen::CashierRole& r) { r.console_mask = 0x1; });
  auto const id = m.add_cashier("clerk", rt::Role{role});
  m.sign_in(id);
  for (auto const* name : {"get_psn_authorization_url", "open_psn_sign_in"}) {
    bool ok = true;
    auto const r = m.call(name, Json::object(), &ok);
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(r, "cashierPermissionDenied") << name;
  }
  bool ok = true;
  EXPECT_EQ(m.call("submit_psn_authorization_code", {{"code", "x"}}, &ok), "cashierPermissionDenied");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(window());
  // The refusal must come before the endpoint set is fetched: a single request to the cloud double
  // fails the test.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(PsnSignInCommands, WithoutAnEndpointSetNoWindowOpens) {
  cloud.serve_http(pe::CONFIG_PATH, 503, "down");
  for (auto const* name : {"get_psn_authorization_url", "open_psn_sign_in"}) {
    bool ok = true;
    auto const r = m.call(name, Json::object(), &ok);
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(r, "consoles.power.error.psnConfigUnavailable") << name;
  }
  EXPECT_FALSE(window());
  // A copy stored by an earlier run serves while the cloud is down.
  ASSERT_TRUE(pe::write_stored(pe::cache_path(), {cloud.base_url() + "/authorize", cloud.base_url() + "/token",
                                                   REDIRECT, "cid", "csecret", 0}));
  bool ok = false;
  // The cloud still answers 503, so the address has to come from the stored copy. The earlier
  // failures must not stick either: this call has to look for the set afresh.
  auto const url = m.call("get_psn_authorization_url", Json::object(), &ok);
  ASSERT_TRUE(ok) << url;
  EXPECT_EQ(url.get<std::string>().rfind(cloud.base_url() + "/authorize?", 0), 0u);
}

}  // namespace
