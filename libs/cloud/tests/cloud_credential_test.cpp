// The holder of the cloud access token: sealed at rest, one getter, clear rows
// sealed in place, another installation's key opens nothing, renewal through
// the hook, readiness and its waiters, and no log line carrying the token.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/cloud_credential.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_types/log_install.hpp"

namespace {

namespace asio = boost::asio;
namespace cred = veradazud_server::models::cloud_credential;
using veradazud_types::crypto::InstallationKey;
using namespace std::chrono_literals;

// Every line of the process, from the first test on, at every level.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> const& log_lines() {
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    s->set_pattern("%l %n: %v");
    veradazud_types::log::install({s}, 0, spdlog::level::trace);
    return s;
  }();
  return sink;
}

InstallationKey key_of(std::uint8_t fill) {
  InstallationKey k{};
  k.fill(fill);
  return k;
}

// A database file of its own, with the schema of a start.
class CloudToken : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)log_lines();
    char tmpl[] = "/tmp/vz-cloud-token-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto opened = veradazud_db::DbConn::open((dir_ / "veradazud.db").string());
    ASSERT_TRUE(opened);
    db_ = *opened;
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
    cred::reset_for_tests();
    cred::set_installation_key(key_of(7));
  }
  void TearDown() override {
    cred::reset_for_tests();
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::optional<std::string> row() {
    auto c = db_->get_conn();
    auto v = veradazud_db::app_settings::get(*c, cred::CLOUD_ACCESS_TOKEN_KEY);
    return v ? *v : std::nullopt;
  }
  void write_row(std::string const& text) {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, cred::CLOUD_ACCESS_TOKEN_KEY, text));
  }
  veradazud_types::Result<void> store(std::string_view token) {
    auto c = db_->get_conn();
    return cred::store_cloud_access_token(*c, token);
  }
  std::optional<std::string> token() { return cred::cloud_access_token(*db_); }

  std::filesystem::path dir_;
  std::shared_ptr<veradazud_db::DbConn> db_;
};

bool wait_ready_on(asio::io_context& io, std::chrono::steady_clock::duration limit) {
  auto f = asio::co_spawn(io, cred::wait_ready(limit), asio::use_future);
  io.run();
  io.restart();
  return f.get();
}

}  // namespace

TEST_F(CloudToken, AStoredTokenIsSealedReadBackAndMakesTheCredentialReady) {
  ASSERT_FALSE(cred::is_ready());
  ASSERT_TRUE(store("tok-1"));
  auto const stored = row();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("vzs1:")) << *stored;
  EXPECT_EQ(stored->find("tok-1"), std::string::npos);
  EXPECT_EQ(token(), "tok-1");
  EXPECT_TRUE(cred::is_ready());

  asio::io_context io;
  auto const started = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_ready_on(io, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a ready credential is not waited for";

  // A second store replaces the first.
  ASSERT_TRUE(store("  tok-2 "));
  EXPECT_EQ(token(), "tok-2");
}

TEST_F(CloudToken, RowsThatHoldNoUsableTokenReadAsNone) {
  struct Case {
    char const* name;
    std::optional<std::string> row;
  };
  Case const cases[] = {
      {"absent", std::nullopt},
      {"empty", ""},
      {"blanks", "  \t "},
      {"a damaged seal", "vzs1:AAAA"},
  };
  for (auto const& c : cases) {
    {
      auto conn = db_->get_conn();
      ASSERT_TRUE(cred::clear_cloud_access_token(*conn));
    }
    if (c.row) write_row(*c.row);
    EXPECT_EQ(token(), std::nullopt) << c.name;
    EXPECT_EQ(row(), c.row) << c.name << ": the row is left as it was";
  }
  EXPECT_FALSE(cred::is_ready()) << "no token, no readiness";
}

TEST_F(CloudToken, AClearRowIsReadAndSealedInPlace) {
  write_row(" tok-1 ");
  EXPECT_EQ(token(), "tok-1");
  auto const sealed = row();
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->starts_with("vzs1:")) << *sealed;
  EXPECT_EQ(token(), "tok-1");
  EXPECT_EQ(row(), sealed) << "a sealed row is not written again";
  EXPECT_TRUE(cred::is_ready());
}

TEST_F(CloudToken, AnotherInstallationsKeyOpensNothingAndLeavesTheRow) {
  ASSERT_TRUE(store("tok-1"));
  auto const sealed = row();
  cred::set_installation_key(key_of(8));
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_EQ(row(), sealed);
  cred::set_installation_key(key_of(7));
  EXPECT_EQ(token(), "tok-1") << "the right key still opens it";
}

TEST_F(CloudToken, WithoutTheInstallationKeyNothingIsStoredAndAClearRowStaysReadable) {
  cred::reset_for_tests();
  auto refused = store("tok-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), cred::INSTALLATION_KEY_UNAVAILABLE);
  EXPECT_EQ(row(), std::nullopt);
  write_row("tok-1");
  EXPECT_EQ(token(), "tok-1");
  EXPECT_EQ(row(), "tok-1") << "nothing to seal it with yet";
  cred::set_installation_key(key_of(7));
  EXPECT_EQ(token(), "tok-1");
  EXPECT_TRUE(row()->starts_with("vzs1:"));
}

TEST_F(CloudToken, StoringRefusesABlankTokenAndClearingRemovesTheRow) {
  auto blank = store("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), cred::TOKEN_BLANK);
  EXPECT_EQ(row(), std::nullopt);
  EXPECT_FALSE(cred::is_ready());

  ASSERT_TRUE(store("tok-1"));
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(cred::clear_cloud_access_token(*c));
    ASSERT_TRUE(cred::clear_cloud_access_token(*c)) << "an absent row is no error";
  }
  EXPECT_EQ(row(), std::nullopt);
  EXPECT_EQ(token(), std::nullopt);
}

TEST_F(CloudToken, RenewalGoesThroughTheInstalledHookOnly) {
  auto none = cred::renew_cloud_access_token(*db_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), cred::TOKEN_RENEWAL_UNAVAILABLE);

  ASSERT_TRUE(store("tok-1"));
  cred::set_token_renewer([] { return veradazud_types::Result<std::string>(veradazud_types::in_error, "refused"); });
  auto refused = cred::renew_cloud_access_token(*db_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");
  EXPECT_EQ(token(), "tok-1") << "a failed renewal keeps the token";

  cred::set_token_renewer([] { return veradazud_types::Result<std::string>(boost::system::in_place_value, "tok-2"); });
  auto renewed = cred::renew_cloud_access_token(*db_);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(*renewed, "tok-2");
  EXPECT_EQ(token(), "tok-2");
  EXPECT_TRUE(row()->starts_with("vzs1:"));
}

TEST_F(CloudToken, NoLogLineCarriesTheToken) {
  write_row("tok-secret-1");
  (void)token();
  cred::set_installation_key(key_of(9));
  (void)token();
  cred::set_installation_key(key_of(7));
  ASSERT_TRUE(store("tok-secret-2"));
  (void)token();
  cred::set_token_renewer([] { return veradazud_types::Result<std::string>(boost::system::in_place_value, "tok-secret-3"); });
  ASSERT_TRUE(cred::renew_cloud_access_token(*db_));
  auto const lines = log_lines()->last_formatted();
  bool sealed_line = false;
  for (auto const& l : lines) {
    EXPECT_EQ(l.find("tok-secret"), std::string::npos) << l;
    sealed_line = sealed_line || l.find("cloud access token sealed") != std::string::npos;
  }
  EXPECT_TRUE(sealed_line) << "the sealing in place is logged, without the token";
}

TEST(CloudTokenReadiness, WaitersWakeOnMarkReadyOrGiveFalseAtTheLimit) {
  cred::reset_for_tests();
  {
    asio::io_context io;
    auto const started = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_ready_on(io, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_FALSE(wait_ready_on(io, 0s));
  }
  // Three waiters on a multi-threaded pool, a mark from another thread.
  asio::thread_pool pool(3);
  std::vector<std::future<bool>> waits;
  for (int i = 0; i < 3; ++i) waits.push_back(asio::co_spawn(pool, cred::wait_ready(60s), asio::use_future));
  std::this_thread::sleep_for(50ms);
  auto const marked = std::chrono::steady_clock::now();
  cred::mark_ready();
  for (auto& w : waits) {
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready) << "a mark wakes every waiter";
    EXPECT_TRUE(w.get());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - marked, 5s);
  cred::mark_ready();  // later marks change nothing
  EXPECT_TRUE(cred::is_ready());
  pool.join();
  cred::reset_for_tests();
}
