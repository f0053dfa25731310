// What a station's status report shows on its tile, over loopback against a
// real database file: the first active application as the current one with a
// start time never below 0, the traffic between two reports, and, after a
// restart, a stored system description that no longer reads giving an empty
// one and no memory record.

#include "harness.hpp"

#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_types/types/client_server/ui_records.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace spr = veradazud_server::models::session_pricing;

namespace {

struct TileHarness : Harness {
  TileHarness() {
    auto g = server->lock_blocking();
    g->pricing_settings = [] {
      auto s = std::make_shared<spr::PricingSettingsView>();
      s->pricing.base_price_per_hour = 3600;
      veradazud_types::types::settings::PricingGroup standard;
      standard.id = "standard";
      standard.name = "Standard";
      standard.locked = true;
      s->pricing.groups.push_back(standard);
      return std::shared_ptr<spr::PricingSettingsView const>(s);
    };
  }
};

cs::RunningAppState app(std::string name, std::int64_t start_time, bool active) {
  cs::RunningAppState a;
  a.app_name = std::move(name);
  a.app_exec = "C:\\" + a.app_name + ".exe";
  a.app_title = a.app_name + " window";
  a.pid = 300;
  a.start_time = start_time;
  a.run_time = 12;
  a.live = true;
  a.is_active = active;
  return a;
}

nlohmann::json last_tile(Harness& h, std::string const& mac) {
  nlohmann::json tile;
  for (auto const& [name, payload] : h.events->events()) {
    if (name == srv::EVENT_UI_CLIENT_COMMAND && payload.value("mac_address", "") == mac) tile = payload;
  }
  return tile;
}

}  // namespace

TEST(StationTileReports, CurrentApplicationTrafficAndARestoreThatNoLongerReads) {
  TileHarness h;
  std::string const mac = "02:7a:00:00:00:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  cs::LoginData walk_in;
  walk_in.user_type = cs::UserType::Guest;
  walk_in.payment_type = cs::PaymentType::PostPaid;
  walk_in.hour_price = 3600;
  walk_in.payment_method = "cash";
  auto started = h.run(srv::start_session(h.server, mac, walk_in));
  ASSERT_TRUE(started) << started.error();

  // The station reports the session it was given, as a station does.
  cs::PingInfo first;
  {
    auto rec = (*h.record(mac))->lock_blocking();
    ASSERT_TRUE(rec->session);
    first.session_info = *rec->session;
  }
  first.session_info.status = cs::ClientStatus::Online;
  first.os = {"Windows", "player", "10", "win32", "Windows 10 Pro"};
  first.network.rx = "0";
  auto r = h.run(st->ping_with(first));
  ASSERT_TRUE(r && srv::response_ok(*r));
  cs::PingInfo second = first;
  second.network.rx = "+42";
  second.running_apps = {app("idle", 100, false), app("game", -5, true), app("chat", 200, true)};
  r = h.run(st->ping_with(second));
  ASSERT_TRUE(r && srv::response_ok(*r));

  ASSERT_TRUE(eventually([&] { return last_tile(h, mac).value("rx", "") == "42"; }, 5s)) << last_tile(h, mac).dump();
  auto const tile = last_tile(h, mac);
  ASSERT_TRUE(tile["current_app"].is_object()) << tile.dump();
  EXPECT_EQ(tile["current_app"]["name"], "game");
  EXPECT_EQ(tile["current_app"]["path"], "C:\\game.exe");
  EXPECT_EQ(tile["current_app"]["start_time"], 0);
  EXPECT_EQ(tile["current_app"]["cpu_usage"], 0.0);
  EXPECT_EQ(tile["current_app"]["memory_usage"], 0);
  EXPECT_EQ(tile["current_app"]["user_id"], "");
  EXPECT_EQ(tile["running_apps"].size(), 3u);
  EXPECT_DOUBLE_EQ(tile["dl_speed"].get<double>(), 42.0 / 1048576.0);

  // A restart: the station's record goes, its runtime row stays, and the
  // stored system description is one that no longer reads.
  {
    auto g = h.server->lock_blocking();
    auto rec = g->remove_client(mac);
    ASSERT_TRUE(rec);
    auto rr = (*rec)->lock_blocking();
    if (rr->timer_stop) rr->timer_stop->store(true);
    if (rr->connection) rr->connection->close();
    rr->connection.reset();
  }
  st.reset();
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE client_runtime_sessions SET os_json = ?1, ram_json = 'null' WHERE mac_address = ?2",
                        std::string(R"({"os":"Windows","os_user":"player","os_version":"10","platform":"win32"})"),
                        mac));
    auto rows = c->query_int64("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1 AND "
                               "ram_json = 'null' AND os_json NOT LIKE '%distro%'",
                               mac);
    ASSERT_TRUE(rows && *rows);
    EXPECT_EQ(**rows, 1);
  }
  auto loaded = h.run(srv::load_sessions(h.server));
  ASSERT_TRUE(loaded) << loaded.error();
  auto rec = h.record(mac);
  ASSERT_TRUE(rec);
  auto const restored = cs::ui_info_json((*rec)->lock_blocking()->get_ui_info());
  // The station came back from its runtime row, with its session.
  EXPECT_EQ(restored["session_id"], first.session_info.session_id.value_or("")) << restored.dump();
  EXPECT_EQ(restored["os"], nlohmann::json::parse(R"({"os":"","os_user":"","os_version":"","platform":"","distro":""})"));
  EXPECT_TRUE(restored["ram"].is_null()) << restored.dump();
  EXPECT_TRUE(restored["current_app"].is_null()) << restored.dump();
}
