// The station server's UI command: "start_server_socket".

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dispatch/dispatcher.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/server/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

using namespace VeradAzud;
using dispatch::Json;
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
