// What the window hears of stations that report over loopback: every status
// report's notice, and each station's tile about once a second, the
// stations' refreshes of one second delivered together, the latest tile per
// station; a change of a station reaches the window at once and is never
// followed by an older tile of that station.

#include "harness.hpp"

#include <map>
#include <set>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"
#include "veradazud_types/types/client_server/ui_records.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace uih = veradazud_server::models::ui_handle;

namespace {

// The window as a batching desktop shell sees it: every event with the
// number of the delivery it came in (one emit, or one batch).
class WindowShell : public uih::DesktopApp, public uih::BatchingDesktop {
 public:
  using Emitted = veradazud_types::Result<void, uih::UiEmitError>;
  Emitted emit_event(std::string_view name, std::string payload) override {
    std::lock_guard lk(m_);
    ++deliveries_;
    add(name, payload);
    return {};
  }
  Emitted emit_events(std::vector<std::pair<std::string, std::string>> events) override {
    std::lock_guard lk(m_);
    ++deliveries_;
    for (auto const& [name, payload] : events) add(name, payload);
    return {};
  }
  // Held back by the desktop shell; here recorded at once.
  Emitted emit_event_late(std::string_view name, std::string payload) override { return emit_event(name, payload); }
  void exit(int) override {}
  veradazud_types::Result<std::string> app_config_dir() override { return {boost::system::in_place_value, "/x"}; }

  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lk(m_);
    return events_;
  }
  std::vector<std::size_t> deliveries() {
    std::lock_guard lk(m_);
    return delivery_;
  }

 private:
  void add(std::string_view name, std::string const& payload) {
    events_.emplace_back(std::string(name), nlohmann::json::parse(payload));
    delivery_.push_back(deliveries_);
  }
  std::mutex m_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::size_t> delivery_;
  std::size_t deliveries_ = 0;
};

std::shared_ptr<WindowShell> attach_shell(Harness& h) {
  auto shell = std::make_shared<WindowShell>();
  h.server->lock_blocking()->ui = uih::UiHandle::desktop(shell);
  return shell;
}

bool is_tile(std::pair<std::string, nlohmann::json> const& e) { return e.first == srv::EVENT_UI_CLIENT_COMMAND; }

bool is_notice(std::pair<std::string, nlohmann::json> const& e, std::string const& cmd, std::string const& mac) {
  return e.first == srv::EVENT_UI_COMMAND && e.second.value("cmd", "") == cmd && e.second.value("mac", "") == mac;
}

cs::PingInfo report(cs::ClientStatus status) {
  cs::PingInfo info;
  info.os.os = "Windows";
  info.session_info.status = status;
  return info;
}

}  // namespace

TEST(WindowEvents, EveryReportIsShownAndEachStationsTileComesOnceASecond) {
  Harness h;
  auto const shell = attach_shell(h);
  std::vector<std::string> const macs = {"02:e7:00:00:00:01", "02:e7:00:00:00:02", "02:e7:00:00:00:03"};
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  for (auto const& mac : macs) {
    stations.push_back(h.reporting_station(mac));
    ASSERT_TRUE(stations.back());
  }
  auto const registered = std::chrono::steady_clock::now();
  std::vector<int> reports(macs.size(), 1);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(1s);
    auto r = h.run(stations[0]->ping_with(report(cs::ClientStatus::Idle)));
    ASSERT_TRUE(r && srv::response_ok(*r));
    ++reports[0];
  }
  // The last second's refreshes reach the window.
  std::this_thread::sleep_for(1500ms);
  int const seconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - registered).count());
  auto const events = shell->events();
  auto const deliveries = shell->deliveries();
  ASSERT_EQ(events.size(), deliveries.size());

  std::map<std::size_t, std::set<std::string>> tiles_by_delivery;
  std::map<std::string, int> tiles;
  std::map<std::string, nlohmann::json> last_tile;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!is_tile(events[i])) continue;
    auto const mac = events[i].second.value("mac_address", "");
    // A station's tile at most once in one delivery: the latest of its second.
    EXPECT_TRUE(tiles_by_delivery[deliveries[i]].insert(mac).second) << mac << " twice in one delivery";
    ++tiles[mac];
    last_tile[mac] = events[i].second;
  }
  // The stations' refreshes of one second came in one delivery.
  std::size_t together = 0;
  for (auto const& [d, in] : tiles_by_delivery) together += in.size() == macs.size() ? 1 : 0;
  EXPECT_GE(together, static_cast<std::size_t>(seconds - 2));

  for (std::size_t k = 0; k < macs.size(); ++k) {
    SCOPED_TRACE(macs[k]);
    auto const& mac = macs[k];
    // Every status report is shown.
    std::size_t notices = 0;
    for (auto const& e : events) notices += is_notice(e, "Ping", mac) ? 1 : 0;
    EXPECT_EQ(notices, static_cast<std::size_t>(reports[k]));
    // One tile for each second the station's tick ran, beside the one of its
    // first report (Idle from nothing): none lost, none doubled.
    EXPECT_GE(tiles[mac], seconds - 1);
    EXPECT_LE(tiles[mac], seconds + 2);
    // The last tile is the station as its record stands.
    auto rec = h.record(mac);
    ASSERT_TRUE(rec);
    auto const now = cs::ui_info_json((*rec)->lock_blocking()->get_ui_info());
    for (char const* key : {"status", "hostname", "display_name", "mac_address", "connected", "ip", "version", "os"}) {
      EXPECT_EQ(last_tile[mac][key], now[key]) << key;
    }
  }
}

TEST(WindowEvents, AChangeOfAStationIsShownAtOnceAndNoOlderTileFollowsIt) {
  Harness h;
  auto const shell = attach_shell(h);
  std::string const mac = "02:e7:00:00:01:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // The station's tick refreshes its tile meanwhile.
  std::this_thread::sleep_for(1200ms);
  auto r = h.run(st->ping_with(report(cs::ClientStatus::Maintenance)));
  ASSERT_TRUE(r && srv::response_ok(*r));
  auto const tile_statuses = [&] {
    std::vector<std::string> out;
    for (auto const& e : shell->events())
      if (is_tile(e) && e.second.value("mac_address", "") == mac) out.push_back(e.second.value("status", ""));
    return out;
  };
  // Answered after the window had the new tile.
  auto const at_answer = tile_statuses();
  ASSERT_FALSE(at_answer.empty());
  EXPECT_EQ(at_answer.back(), "Maintenance");
  std::this_thread::sleep_for(2500ms);
  auto const later = tile_statuses();
  ASSERT_GT(later.size(), at_answer.size()) << "the tick's refreshes go on";
  for (std::size_t i = at_answer.size(); i < later.size(); ++i) EXPECT_EQ(later[i], "Maintenance") << i;
}

TEST(WindowEvents, AStationThatDoesNotChangeIsNotShownAgainWhileOneThatChangesIs) {
  Harness h;
  auto const shell = attach_shell(h);
  // One station in maintenance: nothing of its tile moves. One idle: its
  // idle time grows every second.
  std::string const still = "02:e7:00:00:02:01", moving = "02:e7:00:00:02:02";
  auto a = h.reporting_station(still);
  auto b = h.reporting_station(moving);
  ASSERT_TRUE(a && b);
  auto r = h.run(a->ping_with(report(cs::ClientStatus::Maintenance)));
  ASSERT_TRUE(r && srv::response_ok(*r));
  auto const count = [&](std::string const& mac) {
    std::size_t n = 0;
    for (auto const& e : shell->events()) n += is_tile(e) && e.second.value("mac_address", "") == mac ? 1 : 0;
    return n;
  };
  // The refreshes after the change have gone out.
  std::this_thread::sleep_for(2500ms);
  auto const still_before = count(still), moving_before = count(moving);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(count(still), still_before) << "an unchanged tile was sent again";
  EXPECT_GE(count(moving), moving_before + 2);
  // What the window has of the still station is its record.
  nlohmann::json last;
  for (auto const& e : shell->events())
    if (is_tile(e) && e.second.value("mac_address", "") == still) last = e.second;
  auto rec = h.record(still);
  ASSERT_TRUE(rec);
  auto now = cs::ui_info_json((*rec)->lock_blocking()->get_ui_info());
  ASSERT_FALSE(last.is_null());
  last.erase("t");
  now.erase("t");
  EXPECT_EQ(last, now);
}
