// The server side of the station-logout kill test, as a program of its own
// so that the test can have it killed at one exact moment and start it again
// on the same folder.
//
//   vz_logout_child serve <dir> <kill-at>
//     starts as the program does (database, console start-up with its
//     money-write recovery, station server on loopback, the window's
//     "load_sessions"), makes sure the member "alice" exists with 30.00 in
//     the wallet, and writes "<port> <stations holding a session>" into
//     <dir>/ready. It then serves stations until it is stopped. <kill-at>
//     says when it sends itself SIGKILL:
//       settled  the moment a station logout's settlement commit is in the
//                file, before the runtime row is removed and before the
//                station is given back;
//       cleaned  the moment that runtime row is gone too, before the station
//                is given back or answered;
//       never    not at all.

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "road.hpp"

namespace {

constexpr char MEMBER[] = "alice";
constexpr char MEMBER_PASSWORD[] = "s3cret!";
// What the member paid into the wallet: fifty minutes at the road's hour price.
constexpr std::int64_t WALLET_MINOR = 3000;

[[noreturn]] void fail(char const* what, std::string const& why) {
  std::fprintf(stderr, "vz_logout_child: %s: %s\n", what, why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

std::size_t sessions_held(road::Road& r) {
  std::size_t n = 0;
  for (auto const& [mac, rec] : r.server()->lock_blocking()->client_list()) {
    (void)mac;
    n += rec->lock_blocking()->session.has_value() ? 1 : 0;
  }
  return n;
}

void ensure_member(road::Road& r) {
  if (auto made = road::ensure_wallet_member(r, MEMBER, MEMBER_PASSWORD, WALLET_MINOR); !made)
    fail("member", made.error());
}

struct KillPoint {
  std::string file;
  std::int64_t stops_before = 0;
  bool wait_for_cleanup = false;
};

constexpr char STOPS[] = "SELECT COUNT(*) FROM session_pricing_settlements WHERE settlement_stage = 'stop'";
// Runtime rows of sessions whose stop is already settled.
constexpr char SETTLED_RUNTIME_ROWS[] =
    "SELECT COUNT(*) FROM client_runtime_sessions r WHERE EXISTS (SELECT 1 FROM session_pricing_settlements s "
    "WHERE s.session_id = r.session_id AND s.settlement_stage = 'stop')";

// Runs after every commit on the server's connection, on the thread that
// committed, while the rest of the logout is still to come.
int on_commit(void* arg, sqlite3*, char const*, int) {
  auto const* k = static_cast<KillPoint const*>(arg);
  if (road::count_in_file(k->file, STOPS) <= k->stops_before) return SQLITE_OK;
  if (k->wait_for_cleanup && road::count_in_file(k->file, SETTLED_RUNTIME_ROWS) != 0) return SQLITE_OK;
  ::kill(::getpid(), SIGKILL);
  return SQLITE_OK;
}

int serve(road::fs::path const& dir, std::string const& kill_at) {
  if (kill_at != "settled" && kill_at != "cleaned" && kill_at != "never") fail("kill-at", kill_at);
  road::Road r({dir, true, std::chrono::milliseconds(200)});
  if (auto up = r.start(); !up) fail("start", up.error());
  auto const loaded = r.call("load_sessions", road::Json::object());
  if (!loaded.ok) fail("load_sessions", loaded.value.dump());
  ensure_member(r);
  static KillPoint kill;
  if (kill_at != "never") {
    kill.file = (dir / "veradazud.db").string();
    kill.stops_before = road::count_in_file(kill.file, STOPS);
    if (kill.stops_before < 0) fail("kill point", "unreadable file");
    kill.wait_for_cleanup = kill_at == "cleaned";
    auto conn = r.db()->get_conn();
    sqlite3_wal_hook(conn->raw(), on_commit, &kill);
  }
  {
    std::ofstream(dir / "ready.tmp") << r.port() << ' ' << sessions_held(r) << '\n';
  }
  road::fs::rename(dir / "ready.tmp", dir / "ready");
  // Serves until the test stops it (or the kill point ends it).
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "serve") return serve(argv[2], argv[3]);
  std::fprintf(stderr, "usage: vz_logout_child serve <dir> settled|cleaned|never\n");
  return 64;
}
