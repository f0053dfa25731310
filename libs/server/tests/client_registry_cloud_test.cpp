// The cloud's client registry: which station identities are kept, when a
// station is due for a report, the reports against a loopback double of the
// cloud (batches, pauses after failures, the account id of the reply) and the
// cloud request's outcomes.

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "cloud_double.hpp"
#include "money_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/client_registry_cloud.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"

namespace asio = boost::asio;
namespace reg = veradazud_server::models::client_registry_cloud;
namespace creq = veradazud_server::models::cloud_request;
using vz_cloud_double::CloudDouble;
using namespace std::chrono_literals;

namespace {

// Pads the number to 64 lowercase hex digits, the normal form of a fingerprint, so distinct
// numbers give distinct stations: fp(7) is 63 zeros and a 7. The buffer needs 65 bytes for the
// closing NUL.
std::string fp(int n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}
// Both keys are 44 characters long with "=" last, the shape is_valid_public_key accepts. KEY_B
// also holds a "+", so a character outside letters and digits is covered.
std::string const KEY_A = std::string(43, 'A') + "=";
std::string const KEY_B = std::string(42, 'b') + "+=";

// Drives one coroutine to its end on a private io_context. run() returns once no work is left, so
// the future is ready by then, and get() hands over the value or rethrows what the coroutine
// threw.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

TEST(ClientRegistry, FingerprintsAndKeys) {
  struct Case {
    std::string text;
    std::optional<std::string> normal;
  };
  // Surrounding blanks are trimmed and letters lowered before the length and the digits are
  // checked, so this padded upper-case text is the same identity as 64 times "a".
  std::string const upper(64, 'A');
  for (auto const& c : std::vector<Case>{
           {"  " + upper + "\t", std::string(64, 'a')},
           {fp(7), fp(7)},
           {std::string(63, 'a'), std::nullopt},
           {std::string(65, 'a'), std::nullopt},
           {std::string(63, 'a') + "g", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(reg::normalize_fingerprint(c.text), c.normal) << c.text;

  struct KeyCase {
    std::string key;
    bool valid;
  };
  for (auto const& c : std::vector<KeyCase>{
           {KEY_A, true},
           {" " + KEY_B + " ", true},
           {std::string(44, 'A'), false},            // no "=" at the end
           {std::string(42, 'A') + "=", false},      // too short
           {std::string(42, 'A') + "-=", false},     // outside the alphabet
           {"", false},
       })
    EXPECT_EQ(reg::is_valid_public_key(c.key), c.valid) << c.key;
}

TEST(ClientRegistry, AStationIsDueWhenNewOrChangedAndAgainAfterTwelveHours) {
  reg::Registry r;
  // Time is passed in as an argument, so hours and days go by here without any sleeping.
  auto const t0 = reg::Clock::time_point{} + 1000h;
  r.record(" " + std::string(64, 'F') + " ", KEY_A, " AA:BB:CC:00:00:01 ", " PC 1 ", "host1", t0);
  auto const id = std::string(64, 'f');
  auto batch = r.take_due(t0);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].fingerprint, id);
  EXPECT_EQ((*batch)[0].entry.mac, "aa:bb:cc:00:00:01");
  EXPECT_EQ((*batch)[0].entry.label, "PC 1");
  EXPECT_EQ((*batch)[0].entry.public_key, KEY_A);
  // Only this call starts the twelve-hour wait; taking a batch does not yet count as reporting it.
  r.reported(*batch, t0);
  EXPECT_TRUE(r.take_due(t0 + 1s)->empty());

  // The same data again: not due until the last report is 12 hours old.
  r.record(id, KEY_A, "aa:bb:cc:00:00:01", "PC 1", "host1", t0 + 1h);
  EXPECT_TRUE(r.take_due(t0 + 11h)->empty());
  // The wait runs from the report at t0, not from the later record at t0 + 1h: 11 hours is too
  // early, exactly 12 is due.
  EXPECT_EQ(r.take_due(t0 + 12h)->size(), 1u);

  // A new MAC alone does not make it due; it travels with the next report.
  r.reported(*r.take_due(t0 + 12h), t0 + 12h);
  r.record(id, KEY_A, "aa:bb:cc:00:00:99", "PC 1", "host1", t0 + 13h);
  EXPECT_TRUE(r.take_due(t0 + 13h)->empty());
  EXPECT_EQ(r.find(id)->mac, "aa:bb:cc:00:00:99");

  // An invalid key never clears a valid one; a new label makes it due.
  r.record(id, "not a key", "aa:bb:cc:00:00:99", "PC 2", "host1", t0 + 14h);
  auto const due = r.take_due(t0 + 14h);
  // The label alone made the station due, two hours after its last report. The key that travels is
  // still KEY_A, because the invalid text did not replace it.
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ((*due)[0].entry.public_key, KEY_A);
  EXPECT_EQ((*due)[0].entry.label, "PC 2");

  // A change while the report is on its way keeps the station due.
  r.record(id, KEY_B, "aa:bb:cc:00:00:99", "PC 2", "host1", t0 + 14h + 1s);
  // The batch carries KEY_A while the registry now holds KEY_B. Confirming the old data must not
  // cover the newer key, or the cloud would not hear of it until the next twelve-hour report.
  r.reported(*due, t0 + 14h);
  EXPECT_EQ(r.take_due(t0 + 14h + 2s)->size(), 1u);

  // Unseen for seven days: forgotten.
  EXPECT_TRUE(r.take_due(t0 + 14h + 1s + 168h)->empty());
  // The station was last recorded at t0 + 14h + 1s, so the call above came exactly 168 hours
  // later. That is already old enough, and take_due itself removes the entry.
  EXPECT_EQ(r.size(), 0u);

  // An invalid fingerprint changes nothing.
  r.record("xyz", KEY_A, "aa", "PC", "h", t0);
  EXPECT_EQ(r.size(), 0u);
}

TEST(ClientRegistry, OneMacKeepsItsFourNewestFingerprintsAndAFullRegistryTakesNoNewOnes) {
  reg::Registry r;
  auto const t0 = reg::Clock::time_point{} + 1000h;
  // All five share a MAC and are seen one second apart. The fifth exceeds the limit of four, so
  // fp(1), the one seen longest ago, gives way.
  for (int i = 1; i <= 5; ++i) r.record(fp(i), "", "02:00:00:00:00:01", "PC", "h", t0 + std::chrono::seconds(i));
  EXPECT_EQ(r.size(), 4u);
  EXPECT_FALSE(r.find(fp(1)));
  for (int i = 2; i <= 5; ++i) EXPECT_TRUE(r.find(fp(i))) << i;

  reg::Registry full;
  // These entries all have an empty MAC, and the registry still fills up: the limit of four per
  // MAC does not apply to stations without one.
  for (int i = 0; i < static_cast<int>(reg::MAX_ENTRIES); ++i) full.record(fp(1000 + i), "", "", "", "", t0);
  full.record(fp(99999), "", "", "", "", t0);
  EXPECT_EQ(full.size(), reg::MAX_ENTRIES);
  EXPECT_FALSE(full.find(fp(99999)));
  // A full registry still updates a fingerprint it already knows; only new ones are turned away.
  full.record(fp(1000), KEY_A, "", "renamed", "", t0 + 1s);
  EXPECT_EQ(full.find(fp(1000))->label, "renamed");
}

class ClientRegistryReports : public ::testing::Test {
 protected:
  void set(char const* key, std::string const& value) {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  // Runs a single reporting pass to its end at the given time, so a test can step through the
  // passes one by one.
  void report(reg::Registry& r, reg::Clock::time_point now) {
    run(reg::report_once(r, *db_, pool_.get_executor(), now));
  }
  static nlohmann::json body_of(std::string const& request) {
    // The body starts after the blank line that ends the headers; the 4 skips that "\r\n\r\n".
    return nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4));
  }
  // Declaration order matters: db_ is opened from file_, so file_ has to be built first. Members
  // are destroyed in reverse, so the handle is released before the file's owner goes.
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  asio::thread_pool pool_{1};
};

TEST_F(ClientRegistryReports, DueStationsGoOutFiveHundredAtATime) {
  CloudDouble cloud({200}, {R"({"license_id": 77})"});
  set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
  set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "secret-token");
  reg::Registry r;
  auto const t0 = reg::Clock::time_point{} + 1000h;
  for (int i = 0; i < 1200; ++i) r.record(fp(i), KEY_A, "", "PC " + std::to_string(i), "h", t0);
  // One pass sends at most one batch, so 1200 stations need three: 500, 500 and 200. The fourth
  // pass finds nothing due and sends no request.
  for (int pass = 0; pass < 4; ++pass) report(r, t0 + std::chrono::minutes(pass));
  auto const seen = cloud.seen();
  ASSERT_EQ(seen.size(), 3u);
  std::set<std::string> reported;
  std::vector<std::size_t> sizes;
  for (auto const& text : seen) {
    EXPECT_NE(text.find("POST /v1/cloud/client-registry "), std::string::npos);
    EXPECT_NE(text.find("Authorization: Bearer secret-token"), std::string::npos);
    auto const body = body_of(text);
    sizes.push_back(body["stations"].size());
    for (auto const& s : body["stations"]) {
      // The first 16 characters are the opening brace, the key and the quote that starts its
      // value. nlohmann::json sorts the keys on parsing, so this says that no key sorts before the
      // fingerprint and that its value is a string.
      EXPECT_EQ(s.dump().substr(0, 16), R"({"fingerprint":")");
      EXPECT_EQ(s["public_key"], KEY_A);
      reported.insert(s["fingerprint"].get<std::string>());
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 200}));
  // The batch sizes add up to 1200 as well, so a full set means that no station was sent twice and
  // none was left out.
  EXPECT_EQ(reported.size(), 1200u);
  EXPECT_EQ(reg::cloud_license_id(), 77);
}

TEST_F(ClientRegistryReports, AFailedReportPausesReportsForTenMinutes) {
  CloudDouble cloud({503, 200}, {R"({"detail":"maintenance"})", "{}"});
  set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
  set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "secret-token");
  reg::Registry r;
  auto const t0 = reg::Clock::time_point{} + 1000h;
  r.record(fp(1), KEY_A, "", "PC", "h", t0);
  report(r, t0);
  report(r, t0 + 60s);
  report(r, t0 + 540s);
  // The passes at 60 and 540 seconds fall inside the pause and do not reach the cloud, although
  // the station is still due.
  EXPECT_EQ(cloud.seen().size(), 1u);
  report(r, t0 + 600s);
  EXPECT_EQ(cloud.seen().size(), 2u);
  EXPECT_TRUE(r.find(fp(1))->reported_at);
  report(r, t0 + 660s);
  // The pause is over, but the second report succeeded at 600 seconds, so the station is no longer
  // due.
  EXPECT_EQ(cloud.seen().size(), 2u);
}

TEST_F(ClientRegistryReports, WithoutATokenNothingIsSent) {
  CloudDouble cloud({200});
  set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
  reg::Registry r;
  auto const t0 = reg::Clock::time_point{} + 1000h;
  r.record(fp(1), KEY_A, "", "PC", "h", t0);
  report(r, t0);
  EXPECT_TRUE(cloud.seen().empty());
  // Nothing was sent, so the station must not count as reported; it stays due for the time when a
  // token is set.
  EXPECT_FALSE(r.find(fp(1))->reported_at);
}

TEST_F(ClientRegistryReports, OnlyAWholePositiveAccountIdIsKept) {
  set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "secret-token");
  // The order matters: the account id lives outside the registry and may still be 77 from an
  // earlier test. The first reply sets 41, and the others, being zero, negative, fractional, text
  // or not an object, must leave it.
  for (auto const* reply : {R"({"license_id": 41})", R"({"license_id": 0})", R"({"license_id": -3})",
                            R"({"license_id": 2.5})", R"({"license_id": "9"})", R"([41])", "null"}) {
    CloudDouble cloud({200}, {reply});
    set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
    // A fresh registry makes the station due again, so each reply is answered to a real request.
    reg::Registry r;
    r.record(fp(1), KEY_A, "", "PC", "h", reg::Clock::now());
    report(r, reg::Clock::now());
    EXPECT_EQ(cloud.seen().size(), 1u) << reply;
    EXPECT_EQ(reg::cloud_license_id(), 41) << reply;
  }
}

TEST_F(ClientRegistryReports, CloudRequestOutcomes) {
  set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "secret-token");
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string value_or_error;
  };
  // An empty body on success becomes JSON null. On failure the reply's "detail" is the error, even
  // when it is an empty string; the status text is used only when the body offers no detail, as
  // with 500 and "oops".
  for (auto const& c : std::vector<Case>{
           {204, "", true, "null"},
           {200, "", true, "null"},
           {200, R"({"a":1})", true, R"({"a":1})"},
           {200, "not json", false, "badResponse"},
           {409, R"({"detail":"taken"})", false, "taken"},
           {422, R"({"detail":""})", false, ""},
           {500, "oops", false, "httpStatus:500"},
       }) {
    CloudDouble cloud({c.status}, {c.body});
    set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
    auto const got = run(creq::request(*db_, pool_.get_executor(), "tournament_cloud", "GET", "/v1/x", std::nullopt));
    ASSERT_EQ(static_cast<bool>(got), c.ok) << c.status << " " << c.body;
    if (c.ok)
      EXPECT_EQ(got->dump(), c.value_or_error);
    else
      EXPECT_EQ(got.error(), c.value_or_error);
  }
  // Nothing listens: unreachable.
  set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, "http://127.0.0.1:1");
  auto const none = run(creq::request(*db_, pool_.get_executor(), "tournament_cloud", "GET", "/v1/x", std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), creq::CLOUD_UNREACHABLE);
}

}  // namespace
