// A settings save that changes what stations show sends every connected
// station one client menu; one that leaves the client settings alone sends
// none.

#include <gtest/gtest.h>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "window_cafe.hpp"

namespace {

using window_cafe::Json;
namespace cs = veradazud_types::types::client_server;
namespace st = veradazud_types::types::settings;

std::size_t menus(fake_station::FakeStation const& s) {
  std::size_t n = 0;
  for (auto const& c : s.received())
    if (c.get_if<cs::command::ClientMenu>()) ++n;
  return n;
}

}  // namespace

TEST(SettingsPush, ChangedClientSettingsSendEveryStationOneMenu) {
  // The pushes of a station's first report are put off past the test, so
  // that it counts only the menus the save sends.
  namespace srv = veradazud_server::models::server;
  srv::set_first_contact_delay(std::chrono::hours(1));
  struct Restore {
    ~Restore() { veradazud_server::models::server::set_first_contact_delay(veradazud_server::models::server::FIRST_CONTACT_DELAY); }
  } restore;
  st::Settings const saved = st::global_settings()->snapshot();
  vz_test::TempHome home;
  veradazud_server::models::app_paths::init(home.install_root(), {});
  {
    window_cafe::WindowCafe cafe;
    std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
    for (auto mac : {"02:00:00:00:0b:01", "02:00:00:00:0b:02", "02:00:00:00:0b:03"})
      stations.push_back(cafe.h.reporting_station(mac));
    bool ok = false;
    Json doc = cafe.call("load_settings", Json::object(), &ok);
    ASSERT_TRUE(ok) << doc;
    // The network as the test server runs it, so that the save restarts nothing.
    doc["network"]["connection_key"] = e2e::KEY;
    doc["network"]["tcp_port"] = 0;
    doc["network"]["require_authenticated_frames"] = true;
    doc["system"]["cafe_name"] = "Same menu";
    auto first = cafe.call("save_settings", {{"settings", doc}}, &ok);
    ASSERT_TRUE(ok) << first;
    auto const before = menus(*stations[0]);
    doc["client_settings"]["online_announcement"] = "  Happy hour  ";
    auto second = cafe.call("save_settings", {{"settings", doc}}, &ok);
    ASSERT_TRUE(ok) << second;
    for (auto const& s : stations) {
      ASSERT_TRUE(e2e::eventually([&] { return menus(*s) == before + 1; })) << menus(*s);
      auto const last = [&] {
        std::optional<cs::command::ClientMenu> m;
        for (auto const& c : s->received())
          if (auto const* x = c.get_if<cs::command::ClientMenu>()) m = *x;
        return m;
      }();
      ASSERT_TRUE(last);
      EXPECT_EQ(last->value->announcement, "Happy hour");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto const& s : stations) EXPECT_EQ(menus(*s), before + 1);
  }
  st::global_settings()->replace(saved);
}
