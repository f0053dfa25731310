// The cloud copy of a pairing code against a loopback double of the cloud:
// the base address rule (plain http only for this machine), nothing sent
// without a stored token, the publication body, the outcomes by status and
// the withdrawal by lookup id.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "cloud_double.hpp"
#include "money_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/models/qr_link_sync.hpp"

namespace asio = boost::asio;
namespace cloud = veradazud_server::models::pairing_cloud;
namespace wire = veradazud_types::network::pairing;
namespace qr = veradazud_server::models::qr_link_sync;

namespace {

// Drives the calls that publish, withdraw and rotate codes in the cloud, and checks the raw HTTP
// requests a loopback double receives. The database rows hold the address and the token, so a test
// writes those rows, runs a coroutine to its end through run(), and then compares the outcome with
// what the double saw. The double is given its status codes up front and they are used up in call
// order, so the order of calls in a test matters. The address rule is a pure function and is
// checked here from a table, without a database.
TEST(PairingCloud, ApiBase) {
  struct Case {
    std::optional<std::string> url;
    std::string base;
  };
  for (auto const& c : std::vector<Case>{
           {std::nullopt, cloud::DEFAULT_API_BASE},
           {"  ", cloud::DEFAULT_API_BASE},
           {"cloud.example.com/ws", cloud::DEFAULT_API_BASE},
           {"wss://cloud.example.com:8443/v1/link", "https://cloud.example.com:8443"},
           {"http://localhost:8080/some/path", "http://localhost:8080"},
           {"ws://127.0.0.9:81/link", "http://127.0.0.9:81"},
           {"http://[::1]:9000/x", "http://[::1]:9000"},
           {"http://192.168.1.5:8080/x", "https://192.168.1.5:8080"},
           // A user part or a look-alike host never keeps plain http.
           {"http://127.0.0.1@example.com/x", "https://127.0.0.1@example.com"},
           {"http://127.example.com/x", "https://127.example.com"},
           {"http://localhost.example.com/", "https://localhost.example.com"},
       })
    EXPECT_EQ(cloud::api_base_of(c.url), c.base) << c.url.value_or("(none)");
}

using vz_cloud_double::CloudDouble;

// Runs a coroutine to its end on the calling thread. The order matters: io.run() returns once the
// coroutine has finished, so get() finds the result ready, and it rethrows an exception the
// coroutine ended with. Calling get() first would block for good, because nothing else drives this
// context.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

// A fixed payload for the publishing tests. They check the bundle's shape and never open it, so
// these values are not compared with anything.
wire::PairingPayload payload() {
  wire::PairingPayload p;
  p.connection_key = "cafe-key";
  p.cafe_name = "Cafe";
  p.tcp_port = 5001;
  p.file_port = 5002;
  p.udp_port = 5004;
  p.hosts = {"10.0.0.2"};
  p.server_public_key = wire::Key32{};
  return p;
}

class PairingCloudCalls : public ::testing::Test {
 protected:
  // The connection is given up when the helper returns, before the test makes its cloud call. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void set(char const* key, std::string const& value) {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  // Must stay declared before db_, whose initializer opens it; members are also destroyed in
  // reverse, so the database handle goes before the file.
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  asio::thread_pool pool_{1};
};

TEST_F(PairingCloudCalls, NothingIsSentWithoutAToken) {
  // The address points at a live double with an answer ready, so the token is the one thing that
  // can hold a request back.
  CloudDouble cloud_double({200});
  set(cloud::CLOUD_URL_KEY, cloud_double.url());
  EXPECT_EQ(run(cloud::publish(*db_, pool_.get_executor(), "123456", payload(), cloud::TTL_SECONDS)),
            cloud::PublishOutcome::NotPublished);
  set(cloud::CLOUD_TOKEN_KEY, "   ");
  // Withdrawal reports no outcome, so the empty list of seen requests is the evidence. This call
  // runs with a token of spaces, which must count as no token.
  run(cloud::withdraw(*db_, pool_.get_executor(), "123456"));
  EXPECT_TRUE(cloud_double.seen().empty());
}

TEST_F(PairingCloudCalls, PublishBodyOutcomesAndWithdrawal) {
  // Three publications take 201, 409 and 500 in turn, and the withdrawal takes 204.
  CloudDouble cloud_double({201, 409, 500, 204});
  set(cloud::CLOUD_URL_KEY, cloud_double.url() + "/ignored/path");
  set(cloud::CLOUD_TOKEN_KEY, "tok-1");
  auto const publish = [&] {
    return run(cloud::publish(*db_, pool_.get_executor(), "042917", payload(), cloud::TTL_SECONDS));
  };
  EXPECT_EQ(publish(), cloud::PublishOutcome::Published);
  EXPECT_EQ(publish(), cloud::PublishOutcome::Collision);
  // A server error gives the same outcome as a missing token; 409 alone is told apart, as a
  // collision.
  EXPECT_EQ(publish(), cloud::PublishOutcome::NotPublished);
  run(cloud::withdraw(*db_, pool_.get_executor(), "042917"));

  auto const seen = cloud_double.seen();
  ASSERT_EQ(seen.size(), 4u);
  // Derived from the code's bytes, so the same id must turn up in the POST body and in the DELETE
  // path.
  auto const lookup = wire::cloud_lookup_id(wire::code_bytes("042917"));
  // The stored address ended in /ignored/path, so this start also proves that the stored path is
  // not put before the API path.
  EXPECT_TRUE(seen[0].starts_with("POST /v1/cloud/pairing HTTP/1.1\r\n")) << seen[0];
  EXPECT_NE(seen[0].find("Authorization: Bearer tok-1\r\n"), std::string::npos);
  // The 4 skips the blank line that ends the headers. The ordered JSON type keeps the keys as
  // sent; the plain one would sort them and hide a change of order.
  auto const body = nlohmann::ordered_json::parse(seen[0].substr(seen[0].find("\r\n\r\n") + 4));
  std::vector<std::string> keys;
  for (auto const& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"lookup_id", "salt", "bundle", "ttl_seconds"}));
  EXPECT_EQ(body["lookup_id"], lookup);
  EXPECT_EQ(body["salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(body["ttl_seconds"], 1800);
  // Whole pairs of lowercase hex digits, at least one pair: an empty bundle, an odd digit or a
  // capital letter fails.
  EXPECT_TRUE(std::regex_match(body["bundle"].get<std::string>(), std::regex("([0-9a-f]{2})+")));
  EXPECT_TRUE(seen[3].starts_with("DELETE /v1/cloud/pairing/" + lookup + " HTTP/1.1\r\n")) << seen[3];
  EXPECT_NE(seen[3].find("Authorization: Bearer tok-1\r\n"), std::string::npos);
}

TEST_F(PairingCloudCalls, TheSealedTokenOfTheHolderIsTheBearer) {
  namespace cred = veradazud_server::models::cloud_credential;
  veradazud_types::crypto::InstallationKey key{};
  key.fill(3);
  // The key lives outside the fixture, so it outlasts this test unless it is reset at the end.
  cred::set_installation_key(key);
  CloudDouble cloud_double({201});
  set(cloud::CLOUD_URL_KEY, cloud_double.url());
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-sealed"));
  }
  EXPECT_EQ(run(cloud::publish(*db_, pool_.get_executor(), "042917", payload(), cloud::TTL_SECONDS)),
            cloud::PublishOutcome::Published);
  // Another installation's key opens nothing: nothing is sent.
  key.fill(4);
  // The stored row is still sealed under the key of 3s, so with 4s it cannot be opened and
  // publishing stops before any request.
  cred::set_installation_key(key);
  EXPECT_EQ(run(cloud::publish(*db_, pool_.get_executor(), "042917", payload(), cloud::TTL_SECONDS)),
            cloud::PublishOutcome::NotPublished);
  auto const seen = cloud_double.seen();
  // Two publications but one request: the second never reached the network.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Authorization: Bearer tok-sealed\r\n"), std::string::npos) << seen[0];
  {
    auto c = db_->get_conn();
    auto stored = veradazud_db::app_settings::get(*c, cloud::CLOUD_TOKEN_KEY);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->find("tok-sealed"), std::string::npos) << "the row holds no clear token";
  }
  cred::reset_for_tests();
}

// The request must contain the blank line after its headers; with no body behind it the result is
// empty.
std::string body_of(std::string const& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST_F(PairingCloudCalls, QrCodeMadeRotatedAndPushedOncePerPair) {
  CloudDouble cloud_double({200, 500, 200});
  set(cloud::CLOUD_URL_KEY, cloud_double.url());
  // A failed read, a missing row and an empty value all come back as an empty string.
  auto const get = [&](char const* key) {
    auto c = db_->get_conn();
    auto v = veradazud_db::app_settings::get(*c, key);
    return v && *v ? **v : std::string();
  };
  // The cycle takes its time as an argument, so 30 days pass without waiting.
  std::int64_t const now = 1'900'000'000;
  // No token yet: the code is made, nothing is sent.
  run(qr::run_cycle_at(*db_, pool_.get_executor(), now));
  auto const first = get(qr::CODE_KEY);
  EXPECT_TRUE(std::regex_match(first, std::regex("[A-Za-z0-9]{16}"))) << first;
  EXPECT_EQ(get(qr::ROTATED_KEY), std::to_string(now));
  EXPECT_TRUE(cloud_double.seen().empty());

  set(cloud::CLOUD_TOKEN_KEY, "tok-qr");
  run(qr::run_cycle_at(*db_, pool_.get_executor(), now + 10));
  ASSERT_EQ(cloud_double.seen().size(), 1u);
  EXPECT_TRUE(cloud_double.seen()[0].starts_with("POST /v1/cloud/qr HTTP/1.1\r\n"));
  // Compared as exact text: without a previous code the prev_code key is left out, not sent empty.
  EXPECT_EQ(body_of(cloud_double.seen()[0]), R"({"code":")" + first + R"("})");
  // The hash is stored after the 200 and marks this pair as delivered, which is why the next cycle
  // stays silent.
  EXPECT_EQ(get(qr::HASH_KEY), qr::pair_hash(first, ""));
  // The pair unchanged: nothing is sent.
  run(qr::run_cycle_at(*db_, pool_.get_executor(), now + 20));
  EXPECT_EQ(cloud_double.seen().size(), 1u);

  // 30 days on: a new code, the old one as previous; a 500 keeps the hash,
  // so the next cycle sends the same pair again.
  run(qr::run_cycle_at(*db_, pool_.get_executor(), now + qr::ROTATION_AGE_SECS));
  // The age is exactly the limit here, so rotation happens at the limit and not one second after
  // it.
  auto const second = get(qr::CODE_KEY);
  EXPECT_NE(second, first);
  EXPECT_EQ(get(qr::PREV_KEY), first);
  EXPECT_EQ(get(qr::HASH_KEY), qr::pair_hash(first, ""));
  // One second later the new code is fresh, so no second rotation happens; the stale hash alone
  // causes the resend.
  run(qr::run_cycle_at(*db_, pool_.get_executor(), now + qr::ROTATION_AGE_SECS + 1));
  auto const seen = cloud_double.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(body_of(seen[1]), R"({"code":")" + second + R"(","prev_code":")" + first + R"("})");
  EXPECT_EQ(body_of(seen[2]), body_of(seen[1]));
  EXPECT_EQ(get(qr::HASH_KEY), qr::pair_hash(second, first));

  // An unreadable time stamp rotates at the next cycle.
  set(qr::ROTATED_KEY, "soon");
  // Only two seconds have passed since the last rotation, so the move of the second code to
  // previous comes from the bad stamp, not from age.
  run(qr::run_cycle_at(*db_, pool_.get_executor(), now + qr::ROTATION_AGE_SECS + 2));
  EXPECT_EQ(get(qr::PREV_KEY), second);
}

}  // namespace
