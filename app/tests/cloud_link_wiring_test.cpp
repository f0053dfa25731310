// The cloud live link among the background tasks: slot 5 starts the link
// task with the shared state's station server, cloud-link switch and
// liveness record (the loopback cloud sees its Authenticate, and the
// credential is ready once the link read the token), the switch keeps it
// from connecting, and slot 16 fills the update keys from the catalogue.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "loopback_cloud.hpp"
#include "scheduler/cloud_link_wiring.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/models/cloud_link/link.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"

namespace {

namespace asio = boost::asio;
namespace cred = veradazud_server::models::cloud_credential;
namespace cl = veradazud_server::models::cloud_link;
using vz_loopback_cloud::LoopbackCloud;
using namespace std::chrono_literals;

// The link keeps the blocking pool it is given for the rest of the process,
// as the program's runtime does: never destroyed.
asio::thread_pool& blocking_pool() {
  // The static refers to a heap object, so process exit runs no pool destructor, which would stop
  // and join its one thread while a link may still hold the executor. Both link tests share this
  // pool.
  static asio::thread_pool& p = *new asio::thread_pool(1);
  return p;
}

// Each test gets its own directory, database and shared state. The credential module's state
// outlives a fixture, so it is reset on the way in and on the way out.
struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/vz-app-cloud-link-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
    EXPECT_TRUE(db);
    state = std::make_shared<veradazud_server::state::AppState>();
    state->db = *db;
    state->server = veradazud_server::models::server::Server::new_shared();
    state->cloud_link_switch = std::make_shared<std::atomic<bool>>(true);
    auto c = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::schema::create_tables(*c));
    cred::reset_for_tests();
    veradazud_types::crypto::InstallationKey key{};
    key.fill(9);
    cred::set_installation_key(key);
  }
  ~Fixture() {
    cred::reset_for_tests();
    // The fixture's reference to the state, and through it the database, goes before the directory
    // is removed.
    state.reset();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<veradazud_server::state::AppState> state;
};

TEST(CloudLinkWiring, SlotFiveStartsTheLinkWithTheSharedState) {
  Fixture f;
  {
    auto c = f.state->db->get_conn();
    ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-app"));
  }
  // Back to not ready, so the readiness check after the pass can be met only by the link's own
  // reading of the stored token.
  cred::reset_for_tests();
  veradazud_types::crypto::InstallationKey key{};
  // Same bytes as the fixture's key, because the token was stored while that one was set.
  key.fill(9);
  cred::set_installation_key(key);
  ASSERT_FALSE(cred::is_ready());
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  ::setenv(cl::CLOUD_URL_ENV, cloud.url().c_str(), 1);
  asio::io_context io;
  auto pass = VeradAzud::cloud_link_wiring::link_pass(f.state, io.get_executor(), blocking_pool().get_executor());
  auto started = asio::co_spawn(io, pass(), asio::use_future);
  // The spawned pass runs only while a thread drives io, and this thread is about to block on the
  // cloud's messages, so a second one runs it for at most 20 seconds.
  std::thread runner([&] { io.run_for(20s); });
  auto const auth = cloud.next_of("Authenticate", 20000ms);
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)["payload"]["license_token"], "tok-app");
  EXPECT_TRUE(started.get());
  EXPECT_TRUE(cred::is_ready()) << "the link read a token: the member sync's wait ends";
  // Polled, because the cloud sees Authenticate before the station can have handled the
  // confirmation.
  EXPECT_TRUE(vz_loopback_cloud::eventually([&] { return f.state->cloud_liveness.is_authenticated(); }, 10000ms));
  // Stopping first lets the join return at once instead of waiting out the 20 seconds.
  io.stop();
  runner.join();
}

TEST(CloudLinkWiring, TheSwitchKeepsTheLinkFromConnecting) {
  Fixture f;
  {
    auto c = f.state->db->get_conn();
    ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-app"));
  }
  // Switched off before the pass is spawned, so no connection attempt can slip in ahead of it.
  f.state->cloud_link_switch->store(false);
  LoopbackCloud cloud;
  ::setenv(cl::CLOUD_URL_ENV, cloud.url().c_str(), 1);
  asio::io_context io;
  auto pass = VeradAzud::cloud_link_wiring::link_pass(f.state, io.get_executor(), blocking_pool().get_executor());
  asio::co_spawn(io, pass(), asio::detached);
  std::thread runner([&] { io.run_for(2s); });
  runner.join();
  EXPECT_EQ(cloud.connections(), 0);
  auto c = f.state->db->get_conn();
  auto why = c->query_text("SELECT last_error FROM cloud_connection_state");
  ASSERT_TRUE(why && *why);
  // The recorded reason shows that the link ran and held back; zero connections alone would also
  // fit a link that never started.
  EXPECT_EQ(**why, cl::SWITCHED_OFF_REASON);
}

TEST(CloudLinkWiring, SlotSixteenFillsTheUpdateKeys) {
  Fixture f;
  LoopbackCloud cloud;
  ::setenv(cl::CLOUD_URL_ENV, cloud.url().c_str(), 1);
  cloud.serve_http("/v1/updates/catalog?channel=stable", 200,
                   R"({"client":{"windows":{"version":"5.4.0","url":"https://dl.veradazud.com/releases/client/5.4.0/setup.exe"},)"
                   R"("linux":{"version":"5.4.0","url":"https://dl.veradazud.com/releases/client/5.4.0/client.deb"}}})");
  asio::io_context io;
  auto pass = VeradAzud::cloud_link_wiring::catalogue_pass(f.state);
  auto done = asio::co_spawn(io, pass(), asio::use_future);
  // Runs on this thread until no work is left, so the future is ready below.
  io.run();
  EXPECT_TRUE(done.get());
  auto c = f.state->db->get_conn();
  // The dereference strips only the query's result, so a missing key compares as an empty optional
  // and fails its check.
  auto get = [&](char const* k) { return *veradazud_db::app_settings::get(*c, k); };
  EXPECT_EQ(get("update.target_version"), std::optional<std::string>("5.4.0"));
  // Both catalogue URLs lose their version and file name, /5.4.0/setup.exe and /5.4.0/client.deb,
  // which leaves one common base.
  EXPECT_EQ(get("update.client_base_url"), std::optional<std::string>("https://dl.veradazud.com/releases/client"));
  // Linux comes first here although the catalogue lists windows first.
  EXPECT_EQ(get("update.client_platforms"), std::optional<std::string>("linux,windows"));
}

}  // namespace
