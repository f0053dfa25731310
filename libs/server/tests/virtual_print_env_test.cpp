// The server's spool environment: the settings snapshot, the station facts,
// the clock, and the job rows before and after start-up installed the state.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "money_test_support.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/virtual_print/server_env.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace vpe = veradazud_server::models::server::virtual_print;
namespace vpr = veradazud_virtual_print;
namespace st = veradazud_types::types::settings;

struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    io.stop();
    thread.join();
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }
};

struct LiveSettings {
  st::Settings saved = st::global_settings()->snapshot();
  ~LiveSettings() { st::global_settings()->replace(saved); }
};

}  // namespace

TEST(VirtualPrintEnv, SettingsSnapshot) {
  Loop loop;
  LiveSettings keep;
  auto server = srv::Server::new_shared();
  vpe::ServerEnv env(server);
  {
    auto live = st::global_settings()->lock();
    live->printers.virtual_print.enabled = false;
    live->printers.virtual_print.system_printer_name = "Office";
    live->printers.virtual_print.approval = st::VirtualPrintApproval::Cashier;
    live->printers.virtual_print.color_capable = true;
    live->pricing.currency_symbol = "$";
    live->pricing.bw_print_price_per_page = 20;
    live->pricing.color_print_price_per_page = 150;
    live->pricing.print_pricing_enabled = true;
    live->pricing.fraction_digits = 2;
  }
  auto off = loop.run(env.settings());
  EXPECT_FALSE(off.available);
  EXPECT_EQ(off.system_printer_name, "Office");
  EXPECT_EQ(off.approval, st::VirtualPrintApproval::Cashier);
  EXPECT_TRUE(off.color_capable);
  EXPECT_EQ(off.currency_symbol, "$");
  EXPECT_EQ(off.bw_print_price_per_page, 20);
  EXPECT_EQ(off.color_print_price_per_page, 150);
  EXPECT_TRUE(off.print_pricing_enabled);
  EXPECT_EQ(off.fraction_digits, 2);
  st::global_settings()->lock()->printers.virtual_print.enabled = true;
  EXPECT_TRUE(loop.run(env.settings()).available);  // this host applies the probe's budget
}

TEST(VirtualPrintEnv, StationFactsAndClock) {
  Loop loop;
  auto server = srv::Server::new_shared();
  vpe::ServerEnv env(server);
  EXPECT_EQ(loop.run(env.station("02:00:00:00:00:77")), (vpr::StationInfo{"02:00:00:00:00:77", {}, {}, {}}));
  veradazud_server::models::client::Client c;
  c.hostname = "seat-7";
  c.session.emplace();
  c.session->session_id = "s-7";
  c.member.emplace();
  c.member->id = "m-7";
  c.member->username = "ann";
  server->lock_blocking()->clients["02:00:00:00:00:07"] =
      std::make_shared<veradazud_server::sync::AsyncMutex<veradazud_server::models::client::Client>>(std::move(c));
  EXPECT_EQ(loop.run(env.station("02:00:00:00:00:07")),
            (vpr::StationInfo{"seat-7", std::string("s-7"), std::string("m-7"), std::string("ann")}));
  auto const a = env.now_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto const b = env.now_ms();
  EXPECT_GE(b, a + 20);
  EXPECT_EQ(env.spool_root().filename(), "vprint-spool");
}

TEST(VirtualPrintEnv, JobRowsNeedTheInstalledState) {
  Loop loop;
  auto server = srv::Server::new_shared();
  vpe::ServerEnv env(server);
  vpr::DurableJob job;
  job.job_id = "j";
  job.charge.billing_id = vpr::billing_id("aa:bb", "j");
  job.charge.mac = "aa:bb";
  auto refused = loop.run(env.save_job(job));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "app state not initialized");
  EXPECT_EQ(loop.run(env.load_job(job.charge.billing_id)), std::nullopt);
  EXPECT_TRUE(loop.run(env.unbilled_jobs()).empty());

  money_test::MoneyDb file;
  auto app = std::make_shared<veradazud_server::state::AppState>();
  app->db = file.open();
  server->lock_blocking()->app_state = app;
  ASSERT_TRUE(loop.run(env.save_job(job)));
  EXPECT_EQ(loop.run(env.load_job(job.charge.billing_id)), job);
  EXPECT_EQ(loop.run(env.submitted_jobs()).size(), 1u);
  server->lock_blocking()->app_state.reset();
}
