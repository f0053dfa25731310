#pragma once
// A café whose client menu, restriction profiles, licence pool and ban
// checks the window edits: the station server over loopback with a real
// database file, the settings file in a home of the test's own (the saved
// documents carry the network the running server uses, so a save restarts
// no listener), a signed-in administrator, and helpers for stations of a
// given client version and occupant. The live settings are given back at
// the end.

#include <gtest/gtest.h>

#include <filesystem>

#include "menu_cafe.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

namespace games_cafe {

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;

// A test counts only the pushes its commands make (menu_cafe.hpp).
struct GamesCafe : menu_cafe::FirstContactPutOff, WindowCafe {
  vz_test::TempHome home;
  vs::Settings saved = vs::global_settings()->snapshot();
  // The signed-in administrator's id.
  std::string boss;

  GamesCafe() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    auto s = vs::global_settings()->snapshot();
    {
      auto g = h.server->lock_blocking();
      s.network.tcp_port = g->tcp_port;
      s.network.file_port = g->file_port;
      s.network.udp_port = g->udp_port;
      s.network.connection_key = g->connection_key;
      s.network.require_authenticated_frames = g->require_authenticated_frames;
    }
    s.age_restriction = {};
    s.client_restrictions = {};
    vs::global_settings()->replace(std::move(s));
    h.server->lock_blocking()->timings.reply_timeout = 500ms;
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
    auto c = h.app->db->get_conn();
    EXPECT_TRUE(c->execute_batch("DELETE FROM client_menu_apps; DELETE FROM client_menu_categories;"));
  }
  ~GamesCafe() { vs::global_settings()->replace(saved); }

  // The settings file can no longer be written: a folder stands in its place.
  void break_settings_file() {
    auto const file = veradazud_server::models::app_paths::paths()->settings_file;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::create_directories(file / "blocked");
  }

  // A connected station of that client version that has reported itself idle.
  std::shared_ptr<fake_station::FakeStation> station(std::string const& mac, std::string const& version) {
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = mac;
    o.hostname = "pc-" + mac.substr(mac.size() - 2);
    o.version = version;
    auto st = h.station(o);
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    EXPECT_TRUE(h.run(st->ping_with(info)));
    return st;
  }
  // A customer without a member account sits at the station.
  void seat_guest(std::string const& mac) {
    auto rec = (*h.record(mac))->lock_blocking();
    rec->status = cs::ClientStatus::Online;
    rec->session.emplace();
    rec->session->session_id = "s-" + mac;
    rec->session->user_type = cs::UserType::Guest;
  }

  template <class Cmd>
  static std::vector<Cmd> got(fake_station::FakeStation const& st) {
    std::vector<Cmd> out;
    for (auto const& c : st.received())
      if (auto const* m = c.template get_if<Cmd>()) out.push_back(*m);
    return out;
  }

  Json ok_call(std::string const& name, Json args) {
    bool ok = false;
    auto v = call(name, std::move(args), &ok);
    EXPECT_TRUE(ok) << name << ": " << v.dump();
    return v;
  }
  std::string error_of(std::string const& name, Json args) {
    bool ok = true;
    auto v = call(name, std::move(args), &ok);
    EXPECT_FALSE(ok) << name << ": " << v.dump();
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  std::string category(std::string const& name) {
    return ok_call("add_menu_category", {{"cat", {{"name", name}, {"icon", "g"}}}}).get<std::string>();
  }
  std::string app(std::string const& cat, std::string const& name, std::string const& exe) {
    return ok_call("add_menu_app",
                   {{"app", {{"category_id", cat}, {"name", name}, {"exe_path", exe}, {"icon", "i"}, {"is_launcher", false}}}})
        .get<std::string>();
  }
};

// The ids of the applications in a menu.
inline std::vector<std::string> app_ids(veradazud_types::types::client_menu::ClientMenuData const& menu) {
  std::vector<std::string> out;
  for (auto const& cat : menu.categories)
    for (auto const& a : cat.apps) out.push_back(a.id);
  return out;
}

}  // namespace games_cafe
