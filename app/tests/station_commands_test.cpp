// The station server's UI command: "start_server_socket".

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

using namespace VeradAzud;
using Json = nlohmann::json;  // replies read back sorted, compared by content
namespace srv = veradazud_server::models::server;

namespace {

Json call(dispatch::Dispatcher& d, std::string const& name, bool* ok = nullptr) {
  std::promise<std::pair<bool, Json>> p;
  dispatch::UiCommandCall c;
  c.name = name;
  c.reply = dispatch::Reply(name, [&p](bool success, std::string text) { p.set_value({success, Json::parse(text)}); });
  EXPECT_TRUE(d.dispatch(c));
  auto const [success, value] = p.get_future().get();
  if (ok) *ok = success;
  return value;
}

}  // namespace

TEST(StationCommands, StartServerSocketStartsOnceAndBinds) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  dispatch::Dispatcher d{app, rt.a.executor(), dispatch::all_commands()};
  auto state = std::make_shared<veradazud_server::state::AppState>();
  state->server = srv::Server::new_shared();
  {
    auto g = state->server->lock_blocking();
    g->listen_host = "127.0.0.1";
    g->settings = [] {
      srv::ServerSettings s;
      s.network.tcp_port = 0;
      s.network.connection_key = "k";
      return s;
    };
  }
  app.managed().manage(state);
  bool ok = false;
  EXPECT_EQ(call(d, "start_server_socket", &ok), Json());
  EXPECT_TRUE(ok);
  EXPECT_EQ(call(d, "start_server_socket", &ok), Json("already_running"));
  EXPECT_FALSE(ok);
  std::uint16_t port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = state->server->lock_blocking()->bound_port;
  }
  EXPECT_NE(port, 0);
  srv::stop(state->server);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/fake_station.hpp"
#include "services/station_server.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"

TEST(StationCommands, WiredServerAdmitsAStationWithTheKeyOfTheLiveSettings) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  dispatch::Dispatcher d{app, rt.a.executor(), dispatch::all_commands()};
  auto const& live = veradazud_types::types::settings::global_settings();
  auto const saved = live->snapshot();
  {
    auto doc = live->lock();
    doc->network.tcp_port = 0;
    doc->network.connection_key = "cafe-key";
    doc->network.require_authenticated_frames = true;
  }
  auto state = std::make_shared<veradazud_server::state::AppState>();
  state->server = srv::Server::new_shared();
  auto db = veradazud_db::DbConn::open((h.root() / "veradazud.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(veradazud_db::schema::create_tables(*(*db)->get_conn()));
  state->db = *db;
  wire_station_server(state);
  state->server->lock_blocking()->listen_host = "127.0.0.1";
  app.managed().manage(state);
  bool ok = false;
  EXPECT_EQ(call(d, "start_server_socket", &ok), Json());
  std::uint16_t port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = state->server->lock_blocking()->bound_port;
  }
  ASSERT_NE(port, 0);

  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread t([&] { io.run(); });
  auto ping = [&](std::string key, std::string mac) {
    fake_station::StationOptions o;
    o.key = std::move(key);
    o.mac = std::move(mac);
    auto const ep = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    auto st = boost::asio::co_spawn(io, fake_station::FakeStation::connect(io.get_executor(), ep, o),
                                    boost::asio::use_future)
                  .get();
    EXPECT_TRUE(st) << st.error();
    auto r = boost::asio::co_spawn(io, (*st)->ping(), boost::asio::use_future).get();
    EXPECT_TRUE(r) << r.error();
    return std::pair{*r, *st};
  };
  auto [admitted, good] = ping("cafe-key", "02:a1:00:00:00:01");
  EXPECT_TRUE(srv::response_ok(admitted)) << srv::response_message(admitted);
  EXPECT_TRUE(state->server->lock_blocking()->get_client("02:a1:00:00:00:01"));
  auto [refused, bad] = ping("other", "02:a1:00:00:00:02");
  EXPECT_EQ(srv::response_message(refused), "authError");

  // A saved document with a new key restarts the listener and drops the stations.
  auto next = live->snapshot();
  next.network.connection_key = "new-key";
  live->replace(next);
  boost::asio::co_spawn(io, apply_settings_to_station_server(*state, next), boost::asio::use_future).get();
  for (int i = 0; i < 300 && !good->disconnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(good->disconnected());

  good.reset();
  bad.reset();
  srv::stop(state->server);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  guard.reset();
  io.stop();
  t.join();
  live->replace(saved);
}
