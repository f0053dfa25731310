// Station tiles on their way to the window: the usage tick's refreshes wait
// for the end of the second and go out together, the latest per station; a
// tile after a change goes at once and an older waiting one never follows it.

#include "models/server/link/tile_batch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"

namespace srv = veradazud_server::models::server;
using veradazud_server::models::ui_handle::UiHandle;
using nlohmann::json;

namespace {

// A shell that takes batches: each delivery is one emit or one batch.
struct DeliveryShell : veradazud_server::models::ui_handle::DesktopApp,
                       veradazud_server::models::ui_handle::BatchingDesktop {
  using Emitted = veradazud_types::Result<void, veradazud_server::models::ui_handle::UiEmitError>;
  std::mutex m;
  std::vector<std::vector<std::pair<std::string, std::string>>> deliveries;
  Emitted emit_event(std::string_view name, std::string payload) override {
    std::lock_guard lk(m);
    deliveries.push_back({{std::string(name), std::move(payload)}});
    return {};
  }
  Emitted emit_events(std::vector<std::pair<std::string, std::string>> events) override {
    std::lock_guard lk(m);
    deliveries.push_back(std::move(events));
    return {};
  }
  Emitted emit_event_late(std::string_view name, std::string payload) override { return emit_event(name, payload); }
  void exit(int) override {}
  veradazud_types::Result<std::string> app_config_dir() override { return {boost::system::in_place_value, "/x"}; }
  // The tiles' "n" values of one delivery, in order.
  std::vector<int> ns(std::size_t i) {
    std::lock_guard lk(m);
    std::vector<int> out;
    for (auto const& [name, p] : deliveries.at(i)) {
      EXPECT_EQ(name, srv::EVENT_UI_CLIENT_COMMAND);
      out.push_back(json::parse(p).value("n", -1));
    }
    return out;
  }
};

json tile(std::string const& mac, int n) { return json{{"mac_address", mac}, {"n", n}}; }

}  // namespace

TEST(TileBatch, RefreshesOfASecondGoOutTogetherTheLatestPerStation) {
  boost::asio::io_context io;  // never run: the flush is called by hand
  srv::detail::flush_tiles();
  auto shell = std::make_shared<DeliveryShell>();
  auto const ui = UiHandle::desktop(shell);
  auto const a = srv::detail::next_tile_seq();
  auto const b = srv::detail::next_tile_seq();
  auto const a2 = srv::detail::next_tile_seq();
  srv::detail::offer_tile(ui, "tb:01", a, tile("tb:01", 1), io.get_executor());
  srv::detail::offer_tile(ui, "tb:02", b, tile("tb:02", 2), io.get_executor());
  srv::detail::offer_tile(ui, "tb:01", a2, tile("tb:01", 3), io.get_executor());
  // An older reading that comes late changes nothing.
  srv::detail::offer_tile(ui, "tb:01", a, tile("tb:01", 99), io.get_executor());
  EXPECT_TRUE(shell->deliveries.empty());
  srv::detail::flush_tiles();
  ASSERT_EQ(shell->deliveries.size(), 1u);
  // In the order the stations came, each once, with its latest tile.
  EXPECT_EQ(shell->ns(0), (std::vector<int>{3, 2}));
  // Nothing waits any more.
  srv::detail::flush_tiles();
  EXPECT_EQ(shell->deliveries.size(), 1u);
}

TEST(TileBatch, ATileAfterAChangeGoesAtOnceAndAnOlderOneNeverFollowsIt) {
  boost::asio::io_context io;
  srv::detail::flush_tiles();
  struct Case {
    char const* name;
    bool older_waiting;  // an older refresh waits when the change is sent
    bool older_late;     // an older refresh is offered after the change was sent
    bool newer_after;    // a newer refresh is offered after the change
    std::vector<int> flushed;
  };
  std::vector<Case> const cases = {
      {"older waiting is dropped", true, false, false, {}},
      {"older offered late is dropped", false, true, false, {}},
      {"newer refresh still goes", true, false, true, {7}},
  };
  int k = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<DeliveryShell>();
    auto const ui = UiHandle::desktop(shell);
    std::string const mac = "tc:0" + std::to_string(++k);
    auto const old_seq = srv::detail::next_tile_seq();
    if (c.older_waiting) srv::detail::offer_tile(ui, mac, old_seq, tile(mac, 1), io.get_executor());
    auto const change = srv::detail::next_tile_seq();
    srv::detail::emit_tile_now(ui, mac, change, tile(mac, 5));
    ASSERT_EQ(shell->deliveries.size(), 1u);
    EXPECT_EQ(shell->ns(0), (std::vector<int>{5}));
    if (c.older_late) srv::detail::offer_tile(ui, mac, old_seq, tile(mac, 1), io.get_executor());
    if (c.newer_after) srv::detail::offer_tile(ui, mac, srv::detail::next_tile_seq(), tile(mac, 7), io.get_executor());
    srv::detail::flush_tiles();
    if (c.flushed.empty()) {
      EXPECT_EQ(shell->deliveries.size(), 1u);
    } else {
      ASSERT_EQ(shell->deliveries.size(), 2u);
      EXPECT_EQ(shell->ns(1), c.flushed);
    }
  }
}

TEST(TileBatch, EachShellGetsItsOwnBatch) {
  boost::asio::io_context io;
  srv::detail::flush_tiles();
  auto one = std::make_shared<DeliveryShell>();
  auto two = std::make_shared<DeliveryShell>();
  srv::detail::offer_tile(UiHandle::desktop(one), "td:01", srv::detail::next_tile_seq(), tile("td:01", 1),
                          io.get_executor());
  srv::detail::offer_tile(UiHandle::desktop(two), "td:02", srv::detail::next_tile_seq(), tile("td:02", 2),
                          io.get_executor());
  srv::detail::offer_tile(UiHandle::desktop(one), "td:03", srv::detail::next_tile_seq(), tile("td:03", 3),
                          io.get_executor());
  srv::detail::flush_tiles();
  // One batch to each, in the order of its tiles; none lost.
  ASSERT_EQ(one->deliveries.size(), 1u);
  EXPECT_EQ(one->ns(0), (std::vector<int>{1, 3}));
  ASSERT_EQ(two->deliveries.size(), 1u);
  EXPECT_EQ(two->ns(0), (std::vector<int>{2}));
}

TEST(TileBatch, ARefreshGoesOutOnlyWhenTheStationChanged) {
  boost::asio::io_context io;
  srv::detail::flush_tiles();
  namespace cs = veradazud_types::types::client_server;
  auto shell = std::make_shared<DeliveryShell>();
  auto const ui = UiHandle::desktop(shell);
  std::string const mac = "te:01";
  auto reading = [&](std::uint32_t used, std::uint64_t t) {
    cs::UiInfo u;
    u.mac_address = mac;
    u.used_seconds = used;
    u.t = t;
    return u;
  };
  // What one second's refresh shows, if anything: the used seconds the
  // window receives.
  auto second = [&](cs::UiInfo u) {
    auto const before = shell->deliveries.size();
    srv::detail::offer_tile_if_changed(ui, mac, srv::detail::next_tile_seq(), std::move(u), io.get_executor());
    srv::detail::flush_tiles();
    std::vector<std::uint32_t> got;
    for (std::size_t i = before; i < shell->deliveries.size(); ++i)
      for (auto const& [name, p] : shell->deliveries[i]) got.push_back(json::parse(p).value("used_seconds", 0u));
    return got;
  };
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(second(reading(5, 100)), V{5}) << "the first refresh";
  EXPECT_EQ(second(reading(5, 101)), V{}) << "only the moment differs";
  EXPECT_EQ(second(reading(5, 102)), V{});
  EXPECT_EQ(second(reading(6, 103)), V{6}) << "a change";
  // A tile sent at once (another content): the next refresh takes up from it.
  srv::detail::emit_tile_now(ui, mac, srv::detail::next_tile_seq(), json{{"mac_address", mac}, {"used_seconds", 9}});
  EXPECT_EQ(second(reading(6, 104)), V{6});
  EXPECT_EQ(second(reading(6, 105)), V{});
  // A page that loads hears the station again.
  srv::window_page_loaded();
  EXPECT_EQ(second(reading(6, 106)), V{6});
  EXPECT_EQ(second(reading(6, 107)), V{});
}
