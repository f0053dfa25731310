// The server side of the kill test of moved sessions, as a program of its
// own so that the test can kill it and start it again on the same folder.
//
//   vz_move_child serve <dir> [after-commit]
//     starts as the program does (database, console start-up, the window's
//     "load_sessions"), registers two switched-off stations, starts one
//     prepaid session on the first the first time, writes <dir>/ready and
//     then moves that session back and forth between the two stations with
//     the window's "change_pc" until it is killed. With "after-commit" it
//     ends itself (as a crash would) the moment the first move's database
//     transaction has committed, before any station model has changed.
//   vz_move_child restart <dir>
//     starts the same way and prints "holders=<n> holder=<mac> sid=<id>
//     rows=<runtime rows>" of what the reload restored.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "road.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_types/uuid.hpp"

namespace {

constexpr char SEAT_A[] = "02:5b:00:00:00:0a";
constexpr char SEAT_B[] = "02:5b:00:00:00:0b";

[[noreturn]] void fail(char const* what, std::string const& why) {
  std::fprintf(stderr, "vz_move_child: %s: %s\n", what, why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// The station holding a session, if any, and how many do.
std::pair<std::size_t, std::string> holders(road::Road& r) {
  std::size_t n = 0;
  std::string mac;
  for (auto const& [m, rec] : r.server()->lock_blocking()->client_list()) {
    if (rec->lock_blocking()->session.has_value()) {
      ++n;
      mac = m;
    }
  }
  return {n, mac};
}

void start_up(road::Road& r) {
  if (auto up = r.start(); !up) fail("start", up.error());
  // Moving sessions is for an administrator.
  std::optional<road::gen::Cashier> boss;
  {
  auto conn = r.db()->get_conn();
  auto found = veradazud_db::cashiers::queries::get_cashier_by_username(*conn, "boss");
  if (!found) fail("cashier lookup", "");
  if (!*found) {
    road::gen::Cashier c;
    c.username = "boss";
    c.password = "secret";
    c.role = road::gen::cashier_role_type::Admin{};
    if (!veradazud_db::cashiers::queries::add_cashier(*conn, c)) fail("add cashier", "");
    found = veradazud_db::cashiers::queries::get_cashier_by_username(*conn, "boss");
  }
  auto active = veradazud_db::cashiers::queries::get_active_cashier_by_id(*conn, (**found).id);
  if (!active) fail("cashier", "not active");
  boss = *active;
  for (auto const* mac : {SEAT_A, SEAT_B}) {
    auto in = conn->exec("INSERT OR IGNORE INTO clients (mac, display_name, hostname, last_seen, add_time) "
                         "VALUES (?1, 'Seat ' || ?1, 'seat-' || ?1, 0, 0)",
                         std::string(mac));
    if (!in) fail("directory", in.error().message);
  }
  }
  {
    auto g = r.server()->lock_blocking();
    g->replace_cashier(boss);
    // The wake packets of the switched-off stations stay on this machine.
    g->wol_destination = "127.0.0.1";
  }
  auto const loaded = r.call("load_sessions", road::Json::object());
  if (!loaded.ok) fail("load_sessions", loaded.value.dump());
}

// The database file as another program would read it.
std::int64_t moves_committed(std::string const& file) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM seat_session_boundaries WHERE reason = 'change_pc'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

struct CrashAfterMove {
  std::string file;
  std::int64_t before = 0;
};

// Runs after every commit on the shared connection: once the move's
// transaction is in the file, the process ends there.
int on_commit(void* arg, sqlite3*, char const*, int) {
  auto const* c = static_cast<CrashAfterMove const*>(arg);
  if (moves_committed(c->file) > c->before) std::_Exit(9);
  return SQLITE_OK;
}

int serve(road::fs::path const& dir, bool after_commit) {
  road::Road r({dir, false, std::chrono::milliseconds(200)});
  start_up(r);
  auto [n, holder] = holders(r);
  if (n == 0) {
    std::string const sid = veradazud_types::new_uuid_v4();
    auto const started = r.call("start_session", road::start_args(SEAT_A, 3600, 3600, sid, "move:" + sid));
    if (!started.ok) fail("start_session", started.value.dump());
    std::ofstream(dir / "session") << sid << '\n';
    holder = SEAT_A;
  }
  static CrashAfterMove crash;
  if (after_commit) {
    crash.file = (dir / "veradazud.db").string();
    crash.before = moves_committed(crash.file);
    auto conn = r.db()->get_conn();
    sqlite3_wal_hook(conn->raw(), on_commit, &crash);
  }
  {
    std::ofstream(dir / "ready.tmp") << holder << '\n';
  }
  road::fs::rename(dir / "ready.tmp", dir / "ready");
  for (;;) {
    std::string const to = holder == SEAT_A ? SEAT_B : SEAT_A;
    auto const moved = r.call("change_pc", {{"fromMac", holder}, {"toMac", to}});
    if (!moved.ok) fail("change_pc", moved.value.dump());
    holder = to;
  }
}

int restart(road::fs::path const& dir) {
  road::Road r({dir, false, std::chrono::milliseconds(200)});
  start_up(r);
  auto const [n, holder] = holders(r);
  std::string sid;
  if (!holder.empty()) {
    auto rec = r.server()->lock_blocking()->get_client(holder);
    auto g = (*rec)->lock_blocking();
    sid = g->session->session_id.value_or("");
  }
  auto conn = r.db()->get_conn();
  auto rows = conn->query_int64("SELECT COUNT(*) FROM client_runtime_sessions WHERE session_id IS NOT NULL");
  std::printf("holders=%zu holder=%s sid=%s rows=%lld\n", n, holder.c_str(), sid.c_str(),
              static_cast<long long>(rows && *rows ? **rows : -1));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "serve")
    return serve(argv[2], argc == 4 && std::string(argv[3]) == "after-commit");
  if (argc == 3 && std::string(argv[1]) == "restart") return restart(argv[2]);
  std::fprintf(stderr, "usage: vz_move_child serve <dir> [after-commit] | restart <dir>\n");
  return 64;
}
