// The client menu as every station gets it: 40 categories, 2,000
// applications (all visible, their text fields filled), 50 announcements and
// 50 events with participation forms, built by build_client_menu from the
// database and encoded for the client link as the push sends it.
//
// Beside it, in the same run and alternated with it, the same work done the
// plainest way: the same four SELECTs (categories, applications,
// announcements, events, each with its own WHERE and ORDER BY) stepped by
// plain SQLite on prepared statements, every column read and its bytes
// appended to one buffer. That is the floor of reading the catalogue at all;
// the menu build adds the records, the grouping of applications under their
// categories, the look from the settings and the wire encoding.
//
// Both sides are checked to read the same rows before anything is timed.
// Prints at the end:
//   menu build ratio R× (goal ≤ 3×)

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <string>
#include <thread>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/client_menu/apps.hpp"
#include "veradazud_db/client_menu/categories.hpp"
#include "veradazud_db/client_menu/posts.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/network/envelope.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace cm = veradazud_types::types::client_menu;
namespace cs = veradazud_types::types::client_server;
namespace q = veradazud_db::client_menu::queries;
namespace srv = veradazud_server::models::server;

bench_support::Program const bench_support::PROGRAM{"client menu bench", "client-menu"};

namespace {

constexpr std::size_t CATEGORIES = 40;
constexpr std::size_t APPS = 2000;
constexpr std::size_t ANNOUNCEMENTS = 50;
constexpr std::size_t EVENTS = 50;
constexpr double GOAL = 3.0;

using bench_support::check;

// The four statements of the catalogue's one reader, as it runs them.
constexpr char const* PLAIN_SELECTS[] = {
    "SELECT id, name, icon, sort_order FROM client_menu_categories WHERE visible = 1 ORDER BY sort_order ASC",
    "SELECT id, name, description, exe_path, icon, category_id, sort_order, pinned, visible, is_launcher, app_kind, "
    "icon_asset_id, icon_asset_mime, icon_asset_checksum, poster_asset_id, poster_asset_mime, poster_asset_checksum, "
    "hero_eligible, hero_priority, store_platform, store_app_id, launch_uri, store_url, windows_path, linux_path, "
    "macos_path, game_license_provider_key, cloud_game_id, game_genres, game_rating, game_release_year, "
    "game_description, cover_asset_id, cover_asset_mime, cover_asset_checksum, metadata_state "
    "FROM client_menu_apps ORDER BY sort_order ASC",
    "SELECT id, name, title, text, link, type, category, active, sort_order, impression_count, click_count "
    "FROM client_menu_announcements WHERE active = 1 ORDER BY sort_order ASC",
    "SELECT id, name, title, text, link, active, sort_order, form_fields_json, impression_count, click_count "
    "FROM client_menu_events WHERE active = 1 ORDER BY sort_order ASC",
};

// 64 hexadecimal digits that differ from one application to the next.
std::string hash_of(std::size_t i) {
  char buf[17];
  std::string h;
  for (std::size_t k = 0; k < 4; ++k) {
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>((i + 1) * 0x9E3779B97F4A7C15ULL + k));
    h += buf;
  }
  return h;
}

struct Cafe {
  std::shared_ptr<veradazud_db::DbConn> db = bench_support::fresh_schema_db();
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  std::vector<sqlite3_stmt*> plain;

  Cafe() {
    app->db = db;
    app->server = server;
    server->lock_blocking()->app_state = app;
    auto c = db->get_conn();
    check(bool(c->execute_batch("DELETE FROM client_menu_apps; DELETE FROM client_menu_categories; BEGIN;")), "clear");
    std::vector<std::string> cats;
    for (std::size_t i = 0; i < CATEGORIES; ++i) {
      auto id = q::add_category(*c, cm::NewMenuCategory{"Category " + std::to_string(i), "icon-" + std::to_string(i)});
      check(bool(id), "add_category", id ? "" : id.error());
      cats.push_back(*id);
    }
    for (std::size_t i = 0; i < APPS; ++i) {
      cm::NewMenuApp a;
      a.category_id = cats[i % CATEGORIES];
      a.name = "Application number " + std::to_string(i);
      a.description = "A game or program that customers start from the menu, number " + std::to_string(i);
      a.exe_path = "C:\\Games\\Application" + std::to_string(i) + "\\launcher.exe";
      a.icon = "🎮";
      a.app_kind = i % 2 ? cm::MenuAppKind::Game : cm::MenuAppKind::App;
      a.icon_asset_id = hash_of(i) + ".webp";
      a.icon_asset_mime = "image/webp";
      a.icon_asset_checksum = hash_of(i);
      a.poster_asset_id = hash_of(i + 1) + ".webp";
      a.poster_asset_mime = "image/webp";
      a.poster_asset_checksum = hash_of(i + 1);
      a.store_platform = "steam";
      a.store_app_id = std::to_string(100000 + i);
      a.launch_uri = "steam://run/" + std::to_string(100000 + i);
      a.store_url = "https://store.steampowered.com/app/" + std::to_string(100000 + i) + "/";
      a.windows_path = a.exe_path;
      a.game_genres = {"Action", "Adventure", "Strategy"};
      a.game_rating = 8.5;
      a.game_release_year = static_cast<std::int32_t>(2000 + i % 25);
      a.game_description = "The long description of the game shown on its card in the menu, number " + std::to_string(i);
      auto id = q::add_app(*c, a);
      check(bool(id), "add_app", id ? "" : id.error());
    }
    for (std::size_t i = 0; i < ANNOUNCEMENTS; ++i) {
      cm::NewMenuAnnouncement a;
      a.name = "announcement-" + std::to_string(i);
      a.title = "Tournament night " + std::to_string(i);
      a.text = "Every Friday from eight: bring your team, the winners play free for a week.";
      a.link = "https://cafe.example/news/" + std::to_string(i);
      a.active = true;
      check(bool(q::add_announcement(*c, a)), "add_announcement");
    }
    for (std::size_t i = 0; i < EVENTS; ++i) {
      cm::NewMenuEvent e;
      e.name = "event-" + std::to_string(i);
      e.title = "Cup " + std::to_string(i);
      e.text = "Sign up at your station; places are limited.";
      e.active = true;
      e.form_fields = {{"name", "Your name", true}, {"phone", "Phone number", true}, {"team", "Team", false}};
      check(bool(q::add_event(*c, e)), "add_event");
    }
    check(bool(c->execute_batch("COMMIT; ANALYZE;")), "commit");
    for (auto const* sql : PLAIN_SELECTS) {
      sqlite3_stmt* st = nullptr;
      check(sqlite3_prepare_v3(c->raw(), sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) == SQLITE_OK, "prepare",
            sqlite3_errmsg(c->raw()));
      plain.push_back(st);
    }
  }
  ~Cafe() {
    for (auto* st : plain) sqlite3_finalize(st);
    guard.reset();
    runner.join();
  }

  // The plain side: every row of the four statements, every column's bytes
  // appended to one buffer; the rows read.
  std::size_t plain_read(std::string& buf) {
    buf.clear();
    std::size_t rows = 0;
    auto c = db->get_conn();
    for (auto* st : plain) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        int const n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) {
          auto const* p = static_cast<char const*>(sqlite3_column_blob(st, i));
          buf.append(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        }
      }
      sqlite3_reset(st);
    }
    return rows;
  }

  // The subject: the menu as the push builds it, and its encoding.
  cm::ClientMenuData build() {
    auto built = asio::co_spawn(io, srv::build_client_menu(server), asio::use_future).get();
    if (!built || !*built) check(false, "build_client_menu", built ? "no database" : built.error());
    return std::move(**built);
  }
  std::size_t build_and_encode() {
    auto menu = build();
    cs::Command cmd{cs::command::ClientMenu{std::move(menu)}};
    return veradazud_server::network::encode_command(cmd).size();
  }
};

Cafe& cafe() {
  static Cafe& c = *new Cafe;
  return c;
}

void check_same_rows() {
  std::string buf;
  auto const rows = cafe().plain_read(buf);
  check(rows == CATEGORIES + APPS + ANNOUNCEMENTS + EVENTS, "the plain side's rows");
  auto const menu = cafe().build();
  std::size_t apps = 0;
  for (auto const& cat : menu.categories) apps += cat.apps.size();
  check(menu.categories.size() == CATEGORIES && apps == APPS, "the menu's categories and applications");
  check(menu.announcements.size() == ANNOUNCEMENTS && menu.events.size() == EVENTS, "the menu's posts");
  std::printf("catalogue: %zu column bytes read plainly, %zu bytes on the wire\n", buf.size(),
              cafe().build_and_encode());
}

void BM_MenuBuild(benchmark::State& state) {
  static bool const checked = (check_same_rows(), true);
  (void)checked;
  std::string buf;
  bench_ratio::alternate(
      state, [&] { benchmark::DoNotOptimize(cafe().plain_read(buf)); },
      [&] { benchmark::DoNotOptimize(cafe().build_and_encode()); }, "menu_per_s");
}
BENCHMARK(BM_MenuBuild)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

class MenuReporter : public bench_ratio::RatioReporter {
 public:
  void Finalize() override {
    RatioReporter::Finalize();
    auto const pct = alternated_ratio();
    if (pct <= 0) return;
    double const r = 100.0 / pct;
    std::printf("menu build ratio %.2f× (goal ≤ %g×)%s\n", r, GOAL, r <= GOAL ? "" : "  NOT met");
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MenuReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_support::bench_dir(), ec);
  return 0;
}
