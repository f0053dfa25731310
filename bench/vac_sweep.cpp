// bench/vac_sweep: one Steam ban sweep of 10,000 members, all due, against a
// loopback double of the Steam Web API, beside the same work done the plainest
// way in the same run: the same 100 requests made by a plain libcurl loop on
// one handle, and the same 10,000 result rows upserted by plain SQLite on the
// same file in the same number of commits (one per group of 100).
//
// The two steps alternate in every iteration. The plain step writes its rows
// as checked long ago, so that every id is due again for the sweep that
// follows. Reported: the sweep's time over the plain step's. Goal: at most 2.
//
//   bench_vac_sweep [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http_double.hpp"
#include "ratio.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cheat_detection/steam_key.hpp"
#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/install_key.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cheat = veradazud_server::models::cheat_detection;
namespace srv = veradazud_server::models::server;

// With the ids sent in groups of 100, this gives 100 requests and 100 commits a step.
constexpr int MEMBERS = 10000;
constexpr char KEY[] = "BENCHKEY0123456789ABCDEF01234567";

// std::exit still destroys finished statics, so a failure in a later step runs ~Bench and removes
// the folder. A failure while Bench is being built does not, because the static never came into
// being.
void check(bool ok, char const* what) {
  if (!ok) {
    std::fprintf(stderr, "vac sweep bench: %s\n", what);
    std::exit(1);
  }
}

// Answers a request from its own query: one unbanned player for each id listed. The list runs from
// "steamids=" to the end of the target and is split at plain commas, so that parameter has to come
// last. A target without it gets an empty players array.
std::string players_of(std::string const& target) {
  auto const at = target.find("steamids=");
  std::string const joined = at == std::string::npos ? std::string() : target.substr(at + 9);
  std::string body = R"({"players":[)";
  std::size_t from = 0;
  bool first = true;
  while (from < joined.size()) {
    // The min turns "no comma found" into the end of the text. For "1,2" the ends are 1 and 3, and
    // from then becomes 4, which ends the loop.
    auto const comma = std::min(joined.find(',', from), joined.size());
    if (!first) body += ',';
    first = false;
    body += R"({"SteamId":")" + joined.substr(from, comma - from) +
            R"(","CommunityBanned":false,"VACBanned":false,"NumberOfVACBans":0,"DaysSinceLastBan":0,)"
            R"("NumberOfGameBans":0,"EconomyBan":"none"})";
    from = comma + 1;
  }
  return body + "]}";
}

// Holds both sides of the comparison on one database file. Member order matters: guard is built
// from io, and steam is up before the constructor body asks for its origin.
struct Bench {
  fs::path dir;
  std::shared_ptr<veradazud_db::DbConn> db;
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread runner;
  menu_doubles::HttpDouble steam{[](std::string const& target) {
    menu_doubles::Reply r;
    r.body = players_of(target);
    return r;
  }};
  std::vector<std::string> ids;
  std::vector<std::string> urls;
  sqlite3* plain = nullptr;
  sqlite3_stmt* upsert = nullptr;
  CURL* curl = nullptr;

  Bench() {
    // mkdtemp writes the folder's final name into this buffer, so it must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/vz-vac-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto opened = veradazud_db::DbConn::open((dir / "veradazud.db").string());
    check(bool(opened), "database");
    db = *opened;
    check(bool(veradazud_db::schema::create_tables(*db->get_conn())), "schema");
    veradazud_types::install_key::Key k{};
    k.fill(3);
    veradazud_types::install_key::set_installation_key(k);
    {
      // The connection is held only inside this block and is given back before the sweep's thread
      // and the second connection start.
      auto c = db->get_conn();
      check(bool(cheat::write_steam_api_key(*c, KEY)), "key");
      // One transaction around all the inserts; without it SQLite would commit each of the 10,000
      // rows on its own.
      check(bool(c->execute("BEGIN")), "begin");
      for (int i = 0; i < MEMBERS; ++i) {
        // Nine digits and eight more make a 17-digit id, from 76561198010000000 to
        // 76561198010009999, all different and of equal length.
        ids.push_back("765611980" + std::to_string(10000000 + i));
        check(bool(c->exec("INSERT INTO members (id, username, display_name, steam_id) VALUES (?1, ?1, ?1, ?1)",
                           ids.back())),
              "member");
      }
      check(bool(c->execute("COMMIT")), "commit");
    }
    app->db = db;
    app->server = server;
    // The sweep is handed nothing but the server handle, so the app state with its database must
    // be attached here before the first sweep.
    server->lock_blocking()->app_state = app;
    ::setenv(cheat::STEAM_API_URL_ENV, steam.origin().c_str(), 1);
    // Built once, outside the timed steps, with the groups that plain_step commits. The min keeps
    // a last, shorter group inside ids if MEMBERS stops being a multiple of the batch.
    for (std::size_t from = 0; from < ids.size(); from += cheat::VAC_BATCH)
      urls.push_back(cheat::player_bans_url(
          steam.origin(), KEY,
          std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                   ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + cheat::VAC_BATCH)))));
    // sweep_step blocks its caller until the coroutine ends, so io needs a thread of its own. The
    // guard keeps run() from returning while no sweep is under way.
    runner = std::thread([this] { io.run(); });

    check(sqlite3_open((dir / "veradazud.db").c_str(), &plain) == SQLITE_OK, "plain open");
    // busy_timeout makes this connection wait up to five seconds for the other one's write lock
    // instead of failing at once with SQLITE_BUSY.
    check(sqlite3_exec(plain, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;", nullptr,
                       nullptr, nullptr) == SQLITE_OK,
          "plain pragmas");
    // Preparing fails unless the table exists, so this comes after create_tables. Only the id is
    // bound; a row that is already there is overwritten, with checked_at back at 0.
    check(sqlite3_prepare_v2(plain,
                             "INSERT INTO cheat_vac_results (steam_id, vac_banned, number_of_vac_bans, "
                             "days_since_last_ban, community_banned, number_of_game_bans, economy_ban, checked_at) "
                             "VALUES (?1, 0, 0, 0, 0, 0, 'none', 0) ON CONFLICT(steam_id) DO UPDATE SET "
                             "vac_banned = excluded.vac_banned, number_of_vac_bans = excluded.number_of_vac_bans, "
                             "days_since_last_ban = excluded.days_since_last_ban, "
                             "community_banned = excluded.community_banned, "
                             "number_of_game_bans = excluded.number_of_game_bans, "
                             "economy_ban = excluded.economy_ban, checked_at = excluded.checked_at",
                             -1, &upsert, nullptr) == SQLITE_OK,
          "plain statement");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // One handle serves all the requests, which lets libcurl reuse an open connection between
    // them.
    curl = curl_easy_init();
    check(curl != nullptr, "curl");
  }
  // The thread must be joined before the members go, since destroying a joinable std::thread ends
  // the process. The statement is finalized first because sqlite3_close refuses a connection that
  // still has one.
  ~Bench() {
    guard.reset();
    io.stop();
    runner.join();
    curl_easy_cleanup(curl);
    sqlite3_finalize(upsert);
    sqlite3_close(plain);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // libcurl may deliver a body in several pieces, so each is appended. Returning any count other
  // than the bytes received would make the transfer fail.
  static size_t keep(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }

  // The plainest way: the same requests one after the other on one handle,
  // then the same rows, one commit per group.
  void plain_step() {
    std::string body;
    for (auto const& url : urls) {
      body.clear();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
      check(curl_easy_perform(curl) == CURLE_OK && !body.empty(), "plain request");
    }
    for (std::size_t from = 0; from < ids.size(); from += cheat::VAC_BATCH) {
      // Takes the write lock at the start, so any wait for the other connection happens here and
      // not in the middle of the group.
      check(sqlite3_exec(plain, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "plain begin");
      for (std::size_t i = from; i < std::min(ids.size(), from + cheat::VAC_BATCH); ++i) {
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy; ids is not changed after
        // the constructor, so the text outlives the step.
        sqlite3_bind_text(upsert, 1, ids[i].data(), static_cast<int>(ids[i].size()), SQLITE_STATIC);
        check(sqlite3_step(upsert) == SQLITE_DONE, "plain upsert");
        // A statement that has been stepped must be reset before it can be bound again.
        sqlite3_reset(upsert);
      }
      check(sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "plain commit");
    }
  }

  void sweep_step() {
    // get() waits for the sweep on the io thread and rethrows an exception that left the
    // coroutine.
    auto done = asio::co_spawn(io, cheat::run_vac_sweep(server), asio::use_future).get();
    check(bool(done), "sweep");
  }
};

// Built at the first call and shared by every later one. The library may call the benchmark
// function several times while it looks for an iteration count, and the set-up must not be
// repeated.
Bench& bench() {
  static Bench b;
  return b;
}

void BM_VacSweep(benchmark::State& state) {
  auto& b = bench();
  bench_ratio::alternate(
      state, [&] { b.plain_step(); }, [&] { b.sweep_step(); }, "sweeps_per_s");
  state.counters["requests"] = static_cast<double>(b.urls.size());
}
BENCHMARK(BM_VacSweep)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// Makes the inherited alternated_ratio public so that main can read it after the run.
class Reporter : public bench_ratio::RatioReporter {
 public:
  using RatioReporter::alternated_ratio;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)bench();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The percentage is the inverse of the printed ratio: 50 gives 2.00 and "met", 40 gives 2.50 and
  // "NOT met". Without a positive figure nothing is divided or printed. A missed goal leaves the
  // exit code at 0.
  if (double const pct = reporter.alternated_ratio(); pct > 0) {
    double const ratio = 100.0 / pct;
    std::printf("\nvac sweep ratio %.2f\xC3\x97 (goal \xE2\x89\xA4 2\xC3\x97, %s)\n", ratio,
                ratio <= 2.0 ? "met" : "NOT met");
  }
  return 0;
}
