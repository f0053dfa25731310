#pragma once
// A café whose client menu the window edits: the station server over
// loopback with a real database file and one simulated station that has
// sent its first status report, a signed-in administrator, and helpers for
// the menu's commands. The menu tables start empty.

#include <gtest/gtest.h>

#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

namespace menu_cafe {

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;

// The pushes a station gets after its first status report are put off past
// each test's end, so that a test counts only the pushes its commands make.
struct FirstContactPutOff {
  FirstContactPutOff() { srv::set_first_contact_delay(std::chrono::hours(1)); }
  ~FirstContactPutOff() { srv::set_first_contact_delay(srv::FIRST_CONTACT_DELAY); }
};

struct MenuCafe : FirstContactPutOff, WindowCafe {
  vs::Settings saved = vs::global_settings()->snapshot();
  std::shared_ptr<fake_station::FakeStation> st;

  explicit MenuCafe(std::chrono::milliseconds reply_delay = std::chrono::milliseconds(0)) {
    sign_in(add_cashier("boss", rt::Admin{}));
    {
      auto c = h.app->db->get_conn();
      EXPECT_TRUE(c->execute_batch("DELETE FROM client_menu_apps; DELETE FROM client_menu_categories;"));
    }
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = "02:4d:00:00:00:01";
    o.reply_delay = reply_delay;
    st = h.station(o);
    EXPECT_TRUE(st);
    if (st) {
      EXPECT_TRUE(h.run(st->ping()));
    }
  }
  ~MenuCafe() { vs::global_settings()->replace(saved); }

  std::size_t menus() const { return received(*st, "ClientMenu"); }

  // A command that must succeed; its answer.
  Json ok_call(std::string const& name, Json args) {
    bool ok = false;
    auto v = call(name, std::move(args), &ok);
    EXPECT_TRUE(ok) << name << ": " << v.dump();
    return v;
  }
  // A command that must fail; its error text.
  std::string error_of(std::string const& name, Json args) {
    bool ok = true;
    auto v = call(name, std::move(args), &ok);
    EXPECT_FALSE(ok) << name;
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  std::string category(std::string const& name) {
    return ok_call("add_menu_category", {{"cat", {{"name", name}, {"icon", "🎮"}}}}).get<std::string>();
  }
  std::string app(std::string const& cat, std::string const& name) {
    return ok_call("add_menu_app", {{"app",
                                     {{"category_id", cat},
                                      {"name", name},
                                      {"exe_path", name + ".exe"},
                                      {"icon", "i"},
                                      {"is_launcher", false},
                                      {"icon_asset_id", "a.webp"}}}})
        .get<std::string>();
  }
  Json menu_app(std::string const& id) {
    for (auto const& a : ok_call("get_menu_apps", Json::object()))
      if (a["id"] == id) return a;
    return Json();
  }
  std::optional<std::string> exe_source(std::string const& id) {
    auto c = h.app->db->get_conn();
    auto r = c->query_text("SELECT exe_source FROM client_menu_scan_links WHERE app_id = ?1", id);
    return r && *r ? **r : std::optional<std::string>{};
  }
};

}  // namespace menu_cafe
