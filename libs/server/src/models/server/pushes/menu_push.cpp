// The client menu as stations receive it, and its push to every connected
// station.

#include <algorithm>
#include <map>
#include <mutex>

#include "models/server/link/push_support.hpp"
#include "models/server/link/station_view.hpp"
#include "veradazud_db/client_menu/queries.hpp"
#include "veradazud_db/client_tasks/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/login/member_qr.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace command = veradazud_types::types::client_server::command;
namespace cm = veradazud_types::types::client_menu;
using veradazud_types::in_error;

namespace {

constexpr std::string_view OP = "push_client_menu_to_connected_clients";

struct MenuPush {
  ServerHandle server;
  std::shared_ptr<cm::ClientMenuData const> menu;
  // The menu as every station without an age gate gets it, encoded once.
  std::shared_ptr<detail::SharedCommand const> encoded;
  std::vector<std::string> macs;
  // What the age gate reads alike for every station, read once; null when
  // no station can be gated.
  std::shared_ptr<age_gate::Reads const> gate_reads;
  // The gated menus, encoded once per set of hidden applications.
  std::mutex m;
  std::map<std::vector<std::string>, std::shared_ptr<detail::SharedCommand const>> gated;
};

asio::awaitable<std::shared_ptr<detail::SharedCommand const>> gated_menu(std::shared_ptr<MenuPush> p,
                                                                         age_gate::AgeGate const& gate) {
  std::vector<std::string> key(gate.blocked_app_ids.begin(), gate.blocked_app_ids.end());
  std::sort(key.begin(), key.end());
  {
    std::lock_guard lk(p->m);
    if (auto it = p->gated.find(key); it != p->gated.end()) co_return it->second;
  }
  cm::ClientMenuData copy = *p->menu;
  age_gate::apply_to_menu(copy, gate);
  Command cmd{command::ClientMenu{std::move(copy)}};
  auto sharing = detail::share_command(p->server, cmd);
  auto shared = co_await std::move(sharing);
  auto encoded = std::make_shared<detail::SharedCommand const>(std::move(shared));
  std::lock_guard lk(p->m);
  p->gated.insert_or_assign(std::move(key), encoded);
  co_return encoded;
}

// Whether the gate takes anything out of the menu.
bool narrows(cm::ClientMenuData const& menu, age_gate::AgeGate const& gate) {
  for (auto const& cat : menu.categories)
    for (auto const& app : cat.apps)
      if (gate.blocked_app_ids.contains(app.id)) return true;
  return false;
}

// True when the push to that station failed.
asio::awaitable<bool> push_menu_one(std::shared_ptr<MenuPush> p, std::size_t i) {
  auto const& mac = p->macs[i];
  std::optional<age_gate::AgeGate> gate;
  if (p->gate_reads) {
    auto gating = age_gate::for_mac(p->server, mac, p->gate_reads);
    gate = co_await std::move(gating);
  }
  auto encoded = p->encoded;
  if (gate && narrows(*p->menu, *gate)) {
    auto encoding = gated_menu(p, *gate);
    encoded = co_await std::move(encoding);
  }
  auto r = co_await detail::send_shared_command(p->server, mac, encoded);
  if (!r) {
    print_err("❌ " + std::string(OP) + " mac=" + mac + " err=" + r.error());
    co_return true;
  }
  if (!response_ok(*r)) {
    print_err("❌ " + std::string(OP) + " mac=" + mac + " code=" + std::to_string(response_code(*r)) +
              " reason=" + std::string(response_message(*r)));
    co_return true;
  }
  co_return false;
}

}  // namespace

asio::awaitable<Result<std::optional<cm::ClientMenuData>>> build_client_menu(ServerHandle server) {
  using R = Result<std::optional<cm::ClientMenuData>>;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return R{std::optional<cm::ClientMenuData>{}};
  cm::ClientMenuData menu;
  bool hide_on_online = false;
  {
    auto conn = app->db->get_conn();
    auto full = veradazud_db::client_menu::queries::get_full_menu(*conn);
    if (!full) co_return R{in_error, full.error()};
    menu = std::move(*full);
    auto tray = veradazud_db::client_tasks::queries::has_enabled_hide_to_tray_on_session_start(*conn);
    hide_on_online = tray && *tray;
  }
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    auto const& c = live->client_settings;
    menu.background = c.background;
    menu.theme = c.online_theme;
    menu.layout = c.online_layout;
    menu.display_mode = c.display_mode;
    menu.desktop_dock_width = c.desktop_dock_width;
    menu.desktop_dock_resizable = c.desktop_dock_resizable;
    menu.game_mode_show_taskbar = c.game_mode_show_taskbar;
    menu.desktop_color_scheme = c.desktop_color_scheme;
    menu.enable_ordering = c.enable_ordering;
    menu.time_warning = c.time_warning;
    menu.hide_button_enabled = c.hide_button_enabled;
    menu.tray_session_window_enabled = c.tray_session_window_enabled;
    menu.tray_session_window_style = c.tray_session_window_style;
    menu.persistent_qr.enabled = c.persistent_qr_enabled;
    auto const announcement = veradazud_types::text::trim(c.online_announcement);
    if (announcement.empty()) {
      menu.announcement.reset();
    } else {
      menu.announcement = std::string(announcement);
    }
    menu.idle_screen = c.idle_screen;
  }
  menu.hide_on_online = hide_on_online;
  {
    auto conn = app->db->get_conn();
    auto items = veradazud_db::idle_screen::queries::get_all_items(*conn);
    menu.idle_screen.items = items ? std::move(*items) : std::vector<cm::IdleScreenItem>{};
    menu.persistent_qr.url = persistent_qr_url(*conn);
  }
  co_return R{std::optional<cm::ClientMenuData>{std::move(menu)}};
}

asio::awaitable<Result<std::size_t>> push_client_menu_to_connected_clients(ServerHandle server) {
  using R = Result<std::size_t>;
  auto built = co_await build_client_menu(server);
  if (!built) co_return R{in_error, built.error()};
  if (!*built) co_return R{std::size_t{0}};
  auto p = std::make_shared<MenuPush>();
  p->server = server;
  p->menu = std::make_shared<cm::ClientMenuData const>(std::move(**built));
  {
    Command whole{command::ClientMenu{*p->menu}};
    auto shared = co_await detail::share_command(server, whole);
    p->encoded = std::make_shared<detail::SharedCommand const>(std::move(shared));
  }
  auto views = co_await detail::station_views(server);
  for (auto& v : views)
    if (v.connected) p->macs.push_back(std::move(v.mac));
  p->gate_reads = co_await age_gate::read_shared(server, "*");
  std::function<asio::awaitable<bool>(std::size_t)> job = [p](std::size_t i) { return push_menu_one(p, i); };
  std::function<asio::any_io_executor(std::size_t)> where = [p](std::size_t i) {
    return detail::station_link_of(p->server, p->macs[i]);
  };
  auto run = co_await detail::run_bounded_where<bool>(p->macs.size(), PUSH_CONCURRENCY, std::move(job), std::move(where));
  std::size_t failed = 0;
  for (auto const& r : run.results)
    if (r && *r) ++failed;
  for (auto const& why : run.panics) {
    print_err("❌ " + std::string(OP) + " task panicked: " + why);
    ++failed;
  }
  co_return R{failed};
}

}  // namespace veradazud_server::models::server
