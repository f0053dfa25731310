// The owner summaries' loop is started by the member sync task once its
// credential wait is over, and only once however often the task starts:
// against a loopback double of the vendor cloud, one first pass (3 days, 35
// days and the year in 10 requests) arrives, not two.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "loopback_cloud.hpp"
#include "money_app_support.hpp"
#include "scheduler/cloud_tasks.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/models/owner_summary.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace bg = VeradAzud::background;
namespace cred = veradazud_server::models::cloud_credential;
namespace os = veradazud_server::models::owner_summary;
using money_app_test::MoneyApp;

TEST(OwnerSummaryStart, TheMemberSyncStartsTheLoopOnce) {
  MoneyApp m;
  vz_loopback_cloud::LoopbackCloud cloud;
  cloud.serve_http(os::OWNER_SUMMARY_PATH, 200, "{}");
  ::setenv(veradazud_server::models::cloud_link::CLOUD_URL_ENV, cloud.url().c_str(), 1);
  cred::reset_for_tests();
  veradazud_types::crypto::InstallationKey key{};
  key.fill(9);
  cred::set_installation_key(key);
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-start"));
  }
  {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    g->pricing.currency_code = "eur";
    g->pricing.fraction_digits = 2;
  }
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  bg::ManualClock clock;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(io, VeradAzud::cloud_tasks::member_sync_start(clock, m.state->db, io.get_executor()),
                   asio::use_future)
        .get();
  auto marker = [&] {
    auto c = m.state->db->get_conn();
    auto v = veradazud_db::app_settings::get(*c, os::BACKFILL_KEY);
    return v && *v ? std::optional<std::string>(**v) : std::nullopt;
  };
  ASSERT_TRUE(vz_loopback_cloud::eventually([&] { return marker().has_value(); }, std::chrono::milliseconds(20000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto const requests = cloud.requests();
  EXPECT_EQ(requests.size(), 12u);
  for (auto const& r : requests) EXPECT_EQ(r.authorization, "Bearer tok-start");
  EXPECT_EQ(marker(), "EUR:2");
  work.reset();
  io.stop();
  runner.join();
  ::unsetenv(veradazud_server::models::cloud_link::CLOUD_URL_ENV);
  cred::reset_for_tests();
}

}  // namespace
