// Older client PCs: what the bridge records of what they report (the
// `clients` row, the older-station store, the station server's set, the
// inactivity timer) and the events the window gets; the start of the
// listeners from the settings and their autostart at start-up.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>

#include "services/legacy.hpp"
#include "money_app_support.hpp"
#include "services/settings_context.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/types/client_server/command.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace asio = boost::asio;
namespace lg = VeradAzud::legacy;
namespace lps = veradazud_legacy_protocol::server;
namespace ui = veradazud_server::models::ui_handle;

namespace {

// Keeps every emitted event in order of arrival. The bridge's coroutines run on the executor while
// the test thread reads, so the list is guarded by a mutex and readers get copies, which stay
// valid while further events arrive.
class Events : public ui::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(name), payload});
  }
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Filters the copy that all() returns and takes no lock itself: mu_ is not recursive, so holding
  // it across that call would deadlock. Order is kept, and the result is empty when no such event
  // came, in which case the tests' at(0) throws and fails the test.
  std::vector<Json> named(std::string const& name) {
    std::vector<Json> out;
    for (auto const& [n, p] : all())
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

struct LegacyApp : MoneyApp {
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<lg::LegacyRuntime> runtime = std::make_shared<lg::LegacyRuntime>();
  // The sink is installed before a test makes its bridge, so the very first event is already
  // recorded.
  LegacyApp() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    state->ui = ui::UiHandle::sink(events);
  }
  // Runs a coroutine on the app's executor and blocks until it ends; an exception thrown inside
  // comes out of get(). Call it from the test thread only, as blocking a thread the executor
  // depends on could wait forever.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(rt.a.executor(), std::move(task), asio::use_future).get();
  }
  bool in_server_set(std::string const& mac) {
    // State and MAC are passed as parameters, not captured: a coroutine copies its parameters into
    // its frame, while captures would stay behind in the lambda object.
    auto task = [](std::shared_ptr<veradazud_server::state::AppState> s, std::string m) -> asio::awaitable<bool> {
      auto g = co_await s->server->lock();
      co_return g->legacy_clients.contains(m);
    };
    return run(task(state, mac));
  }
  // Returns the record by value, so it can be examined after the store's lock is released. It is a
  // snapshot, and the tests call this again after each step that should change it.
  std::optional<veradazud_server::models::client_legacy::ClientLegacy> stored(std::string const& mac) {
    auto task = [](std::shared_ptr<lg::Store> s, std::string m)
        -> asio::awaitable<std::optional<veradazud_server::models::client_legacy::ClientLegacy>> {
      auto g = co_await s->lock();
      co_return g->get_by_mac(m);
    };
    return run(task(runtime->store, mac));
  }
};

lps::LegacyClientInfo station(std::string mac, std::string host) {
  lps::LegacyClientInfo info;
  info.mac = std::move(mac);
  info.host = std::move(host);
  info.user = "ayse";
  info.version = "3.4";
  info.addr = {boost::asio::ip::make_address_v4("192.168.1.20"), 51234};
  return info;
}

TEST(LegacyBridge, AConnectingStationIsRecordedAndAnnounced) {
  LegacyApp m;
  // Sixty seconds is far longer than the test needs, so the offline event further down comes from
  // on_disconnect and not from the inactivity timer.
  auto bridge = lg::make_bridge_handler(m.state, m.runtime, std::chrono::seconds(60), m.rt.a.executor());
  EXPECT_TRUE(m.run(bridge->on_connect(station("aa:01", "PC-1"))));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM clients WHERE mac = 'aa:01' AND display_name = 'PC-1' AND "
                    "ip = '192.168.1.20' AND hostname = 'PC-1'"),
            1);
  EXPECT_TRUE(m.in_server_set("aa:01"));
  auto const rec = m.stored("aa:01");
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->online);
  EXPECT_EQ(rec->user, "ayse");
  auto const all = m.events->all();
  // The order matters too: the connection is announced before the station is reported online. The
  // assertion stops the test before a short list is indexed.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "legacy:connected");
  EXPECT_EQ(all[0].second, Json::parse(R"({"addr":"192.168.1.20:51234","host":"PC-1","mac":"aa:01","version":"3.4"})"));
  EXPECT_EQ(all[1].first, "legacy:client_online");
  EXPECT_EQ(all[1].second["first_sight"], true);

  // A ping of a known station: no first sight, the row keeps its name and
  // a blank address does not replace the stored one.
  lps::LegacyPing ping;
  ping.mac = "aa:01";
  ping.host = "PC-1b";
  ping.ip = "";
  ping.used_time = 30;
  ping.remain_time = 90;
  m.run(bridge->on_ping(ping));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM clients WHERE mac = 'aa:01' AND display_name = 'PC-1' AND "
                    "ip = '192.168.1.20' AND hostname = 'PC-1b'"),
            1);
  auto const online = m.events->named("legacy:client_online");
  // One event is from the connect and one from the ping, so index 1 is the ping's.
  ASSERT_EQ(online.size(), 2u);
  EXPECT_EQ(online[1]["first_sight"], false);
  EXPECT_EQ(online[1]["remain_time"], 90);
  EXPECT_EQ(m.events->named("legacy:ping").at(0)["used_time"], 30);

  // A station without a host name is named by its MAC.
  m.run(bridge->on_connect(station("aa:02", "  ")));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM clients WHERE mac = 'aa:02' AND display_name = 'aa:02'"), 1);

  // Commands and unknown bytes are only announced.
  m.run(bridge->on_command("aa:01", veradazud_types::types::client_server::Command::with_code(4)));
  m.run(bridge->on_unsupported("aa:01", 77));
  // Command code 4 is announced by its name, "Logout", whereas the unknown byte 77 goes out as the
  // plain number.
  EXPECT_EQ(m.events->named("legacy:command").at(0), Json::parse(R"({"kind":"Logout","mac":"aa:01"})"));
  EXPECT_EQ(m.events->named("legacy:unsupported").at(0), Json::parse(R"({"cmd":77,"mac":"aa:01"})"));

  // The end of the connection takes it out of the set and the store's online list.
  m.run(bridge->on_disconnect("aa:01"));
  EXPECT_FALSE(m.in_server_set("aa:01"));
  // The record itself stays in the store after a disconnect; only its online flag is cleared.
  EXPECT_FALSE(m.stored("aa:01")->online);
  EXPECT_EQ(m.events->named("legacy:client_offline").at(0), Json::parse(R"({"mac":"aa:01","reason":"tcp_closed"})"));
  // A second disconnect of a station no longer in the set sends no offline event.
  m.run(bridge->on_disconnect("aa:01"));
  EXPECT_EQ(m.events->named("legacy:client_offline").size(), 1u);
}

TEST(LegacyBridge, ASilentStationGoesOfflineAfterItsTimeout) {
  LegacyApp m;
  auto bridge = lg::make_bridge_handler(m.state, m.runtime, std::chrono::seconds(1), m.rt.a.executor());
  m.run(bridge->on_connect(station("aa:09", "PC-9")));
  // Polls for at most 300 x 10 ms = 3 s, three times the timeout, and stops as soon as the event
  // arrives. No ping is sent, so the connect alone must have started the timer.
  for (int i = 0; i < 300 && m.events->named("legacy:client_offline").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto const offline = m.events->named("legacy:client_offline");
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0], Json::parse(R"({"mac":"aa:09","reason":"timeout"})"));
  EXPECT_FALSE(m.in_server_set("aa:09"));
  EXPECT_FALSE(m.stored("aa:09")->online);
}

TEST(LegacyListenersStart, RefusalsLeaveNothingRunning) {
  LegacyApp m;
  veradazud_types::types::settings::LegacySupportSettings s;
  EXPECT_TRUE(m.run(lg::apply_legacy_settings(m.state, m.runtime, s, 2)));  // disabled: nothing to start
  EXPECT_FALSE(m.runtime->listeners);
  s.enabled = true;
  s.key = "   ";
  auto const blank = m.run(lg::apply_legacy_settings(m.state, m.runtime, s, 2));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "legacy.emptyKey");
  s.key = "K3Y";
  // Three number groups instead of four. The key is valid by now, so the start gets past the key
  // check and is refused for the address.
  s.udp_multicast_ip = "230.4.4";
  auto const bad = m.run(lg::apply_legacy_settings(m.state, m.runtime, s, 2));
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(bad.error().rfind("bad multicast ip: ", 0), 0u) << bad.error();
  EXPECT_FALSE(m.runtime->listeners);
  EXPECT_TRUE(m.events->named("legacy:listeners_started").empty());
}

TEST(LegacyListenersStart, TheAutostartFollowsTheSettingsFile) {
  auto& logs = vz_test::log_capture();
  LegacyApp m;
  auto const file = veradazud_server::models::app_paths::paths()->settings_file;
  // Without the directory the stream below would fail to open silently, and the second half would
  // run on the default settings again.
  std::filesystem::create_directories(file.parent_path());
  // The default document: the older protocol is off, nothing is started.
  EXPECT_TRUE(m.run(lg::autostart_if_enabled(VeradAzud::settings_context(*m.state), m.state, m.runtime)));
  EXPECT_FALSE(m.runtime->listeners);
  // Enabled with a blank key: one warning, nothing running.
  std::ofstream(file) << R"({"legacy": {"enabled": true, "key": "  "}})";
  // A refused start still returns success, so the warning in the log is the only sign of it.
  EXPECT_TRUE(m.run(lg::autostart_if_enabled(VeradAzud::settings_context(*m.state), m.state, m.runtime)));
  EXPECT_TRUE(logs.wait_for("legacy autostart failed"));
  EXPECT_FALSE(m.runtime->listeners);
}

}  // namespace

namespace {

// Uses a blocking connect on its own io_context, independent of the app's executor. A refused
// connection gives false instead of throwing.
bool accepts_tcp(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

}  // namespace

// A save that switches the section off closes the three listeners before it
// answers, not at the next start.
TEST(LegacyListenersStart, ASaveThatSwitchesTheSectionOffClosesThemAtOnce) {
  LegacyApp m;
  // The save command is not handed the runtime, so it is registered with the app here.
  m.app.managed().manage(m.runtime);
  veradazud_types::types::settings::LegacySupportSettings s;
  s.enabled = true;
  s.key = "K3Y";
  s.udp_server_port = 47310;  // frames on 47312, files on 47317
  s.udp_client_port = 47311;
  auto const started = m.run(lg::apply_legacy_settings(m.state, m.runtime, s, 2));
  if (!started) GTEST_SKIP() << "the older-protocol listeners cannot start here: " << started.error();
  // Both ports must answer first, or the closed checks at the end would prove nothing.
  ASSERT_TRUE(accepts_tcp(47312));
  ASSERT_TRUE(accepts_tcp(47317));

  bool ok = false;
  Json doc = m.call("load_settings", Json::object(), &ok);
  ASSERT_TRUE(ok) << doc;
  doc["network"]["connection_key"] = "link-key";
  // Key and ports stay as started, so within this section the switch is what changes.
  doc["legacy"] = Json::object({{"enabled", false}, {"key", "K3Y"}, {"udp_server_port", 47310}, {"udp_client_port", 47311}});
  EXPECT_EQ(m.call("save_settings", {{"settings", doc}}, &ok), Json());
  ASSERT_TRUE(ok);
  // Checked without any waiting, so the listeners must be closed by the time the save returns.
  EXPECT_FALSE(m.runtime->listeners);
  EXPECT_FALSE(accepts_tcp(47312));
  EXPECT_FALSE(accepts_tcp(47317));
}
