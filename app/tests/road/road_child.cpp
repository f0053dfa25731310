// The server side of the kill test, as a program of its own so that the test
// can kill it at any moment and start it again on the same folder.
//
// Both modes first start on the folder the way the program does: the
// database file, the console start-up with its money-write recovery, the
// station server, then the window's "load_sessions" once a cashier is signed
// in.
//
//   vz_road_child serve <dir> <mac>
//     then writes "<port> <stations holding a session>" into <dir>/ready,
//     waits for the station <mac> to report, and starts and stops prepaid
//     cash sessions on it until it is killed. Each start carries its session
//     id and, as the ledger draft's note, "road:" and that id, so that every
//     trace of a start can be told apart afterwards. The session id also
//     picks what is done with it (road::mix_of): a plain stop, a stop with
//     session and orders drafts, repeated starts, or a start on a registered
//     station that is switched off.
//   vz_road_child money <dir> <mac>
//     as serve, but moves time and money on running sessions: a prepaid
//     start ("road:" and its id) gets five paid minutes (noted "road-add:"
//     and the id), two minutes taken back with a refund, and a plain stop;
//     a post-paid start gets a part payment and is cancelled. The session
//     id picks the road (road::money_mix_of).
//   vz_road_child consoles <dir> <kill-at> <trial>
//     starts with the console registry and its loop, makes sure the consoles
//     PS-1 .. PS-3 exist, writes one line per console holding a session into
//     <dir>/ready ("<device id> <name> <prepaid 0|1> <cost>", then "end"),
//     waits for <dir>/go, stops every session the start-up restored, and then
//     runs console sessions until it sends itself SIGKILL: prepaid starts
//     paying cash (noted "road-console:" and an id, each of its own amount)
//     with their stops, post-paid starts with a part payment of 500 and a
//     stop that refunds an overpay. <kill-at> says when, after the first
//     <trial> % 3 sessions:
//       journal  a prepaid start's journal entry is in the file, before the
//                console starts and before the ledger write;
//       armed    the console started and its journal entry says so, before
//                the ledger write;
//       inside   a stop's settlement writes the archive row, before its
//                commit;
//       after    that commit is in the file, before the console is stopped.
//   vz_road_child restart <dir>
//     then prints "restored=<stations holding a session>" and ends.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "road.hpp"
#include "veradazud_types/types/general/console.hpp"
#include "veradazud_types/uuid.hpp"

namespace {

[[noreturn]] void fail(char const* what, std::string const& why) {
  std::fprintf(stderr, "vz_road_child: %s: %s\n", what, why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

bool station_reported(road::Road& r, std::string const& mac) {
  auto rec = r.server()->lock_blocking()->get_client(mac);
  if (!rec) return false;
  auto g = (*rec)->lock_blocking();
  return g->connection != nullptr && g->status == road::cs::ClientStatus::Idle;
}

// The stations holding a session.
std::size_t sessions_held(road::Road& r) {
  std::size_t n = 0;
  for (auto const& [mac, rec] : r.server()->lock_blocking()->client_list()) {
    (void)mac;
    n += rec->lock_blocking()->session.has_value() ? 1 : 0;
  }
  return n;
}

// The program's start-up on the folder: the road (with the console start-up
// and its money-write recovery), then the window's "load_sessions".
void start_up(road::Road& r) {
  if (auto up = r.start(); !up) fail("start", up.error());
  auto const loaded = r.call("load_sessions", road::Json::object());
  if (!loaded.ok) fail("load_sessions", loaded.value.dump());
}

int serve(road::fs::path const& dir, std::string const& mac) {
  road::Road r({dir, true, std::chrono::milliseconds(200)});
  start_up(r);
  {
    std::ofstream(dir / "ready.tmp") << r.port() << ' ' << sessions_held(r) << '\n';
  }
  road::fs::rename(dir / "ready.tmp", dir / "ready");
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!station_reported(r, mac)) {
    if (std::chrono::steady_clock::now() > end) fail("station", "did not report");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The switched-off station: in the directory, never connected.
  auto const offline = road::offline_twin(mac);
  {
    auto c = r.db()->get_conn();
    // Names are unique in the directory: each twin has its own.
    auto in = c->exec("INSERT OR IGNORE INTO clients (mac, display_name, hostname, last_seen, add_time) "
                      "VALUES (?1, 'Seat off ' || ?1, 'seat-off-' || ?1, 0, 0)",
                      offline);
    if (!in) fail("directory", in.error().message);
  }
  for (;;) {
    std::string const sid = veradazud_types::new_uuid_v4();
    auto const mix = road::mix_of(sid);
    auto const seat = mix == road::Mix::OfflineStation ? offline : mac;
    auto const args = road::start_args(seat, road::KILL_SEAT_SECONDS, road::KILL_SEAT_MINOR, sid, "road:" + sid);
    auto const started = r.call("start_session", args);
    if (!started.ok) fail("start_session", started.value.dump());
    if (mix == road::Mix::RepeatedStarts) {
      // The window's retry answers as the start did; another start on the
      // busy seat is refused.
      auto const again = r.call("start_session", args);
      if (!again.ok || again.value != started.value) fail("repeated start_session", again.value.dump());
      std::string const other = veradazud_types::new_uuid_v4();
      auto const refused = r.call("start_session", road::start_args(seat, road::KILL_SEAT_SECONDS, road::KILL_SEAT_MINOR, other,
                                                                      "road:" + other));
      if (refused.ok || refused.value != "sessionAlreadyRunning") fail("start on a busy seat", refused.value.dump());
    }
    road::Json stop = road::stop_args(seat);
    if (mix == road::Mix::StopWithDrafts) {
      auto c = r.db()->get_conn();
      auto in = c->exec("INSERT INTO orders (mac, status, total_amount) VALUES (?1, 'open', ?2)", seat,
                        road::ORDER_MINOR);
      if (!in) fail("open order", in.error().message);
      stop = road::stop_with_drafts_args(seat, road::ORDER_MINOR, road::stop_note(sid));
    }
    auto const stopped = r.call("stop_session", stop);
    if (!stopped.ok) fail("stop_session", stopped.value.dump());
  }
}

// An administrator at the till, and post-paid PC sessions allowed with a
// ten-minute cancel limit: what the time and money commands need.
void open_the_till(road::Road& r) {
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    live->sessions.enable_pc_postpaid = true;
    live->sessions.cancel_limit_minutes = 10;
  }
  auto conn = r.db()->get_conn();
  auto found = veradazud_db::cashiers::queries::get_cashier_by_username(*conn, "till");
  if (!found) fail("till", "cashier lookup");
  if (!*found) {
    road::gen::Cashier c;
    c.username = "till";
    c.password = "secret";
    c.role = road::gen::cashier_role_type::Admin{};
    if (!veradazud_db::cashiers::queries::add_cashier(*conn, c)) fail("till", "add cashier");
    found = veradazud_db::cashiers::queries::get_cashier_by_username(*conn, "till");
    if (!found || !*found) fail("till", "cashier missing");
  }
  auto active = veradazud_db::cashiers::queries::get_active_cashier_by_id(*conn, (**found).id);
  if (!active) fail("till", "cashier not active");
  r.server()->lock_blocking()->replace_cashier(*active);
}

void must(road::Road& r, char const* name, road::Json args) {
  auto const a = r.call(name, std::move(args));
  if (!a.ok) fail(name, a.value.dump());
}

// A time or money change refused because the station is claimed for a moment
// (the pricing tick claims every running station for its transaction) has
// changed nothing; the cashier asks again, and so does this child.
void must_claiming(road::Road& r, char const* name, road::Json const& args) {
  for (int attempt = 0;; ++attempt) {
    auto const a = r.call(name, args);
    if (a.ok) return;
    bool const claimed = a.value.is_string() &&
                         a.value.get<std::string>().find("reduceTimeInProgress") != std::string::npos;
    if (!claimed || attempt == 200) fail(name, a.value.dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

int money(road::fs::path const& dir, std::string const& mac) {
  road::Road r({dir, true, std::chrono::milliseconds(200)});
  start_up(r);
  open_the_till(r);
  {
    std::ofstream(dir / "ready.tmp") << r.port() << ' ' << sessions_held(r) << '\n';
  }
  road::fs::rename(dir / "ready.tmp", dir / "ready");
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!station_reported(r, mac)) {
    if (std::chrono::steady_clock::now() > end) fail("station", "did not report");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (;;) {
    std::string const sid = veradazud_types::new_uuid_v4();
    if (road::money_mix_of(sid) == road::MoneyMix::Prepaid) {
      must(r, "start_session", road::start_args(mac, 600, 600, sid, "road:" + sid));
      must_claiming(r, "add_time", {{"mac", mac}, {"minute", 5}, {"tx", road::session_draft(300, road::add_note(sid))}});
      must_claiming(r, "reduce_time", {{"mac", mac}, {"minute", 2}, {"refund", true}});
      must(r, "stop_session", road::stop_args(mac));
    } else {
      must(r, "start_session", {{"mac", mac}, {"data", road::postpaid_walk_in(sid)}});
      must(r, "collect_session_partial_payment", {{"mac", mac}, {"paidAmount", 500}, {"paymentMethod", "cash"}});
      must(r, "cancel_session", {{"mac", mac}});
    }
  }
}

// ---- console sessions killed mid-way ------------------------------------------

constexpr int CONSOLES = 3;
constexpr char PREPARED_STARTS[] =
    "SELECT COUNT(*) FROM pending_monetary_writes WHERE status = 'prepared' AND scope_key LIKE 'console_start|%'";
constexpr char ARMED_STARTS[] =
    "SELECT COUNT(*) FROM pending_monetary_writes WHERE status = 'armed' AND scope_key LIKE 'console_start|%'";
constexpr char ARCHIVES[] = "SELECT COUNT(*) FROM console_sessions";

struct ConsoleKill {
  std::string file;
  std::string at;
  std::atomic<bool> armed{false};
  std::int64_t archives_before = 0;
};
ConsoleKill console_kill;

// After every commit on the server's connection, on the committing thread.
int on_console_commit(void*, sqlite3*, char const*, int) {
  auto const& k = console_kill;
  if (!k.armed.load()) return SQLITE_OK;
  bool const now = (k.at == "journal" && road::count_in_file(k.file, PREPARED_STARTS) > 0) ||
                   (k.at == "armed" && road::count_in_file(k.file, ARMED_STARTS) > 0) ||
                   (k.at == "after" && road::count_in_file(k.file, ARCHIVES) > k.archives_before);
  if (now) ::kill(::getpid(), SIGKILL);
  return SQLITE_OK;
}

// Every row written on that connection, inside its transaction.
void on_console_row(void*, int op, char const*, char const* table, sqlite3_int64) {
  if (console_kill.armed.load() && console_kill.at == "inside" && op == SQLITE_INSERT &&
      std::strcmp(table, "console_sessions") == 0) {
    ::kill(::getpid(), SIGKILL);
  }
}

road::Json console_draft(std::int64_t amount, std::optional<std::string> note = std::nullopt) {
  road::gen::TransactionDraft d;
  d.transaction_type = "consoles";
  d.payment_method = "cash";
  d.charged_amount = amount;
  d.note = std::move(note);
  return veradazud_types::json_codec::to_json(d);
}

// The running console's stop as the window sends it: a prepaid session paid
// at its start sends no draft; a post-paid one gives an overpay back.
road::Json console_stop_args(std::string const& name, bool prepaid) {
  if (prepaid) return {{"name", name}};
  return {{"name", name}, {"tx", console_draft(0)}, {"overpayResolution", "refund"}};
}

int consoles(road::fs::path const& dir, std::string const& at, int trial) {
  if (at != "journal" && at != "armed" && at != "inside" && at != "after") fail("kill-at", at);
  road::Options o{dir, false, std::chrono::milliseconds(200)};
  o.consoles = true;
  road::Road r(o);
  start_up(r);
  open_the_till(r);
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    live->sessions.enable_console_postpaid = true;
    live->pricing.console_startup_fee = 0;
  }
  for (int i = 0; i < CONSOLES; ++i) {
    std::string const name = "PS-" + std::to_string(i + 1);
    auto const found = r.call("get_console", {{"name", name}});
    if (!found.ok) fail("get_console", found.value.dump());
    if (!found.value.is_null()) continue;
    road::gen::ConsoleDeviceInfo info;
    info.name = name;
    info.console_type = "PS5";
    info.pricing_type = road::gen::ConsolePricingType::Custom;
    info.price = 36000;  // ten minor units a second
    must(r, "add_console", {{"console", veradazud_types::json_codec::to_json(info)}});
  }
  std::map<std::string, bool> held;  // name -> prepaid
  {
    std::ofstream ready(dir / "ready.tmp");
    auto g = r.state()->console_container->lock_blocking();
    for (auto const& [name, d] : g->consoles) {
      if (d.status == road::gen::ConsoleStatus::Idle) continue;
      held.emplace(name, d.is_prepaid);
      ready << d.device_id << ' ' << name << ' ' << (d.is_prepaid ? 1 : 0) << ' ' << d.cost << '\n';
    }
    ready << "end\n";
  }
  road::fs::rename(dir / "ready.tmp", dir / "ready");
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!road::fs::exists(dir / "go")) {
    if (std::chrono::steady_clock::now() > end) fail("go", "never given");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  road::fs::remove(dir / "go");
  // What the start-up restored is settled before anything new starts.
  for (auto const& [name, prepaid] : held) must(r, "stop_console_session", console_stop_args(name, prepaid));

  console_kill.file = (dir / "veradazud.db").string();
  console_kill.at = at;
  console_kill.archives_before = -1;
  {
    auto conn = r.db()->get_conn();
    sqlite3_wal_hook(conn->raw(), on_console_commit, nullptr);
    sqlite3_update_hook(conn->raw(), on_console_row, nullptr);
  }
  std::map<std::string, std::int64_t> last_start;
  int const skip = trial % 3;
  for (int i = 0; i < 60; ++i) {
    if (i == skip) {
      console_kill.archives_before = road::count_in_file(console_kill.file, ARCHIVES);
      if (console_kill.archives_before < 0) fail("kill point", "unreadable file");
      console_kill.armed = true;
    }
    std::string const name = "PS-" + std::to_string(i % CONSOLES + 1);
    // A console's sessions are told apart by their start second.
    auto const clock = [&] { return r.state()->console_container->lock_blocking()->now(); };
    while (last_start.contains(name) && clock() <= last_start[name]) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    last_start[name] = clock();
    // The kill points of a start need a prepaid start; of a stop, either.
    bool const prepaid = at == "journal" || at == "armed" || (i + trial) % 2 == 0;
    if (prepaid) {
      // Each start its own amount, so that no start is taken for another's retry.
      std::int64_t const amount = 1000 + static_cast<std::int64_t>(trial) * 64 + i;
      must(r, "start_console_session",
           {{"name", name},
            {"minutes", 60},
            {"prepaid", true},
            {"cost", amount},
            {"tx", console_draft(amount, "road-console:" + veradazud_types::new_uuid_v4())}});
    } else {
      must(r, "start_console_session", {{"name", name}, {"minutes", 0}, {"prepaid", false}, {"cost", 0}});
      must(r, "collect_console_partial_payment", {{"name", name}, {"paidAmount", 500}, {"paymentMethod", "cash"}});
    }
    must(r, "stop_console_session", console_stop_args(name, prepaid));
  }
  fail("kill point", "never reached");
}

int restart(road::fs::path const& dir) {
  road::Road r({dir, false, std::chrono::milliseconds(200)});
  start_up(r);
  std::printf("restored=%zu\n", sessions_held(r));
  std::fflush(stdout);
  // Everything is committed; the process ends without tearing the road down,
  // as a killed or closed program would.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "serve") return serve(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "money") return money(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "consoles") return consoles(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 3 && std::string(argv[1]) == "restart") return restart(argv[2]);
  std::fprintf(stderr, "usage: vz_road_child serve|money <dir> <mac> | consoles <dir> <kill-at> <trial> | restart <dir>\n");
  return 64;
}
