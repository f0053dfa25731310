// The cloud copies a settings save brings up to date, against a loopback
// double of the cloud: the cafe profile and the settings document are sent
// only when changed since the cloud last accepted them, a refused push is
// sent again by the next one, and without a token nothing leaves.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "cloud_double.hpp"
#include "money_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace asio = boost::asio;
namespace profile = veradazud_server::models::cafe_profile_sync;
namespace cloud = veradazud_server::models::cloud_settings;
namespace st = veradazud_types::types::settings;
using nlohmann::json;
using vz_cloud_double::CloudDouble;

namespace {

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

class CloudSync : public ::testing::Test {
 protected:
  ~CloudSync() override { st::global_settings()->replace(saved_); }
  void set(char const* key, std::string const& value) {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  std::string row(char const* key) {
    auto c = db_->get_conn();
    auto v = veradazud_db::app_settings::get(*c, key);
    return v && *v ? **v : "<absent>";
  }
  void connect(CloudDouble& cloud, bool token = true) {
    set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
    if (token) set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "secret-token");
  }
  void edit(std::function<void(st::Settings&)> f) {
    auto doc = st::global_settings()->snapshot();
    f(doc);
    st::global_settings()->replace(doc);
  }
  void push_profile() { run(profile::push_now(*db_, pool_.get_executor())); }
  void push_settings(bool force = false) { run(cloud::push_inner(*db_, pool_.get_executor(), force)); }
  static json body_of(std::string const& request) { return json::parse(request.substr(request.find("\r\n\r\n") + 4)); }

  st::Settings const saved_ = st::global_settings()->snapshot();
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  asio::thread_pool pool_{1};
};

TEST_F(CloudSync, TheCafeProfileGoesOutOnceAndAgainOnlyAfterAChangeOrARefusal) {
  CloudDouble cloud({200, 500, 204});
  edit([](st::Settings& s) {
    s.system.cafe_name = "Net Corner";
    s.system.cafe_latitude.reset();
    s.system.cafe_show_hourly_rate = true;
    s.system.cafe_show_occupancy = true;
    s.pricing.base_price_per_hour = 2500;
    s.pricing.currency_symbol = "  ";
  });
  // No token: nothing is sent, and the next push with one still sends.
  connect(cloud, false);
  push_profile();
  EXPECT_TRUE(cloud.seen().empty());
  EXPECT_EQ(row(profile::PROFILE_HASH_KEY), "<absent>");

  connect(cloud);
  push_profile();
  push_profile();  // unchanged: nothing
  auto seen = cloud.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("POST /v1/cloud/cafe-profile ", 0), 0u) << seen[0];
  EXPECT_NE(seen[0].find("Authorization: Bearer secret-token"), std::string::npos);
  auto const body = body_of(seen[0]);
  EXPECT_EQ(body["name"], "Net Corner");
  EXPECT_TRUE(body["latitude"].is_null());
  EXPECT_EQ(body["hourly_rate_minor"], 2500);
  EXPECT_TRUE(body["hourly_rate_currency"].is_null());  // a blank symbol is none
  EXPECT_FALSE(body.contains("show_occupancy"));
  std::string const accepted = row(profile::PROFILE_HASH_KEY);
  EXPECT_EQ(accepted.size(), 64u);

  // A change goes out; the cloud refuses it (500) and the hash stays, so
  // the next push sends the same profile again (204 accepts).
  edit([](st::Settings& s) {
    s.system.cafe_show_occupancy = false;
    s.system.cafe_show_hourly_rate = false;
  });
  push_profile();
  EXPECT_EQ(row(profile::PROFILE_HASH_KEY), accepted);
  push_profile();
  seen = cloud.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(body_of(seen[1]), body_of(seen[2]));
  EXPECT_EQ(body_of(seen[2])["show_occupancy"], false);
  EXPECT_TRUE(body_of(seen[2])["hourly_rate_minor"].is_null());
  EXPECT_NE(row(profile::PROFILE_HASH_KEY), accepted);
  push_profile();
  EXPECT_EQ(cloud.seen().size(), 3u);
}

TEST_F(CloudSync, TheSettingsCopyCarriesItsSectionHashesAndIsQueuedWhenRefused) {
  CloudDouble cloud({200, 500, 200}, {"", R"({"detail":"storage full"})", ""});
  edit([](st::Settings& s) {
    s.client_settings.admin_password_enc = "sealed";
    s.client_settings.admin_password_hash = "hashed";
    s.system.cafe_name = "First";
  });
  set("db.backup.hour", "3");

  // No token: the missing token is the kept error and nothing leaves.
  connect(cloud, false);
  push_settings();
  EXPECT_TRUE(cloud.seen().empty());
  EXPECT_EQ(row(cloud::PENDING_KEY), "1");
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), veradazud_server::models::cloud_request::CLOUD_TOKEN_MISSING);

  connect(cloud);
  push_settings();
  auto seen = cloud.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("POST /cloud/settings ", 0), 0u) << seen[0];
  auto body = body_of(seen[0]);
  EXPECT_EQ(body["changed"], "cafeteria,clients,consoles,gateway,maintenance,pricing,pricing_schedule,remote,sessions,system");
  EXPECT_EQ(body["sections"], "pricing,pricing_schedule,clients,sessions,cafeteria,system,consoles,remote,maintenance,gateway");
  auto const& doc = body["snapshot"];
  EXPECT_EQ(body["content_hash"], cloud::document_hash(doc));
  EXPECT_EQ(doc["system"]["cafe_name"], "First");
  EXPECT_EQ(doc["app_settings"], json({{"db.backup.hour", "3"}}));
  EXPECT_FALSE(doc["client_settings"].contains("admin_password_enc"));
  EXPECT_FALSE(doc["client_settings"].contains("admin_password_hash"));
  for (auto key : {"network", "disk_protection", "communication", "web_filter"}) EXPECT_FALSE(doc.contains(key)) << key;
  EXPECT_EQ(row(cloud::PENDING_KEY), "0");
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), "");
  EXPECT_EQ(row(cloud::DOC_HASH_KEY), body["content_hash"]);
  EXPECT_EQ(json::parse(row(cloud::SECTION_HASHES_KEY)), cloud::section_hashes(doc));
  EXPECT_NE(row(cloud::LAST_SYNC_KEY), "<absent>");

  // Unsynced sections alone change nothing; an unchanged copy is not sent.
  edit([](st::Settings& s) { s.communication.chat_enabled = !s.communication.chat_enabled; });
  push_settings();
  EXPECT_EQ(cloud.seen().size(), 1u);

  // A synced change names its section; the refusal's detail is kept and the
  // next push sends again although nothing changed since.
  std::string const accepted = row(cloud::DOC_HASH_KEY);
  edit([](st::Settings& s) { s.system.cafe_name = "Second"; });
  push_settings();
  EXPECT_EQ(row(cloud::PENDING_KEY), "1");
  EXPECT_EQ(row(cloud::LAST_ERROR_KEY), "storage full");
  EXPECT_EQ(row(cloud::DOC_HASH_KEY), accepted);
  push_settings();
  seen = cloud.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(body_of(seen[1])["changed"], "system");
  EXPECT_EQ(body_of(seen[2])["changed"], "system");
  EXPECT_EQ(row(cloud::PENDING_KEY), "0");
  EXPECT_EQ(row(cloud::DOC_HASH_KEY), body_of(seen[2])["content_hash"]);
  // A forced push sends even an unchanged copy.
  push_settings(true);
  EXPECT_EQ(cloud.seen().size(), 4u);
}

}  // namespace
