// The main road of a billed session, end to end, on a real database file: a
// cashier signs in, starts a walk-in prepaid session with a cola, paid in cash from the
// window ("start_session" through the dispatcher), the simulated station
// receives the login and reports its session running while the server's
// usage tick prices it, and "stop_session" settles it. What the café owner
// then finds is checked as they would read it: the till's ledger, the order and its stock, the
// archived session, an empty money-write journal, the access log's day file
// and the live log.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>

#include "road/road.hpp"
#include "session_ledger.hpp"
#include "veradazud_access_log_core/line.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/uuid.hpp"

namespace {

using namespace std::chrono_literals;
namespace line = veradazud_access_log_core::line;
namespace fs = std::filesystem;

// A folder of its own per test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vz-road-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::optional<road::cs::LoginData> last_login(fake_station::FakeStation const& st) {
  std::optional<road::cs::LoginData> out;
  for (auto const& c : st.received())
    if (auto const* l = c.get_if<road::cs::command::Login>()) out = *l->value;
  return out;
}

std::size_t logouts(fake_station::FakeStation const& st) {
  std::size_t n = 0;
  for (auto const& c : st.received()) n += c.get_if<road::cs::command::Logout>() ? 1 : 0;
  return n;
}

// The rows of a query as texts (NULL as "NULL"), one vector per row.
std::vector<std::vector<std::string>> rows(veradazud_db::DbConn& db, std::string const& sql) {
  auto c = db.get_conn();
  auto s = c->prepare(sql);
  EXPECT_TRUE(s) << sql;
  std::vector<std::vector<std::string>> out;
  if (!s) return out;
  for (;;) {
    auto step = s->step();
    EXPECT_TRUE(step) << sql;
    if (!step || !*step) break;
    std::vector<std::string> r;
    for (int i = 0; i < s->column_count(); ++i) r.push_back(s->is_null(i) ? "NULL" : s->text(i));
    out.push_back(std::move(r));
  }
  return out;
}

// The access log's lines of the day files in the folder, in order.
std::vector<line::Record> access_log_lines(fs::path const& dir) {
  std::vector<line::Record> out;
  std::vector<fs::path> files;
  for (auto const& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".log") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto const& f : files) {
    std::ifstream in(f);
    std::string text;
    for (std::uint64_t i = 0; std::getline(in, text); ++i)
      if (auto r = line::parse_line(text, i)) out.push_back(std::move(*r));
  }
  return out;
}

// The database clock the ticket store reads, in whole seconds.
std::int64_t db_now(veradazud_db::DbConn& db) {
  return std::stoll(rows(db, "SELECT CAST(strftime('%s','now') AS INTEGER)").at(0).at(0));
}

// A sold single-use ticket bound to the station session `bound_to`, first
// used at `used_at`.
void add_ticket(veradazud_db::DbConn& db, std::string const& id, std::string const& kind, std::int64_t minutes,
                std::int64_t price, std::string const& bound_to, std::int64_t used_at) {
  auto c = db.get_conn();
  auto done = c->exec("INSERT INTO tickets (id, ticket_kind, status, duration_minutes, price_minor, single_use, "
                      "username, sold_at, used_at, last_used_at, use_count, active_session_id) "
                      "VALUES (?1, ?2, 'active', ?3, ?4, 1, ?1, ?5, ?5, ?5, 1, ?6)",
                      id, kind, minutes, price, used_at, bound_to);
  ASSERT_TRUE(done) << id;
}

// A station's runtime row carrying a ticket session, as the server saves it.
void add_ticket_runtime_row(veradazud_db::DbConn& db, std::string const& mac, std::string const& sid,
                            std::uint32_t total, std::uint32_t used) {
  road::cs::SessionInfo s;
  s.mac_address = mac;
  s.session_id = sid;
  s.user_type = road::cs::UserType::Ticket;
  s.payment_type = road::cs::PaymentType::PrePaid;
  s.status = road::cs::ClientStatus::Online;
  s.total_seconds = total;
  s.used_seconds = used;
  veradazud_db::session_pricing::queries::RuntimeSessionSnapshot row;
  row.mac_address = mac;
  row.session_id = sid;
  row.status = "Online";
  row.session_info_json = veradazud_types::json_codec::to_json(s).dump();
  auto c = db.get_conn();
  ASSERT_TRUE(veradazud_db::session_pricing::queries::upsert_runtime_session(*c, row)) << sid;
}

// Waits up to `limit` for `done`; true when it came.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  auto const end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

TEST(MainRoad, CashPrepaidWalkInFromTheWindowToTheLedgerTheArchiveAndTheLogs) {
  TempDir dir;
  road::Road cafe({dir.path, true, 100ms});
  auto up = cafe.start();
  ASSERT_TRUE(up) << up.error();
  std::string const mac = "02:7a:00:00:00:04";
  // The seat is in the café's directory as "Seat 4"; the shelf holds ten
  // colas at 2.50.
  std::int64_t cola = 0;
  {
    auto c = cafe.db()->get_conn();
    ASSERT_TRUE(veradazud_db::clients::queries::insert_client_row(*c, "Seat 4", mac, "127.0.0.1", "seat-04", "", "",
                                                                  "", veradazud_types::time::now_secs()));
    ASSERT_TRUE(c->exec("INSERT INTO products (name, category, unit, in_stock, sale_price, vat_rate) "
                        "VALUES ('Cola', 'Drinks', 'pcs', 10, 250, 18)"));
    cola = c->last_insert_rowid();
  }
  auto station = cafe.station(mac, "seat-04");
  ASSERT_TRUE(station) << station.error();
  auto& st = **station;

  // 10 minutes bought for 6.00 and a cola for 2.50, paid together in cash.
  auto args = road::start_args(mac, 600, 600);
  args["orderLines"] = road::Json::array({{{"product_id", cola}, {"qty", 1}}});
  args["expectedProductsTotal"] = 250;
  args["cashTendered"] = 1000;
  auto const started = cafe.call("start_session", args);
  ASSERT_TRUE(started.ok) << started.value;
  ASSERT_EQ(started.value["order_items"].size(), 1u) << started.value;
  EXPECT_EQ(started.value["order_items"][0]["line_total"], 250);
  auto const login = last_login(st);
  ASSERT_TRUE(login && login->session_id);
  std::string const sid = *login->session_id;

  // The station logs in and reports its session running; the server's usage
  // tick prices it meanwhile.
  road::cs::PingInfo running;
  running.session_info.mac_address = mac;
  running.session_info.session_id = sid;
  running.session_info.status = road::cs::ClientStatus::Online;
  running.session_info.payment_type = road::cs::PaymentType::PrePaid;
  running.session_info.total_seconds = 600;
  running.session_info.used_seconds = 1;
  auto pinged = cafe.run(st.ping_with(running));
  ASSERT_TRUE(pinged) << pinged.error();
  auto priced = [&] {
    auto c = cafe.db()->get_conn();
    auto n = c->query_int64("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", sid);
    return n && *n && **n >= 1;
  };
  for (int i = 0; i < 300 && !priced(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(priced()) << "the usage tick priced no segment of the session";

  // The session was paid at its start: the stop has nothing more to collect.
  auto const stopped = cafe.call("stop_session", road::stop_args(mac));
  ASSERT_TRUE(stopped.ok) << stopped.value;
  EXPECT_EQ(logouts(st), 1u);

  // Everything queued for the access log is in its day file.
  cafe.run(veradazud_server::models::access_log::shutdown());

  auto& db = *cafe.db();
  // The till: the session's 6.00 and the cola's 2.50, both in cash under the
  // seat's name, by Ana; the cola's row is tied to its order. The start's row
  // carries no archive row id (the session had none yet): it is linked to the
  // station's session id, and the session's money agrees with its bill.
  auto const order_id = rows(db, "SELECT id FROM orders");
  ASSERT_EQ(order_id.size(), 1u);
  EXPECT_EQ(rows(db, "SELECT transaction_type, gross_amount, payment_method, device_label, mac, cashier_id, "
                     "session_id, order_id, is_refund, deleted FROM transactions ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"sessions", "600", "cash", "Seat 4", mac, cafe.cashier_id(), "NULL", "NULL", "0", "0"},
                {"orders", "250", "cash", "Seat 4", mac, cafe.cashier_id(), "NULL", order_id[0][0], "0", "0"}}));
  // The order: one cola, closed and paid, sold for the seat; the shelf holds
  // nine, the stock log saying one went in a sale.
  EXPECT_EQ(rows(db, "SELECT status, total_amount, mac FROM orders"),
            (std::vector<std::vector<std::string>>{{"closed", "250", mac}}));
  EXPECT_EQ(rows(db, "SELECT product_id, product_name, unit_price, CAST(qty AS INTEGER), line_total FROM order_items"),
            (std::vector<std::vector<std::string>>{{std::to_string(cola), "Cola", "250", "1", "250"}}));
  EXPECT_EQ(rows(db, "SELECT CAST(in_stock AS INTEGER) FROM products"), (std::vector<std::vector<std::string>>{{"9"}}));
  EXPECT_EQ(rows(db, "SELECT reason, CAST(qty_change AS INTEGER) FROM product_stock_log"),
            (std::vector<std::vector<std::string>>{{"sale", "-1"}}));
  // The session is archived, closed, with what it cost.
  EXPECT_EQ(rows(db, "SELECT session_type, is_open, mac, hostname, is_prepaid, amount, cashier_id FROM sessions "
                     "WHERE runtime_session_id = '" + sid + "'"),
            (std::vector<std::vector<std::string>>{{"pc", "0", mac, "seat-04", "1", "600", cafe.cashier_id()}}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM client_runtime_sessions"), (std::vector<std::vector<std::string>>{{"0"}}));
  // No money write is left half done.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM pending_monetary_writes"), (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(rows(db, "SELECT t.transaction_type, t.gross_amount FROM session_ledger_links l "
                     "JOIN transactions t ON t.id = l.transaction_id WHERE l.runtime_session_id = '" + sid + "'"),
            (std::vector<std::vector<std::string>>{{"sessions", "600"}}));
  {
    auto c = db.get_conn();
    session_ledger::expect_every_session_agrees_with_its_bill(*c);
  }

  // The live log: the start and the stop, on the seat (kept by its MAC, which
  // the log's reader shows by the seat's name), by Ana, the stop saying what
  // it settled.
  EXPECT_EQ(rows(db, "SELECT category, action, pc, cashier_id FROM logs WHERE category = 'session' ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"session", "startSession", mac, cafe.cashier_id()},
                                                   {"session", "stopSession", mac, cafe.cashier_id()}}));
  EXPECT_EQ(rows(db, "SELECT message FROM logs WHERE action = 'stopSession'"),
            (std::vector<std::vector<std::string>>{{"stop_session_no_charge minutes=0"}}));

  // The access log's day file: the seat came up, its session started and
  // ended, each line naming the seat, its host name and the session.
  std::vector<std::tuple<line::EventKind, std::string, std::string, std::string>> events;
  for (auto const& r : access_log_lines(cafe.access_log_dir())) {
    EXPECT_FALSE(r.local_ip.empty()) << r.raw;
    events.emplace_back(r.kind, r.mac, r.hostname, r.session_id);
  }
  EXPECT_EQ(events, (std::vector<std::tuple<line::EventKind, std::string, std::string, std::string>>{
                        {line::EventKind::DeviceUp, mac, "seat-04", ""},
                        {line::EventKind::SessionStart, mac, "seat-04", sid},
                        {line::EventKind::SessionEnd, mac, "seat-04", sid}}));
}

// After a restart the window asks for the running sessions once a cashier has
// signed in: the station comes back Offline with its session until its client
// reconnects. Before anyone signs in the load is refused and restores nothing.
TEST(MainRoad, LoadSessionsRestoresTheRunningSessionsOnlyForASignedInCashier) {
  TempDir dir;
  std::string const mac = "02:7a:00:00:00:05";
  std::string sid;
  {
    road::Road before({dir.path, true, 100ms});
    auto up = before.start();
    ASSERT_TRUE(up) << up.error();
    auto station = before.station(mac, "seat-05");
    ASSERT_TRUE(station) << station.error();
    auto const started = before.call("start_session", road::start_args(mac, 600, 600));
    ASSERT_TRUE(started.ok) << started.value;
    auto const login = last_login(**station);
    ASSERT_TRUE(login && login->session_id);
    sid = *login->session_id;
  }

  road::Road after({dir.path, false, 100ms});
  auto up = after.start();
  ASSERT_TRUE(up) << up.error();
  after.server()->lock_blocking()->replace_cashier(std::nullopt);
  auto const refused = after.call("load_sessions", road::Json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "cashierRequired");
  EXPECT_FALSE(after.server()->lock_blocking()->get_client(mac));

  ASSERT_TRUE(after.sign_in());
  auto const loaded = after.call("load_sessions", road::Json::object());
  ASSERT_TRUE(loaded.ok) << loaded.value;
  EXPECT_EQ(loaded.value, road::Json());
  auto rec = after.server()->lock_blocking()->get_client(mac);
  ASSERT_TRUE(rec);
  auto r = (*rec)->lock_blocking();
  ASSERT_TRUE(r->session);
  EXPECT_EQ(r->session->session_id, sid);
  EXPECT_EQ(r->status, road::cs::ClientStatus::Offline);
  auto c = after.db()->get_conn();
  session_ledger::expect_every_session_agrees_with_its_bill(*c);
}

// A restart finds three tickets bound to station sessions. The one whose
// session left no runtime row is unbound but keeps its claim (first use and
// use count); the one whose session runs on is restored with it, and the
// station knows its ticket again; a single-use ticket whose window closed
// while the server was down ends its session in the archive, freed and
// expired, although it had time left.
TEST(MainRoad, LoadSessionsSettlesTheTicketsOfVanishedAndClosedSessions) {
  TempDir dir;
  road::Road cafe({dir.path, false, 100ms});
  auto up = cafe.start();
  ASSERT_TRUE(up) << up.error();
  std::string const live_mac = "02:7a:00:00:00:21", window_mac = "02:7a:00:00:00:22";
  auto const now = db_now(*cafe.db());
  add_ticket(*cafe.db(), "t-gone", "amount", 0, 1000, "rt-gone", now - 60);
  add_ticket(*cafe.db(), "t-live", "amount", 0, 1000, "rt-live", now - 60);
  add_ticket(*cafe.db(), "t-window", "minutes", 120, 600, "rt-window", now - 90000);
  add_ticket_runtime_row(*cafe.db(), live_mac, "rt-live", 0, 30);
  add_ticket_runtime_row(*cafe.db(), window_mac, "rt-window", 7200, 600);

  auto const loaded = cafe.call("load_sessions", road::Json::object());
  ASSERT_TRUE(loaded.ok) << loaded.value;

  EXPECT_EQ(rows(*cafe.db(), "SELECT id, COALESCE(active_session_id, '-'), used_at IS NOT NULL, use_count, status "
                             "FROM tickets ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"t-gone", "-", "1", "1", "active"},
                                                   {"t-live", "rt-live", "1", "1", "active"},
                                                   {"t-window", "-", "1", "1", "expired"}}));
  // The closed window's session is archived under its ticket, 600 s as 10
  // minutes, with no hourly price: the ticket paid for it.
  EXPECT_EQ(rows(*cafe.db(), "SELECT runtime_session_id, ticket_id, is_open, duration_minutes, hourly_price "
                             "FROM sessions"),
            (std::vector<std::vector<std::string>>{{"rt-window", "t-window", "0", "10", "0"}}));
  EXPECT_EQ(rows(*cafe.db(), "SELECT mac_address, session_id FROM client_runtime_sessions"),
            (std::vector<std::vector<std::string>>{{live_mac, "rt-live"}}));

  auto live = cafe.server()->lock_blocking()->get_client(live_mac);
  ASSERT_TRUE(live);
  {
    auto r = (*live)->lock_blocking();
    ASSERT_TRUE(r->session);
    EXPECT_EQ(r->session->session_id, "rt-live");
    EXPECT_EQ(r->ticket_id, "t-live");
  }
  if (auto window = cafe.server()->lock_blocking()->get_client(window_mac)) {
    EXPECT_FALSE((*window)->lock_blocking()->session);
  }
}

// Two stations go away holding a ticket claimed for a session that had not
// started. After the grace the claim whose session never got a runtime row
// is given back (binding, first use and use count); the other station's
// session started meanwhile, so its ticket stays claimed.
TEST(MainRoad, DisconnectGivesBackAnUnstartedTicketClaimAfterTheGrace) {
  TempDir dir;
  road::Road cafe({dir.path, true, 100ms});
  auto up = cafe.start();
  ASSERT_TRUE(up) << up.error();
  cafe.server()->lock_blocking()->timings.ticket_claim_grace = 1000ms;
  std::string const gone_mac = "02:7a:00:00:00:31", back_mac = "02:7a:00:00:00:32";
  auto gone = cafe.station(gone_mac, "seat-31");
  ASSERT_TRUE(gone) << gone.error();
  auto back = cafe.station(back_mac, "seat-32");
  ASSERT_TRUE(back) << back.error();
  auto const now = db_now(*cafe.db());
  add_ticket(*cafe.db(), "t-unstarted", "minutes", 60, 500, "rt-never", now - 5);
  add_ticket(*cafe.db(), "t-started", "minutes", 60, 500, "rt-started", now - 5);
  auto gone_rec = *cafe.server()->lock_blocking()->get_client(gone_mac);
  auto back_rec = *cafe.server()->lock_blocking()->get_client(back_mac);
  // What a ticket login leaves on a station until the session starts.
  gone_rec->lock_blocking()->ticket_id = "t-unstarted";
  back_rec->lock_blocking()->ticket_id = "t-started";

  (*gone)->close();
  (*back)->close();
  ASSERT_TRUE(eventually([&] {
    return !gone_rec->lock_blocking()->connection && !back_rec->lock_blocking()->connection;
  }));
  EXPECT_FALSE(gone_rec->lock_blocking()->ticket_id);
  EXPECT_FALSE(back_rec->lock_blocking()->ticket_id);
  add_ticket_runtime_row(*cafe.db(), back_mac, "rt-started", 3600, 0);

  ASSERT_TRUE(eventually([&] {
    return rows(*cafe.db(), "SELECT active_session_id IS NULL FROM tickets WHERE id = 't-unstarted'") ==
           std::vector<std::vector<std::string>>{{"1"}};
  }));
  std::this_thread::sleep_for(300ms);  // the other station's grace ended at the same time
  EXPECT_EQ(rows(*cafe.db(), "SELECT id, COALESCE(active_session_id, '-'), COALESCE(used_at, '-') = '-', use_count "
                             "FROM tickets ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"t-started", "rt-started", "0", "1"},
                                                   {"t-unstarted", "-", "1", "0"}}));
}

// An amount ticket of 1,000 that an order of 997 has drawn down to 3 runs a
// session at one minor unit a second: the usage tick stops it once the
// session has cost those 3, the stop archives it under the ticket, and what
// the ticket has paid for then covers its price. The ticket's sale is not
// part of this road, so the ledger stays empty.
TEST(MainRoad, UsageTickStopsAnAmountTicketSessionWhenTheTicketIsSpent) {
  TempDir dir;
  road::Road cafe({dir.path, true, 100ms});
  auto up = cafe.start();
  ASSERT_TRUE(up) << up.error();
  std::string const mac = "02:7a:00:00:00:41";
  auto station = cafe.station(mac, "seat-41");
  ASSERT_TRUE(station) << station.error();
  auto const now = db_now(*cafe.db());
  add_ticket(*cafe.db(), "t-amount", "amount", 0, 1000, "rt-amount", now);
  {
    auto c = cafe.db()->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO orders (mac, status, ticket_id, total_amount) "
                        "VALUES (?1, 'closed', 't-amount', 997)",
                        mac));
  }
  // The session a ticket login starts: prepaid by the ticket, no time limit.
  auto rec = *cafe.server()->lock_blocking()->get_client(mac);
  {
    road::cs::LoginData login;
    login.user_type = road::cs::UserType::Ticket;
    login.payment_type = road::cs::PaymentType::PrePaid;
    login.session_id = "rt-amount";
    auto r = rec->lock_blocking();
    r->session_start(login);
    r->ticket_id = "t-amount";
  }

  ASSERT_TRUE(eventually([&] { return logouts(**station) > 0; }, 20s));
  ASSERT_TRUE(eventually([&] { return !rec->lock_blocking()->session; }));
  auto const archived = rows(*cafe.db(), "SELECT ticket_id, is_open, amount FROM sessions "
                                         "WHERE runtime_session_id = 'rt-amount'");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0][0], "t-amount");
  EXPECT_EQ(archived[0][1], "0");
  auto const charged = std::stoll(archived[0][2]);
  EXPECT_GE(charged, 3) << "stopped before the ticket was spent";
  EXPECT_LE(charged, 5) << "ran on after the ticket was spent";
  EXPECT_EQ(rows(*cafe.db(), "SELECT charged_amount FROM session_pricing_settlements "
                             "WHERE session_id = 'rt-amount' AND settlement_stage = 'stop'"),
            (std::vector<std::vector<std::string>>{{std::to_string(charged)}}));
  EXPECT_EQ(rows(*cafe.db(), "SELECT COALESCE(active_session_id, '-') FROM tickets"),
            (std::vector<std::vector<std::string>>{{"-"}}));
  {
    auto c = cafe.db()->get_conn();
    auto spent = veradazud_db::tickets::queries::total_charged_amount_minor(*c, "t-amount");
    ASSERT_TRUE(spent);
    EXPECT_EQ(*spent, 997 + charged);
  }
  // The ticket's sale took the money: the stop books no session sale.
  EXPECT_EQ(rows(*cafe.db(), "SELECT COUNT(*) FROM transactions WHERE deleted = 0"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

// What the road costs the disk: the commits of one prepaid start, one
// post-paid start, one member's start and one stop of each, counted on the file's one connection
// (the server's once-a-second work is kept out of the count).
namespace {
struct CommitCount {
  std::atomic<int> n{0};
  static int hook(void* self) {
    static_cast<CommitCount*>(self)->n.fetch_add(1);
    return 0;
  }
};
}  // namespace

// A prepaid start: the commit that puts the session on the station before
// the seat opens (durable: the journal entry, with the runtime row, the
// settlement, the pricing and the live-log line), and the booking that ends
// the journal entry. A post-paid start: that one commit without the money;
// a member's start the same, its link to the member in it.
constexpr int kPrepaidStartCommits = 2;
constexpr int kPostPaidStartCommits = 1;

TEST(MainRoad, APrepaidStartAPostPaidStartAndAStopCommitOnlyWhatCrashSafetyNeeds) {
  TempDir dir;
  road::Road cafe({dir.path, true, std::chrono::milliseconds(3600 * 1000)});
  auto up = cafe.start();
  ASSERT_TRUE(up) << up.error();
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    live->sessions.enable_pc_postpaid = true;
  }
  std::string const mac = "02:7a:00:00:00:09";
  auto station = cafe.station(mac, "seat-09");
  ASSERT_TRUE(station) << station.error();
  CommitCount commits;
  {
    auto c = cafe.db()->get_conn();
    sqlite3_commit_hook(c->raw(), &CommitCount::hook, &commits);
  }
  auto counted = [&](std::string const& name, road::Json args) {
    commits.n = 0;
    auto const answer = cafe.call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value;
    return commits.n.load();
  };

  int const prepaid_start = counted("start_session", road::start_args(mac, 600, 600));
  int const prepaid_stop = counted("stop_session", road::stop_args(mac));
  int const postpaid_start =
      counted("start_session", {{"mac", mac}, {"data", road::postpaid_walk_in(veradazud_types::new_uuid_v4())}});
  // The cashier collects the post-paid bill as the window does: with a
  // session draft, which the stop books at the bill's amount. The guest
  // stays long enough for the bill (a minor unit a second) to come to
  // something.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto postpaid_stop_args = road::stop_args(mac);
  postpaid_stop_args["tx"] = road::session_draft(0);
  int const postpaid_stop = counted("stop_session", std::move(postpaid_stop_args));
  // A member's start: its link to the member rides in the start's commit.
  {
    auto c = cafe.db()->get_conn();
    ASSERT_TRUE(c->execute_batch(
        "INSERT INTO members (id, username, display_name) VALUES ('m-1', 'm-1', 'Member 1');"
        "INSERT INTO member_wallet_lots (id, member_id, source_kind, eligible_scope, total_minor, remaining_minor) "
        "VALUES ('lot-1', 'm-1', 'paid', 'both', 6000, 6000);"));
  }
  int const member_start = counted("start_session", {{"mac", mac},
                                                     {"data", road::postpaid_walk_in(veradazud_types::new_uuid_v4())},
                                                     {"memberId", "m-1"}});
  int const member_stop = counted("stop_session", road::stop_args(mac));
  {
    auto c = cafe.db()->get_conn();
    sqlite3_commit_hook(c->raw(), nullptr, nullptr);
  }
  std::printf("commits: prepaid start %d, its stop %d, post-paid start %d, its stop %d, member start %d, its stop "
              "%d\n",
              prepaid_start, prepaid_stop, postpaid_start, postpaid_stop, member_start, member_stop);

  // The prepaid start's money is durable before the seat opens and booked
  // after it; each stop commits its settlement once.
  EXPECT_EQ(prepaid_start, kPrepaidStartCommits);
  EXPECT_EQ(postpaid_start, kPostPaidStartCommits);
  EXPECT_EQ(prepaid_stop, 1);
  EXPECT_EQ(postpaid_stop, 1);
  EXPECT_EQ(member_start, kPostPaidStartCommits);
  EXPECT_EQ(member_stop, 1);
  // The member's session, linked and closed with it.
  EXPECT_EQ(rows(*cafe.db(), "SELECT l.member_id, l.status FROM member_session_links l JOIN sessions s "
                             "ON s.runtime_session_id = l.session_id WHERE s.member_id = 'm-1'"),
            (std::vector<std::vector<std::string>>{{"m-1", "closed"}}));

  // Nothing was lost on the way: the prepaid session is archived with its
  // one ledger row and the post-paid one with the row that collected its
  // bill, the sessions are closed, no money write is left open.
  auto& db = *cafe.db();
  auto const postpaid_bill = rows(db, "SELECT amount FROM sessions WHERE is_prepaid = 0 AND member_id IS NULL");
  ASSERT_EQ(postpaid_bill.size(), 1u);
  EXPECT_GE(std::stoll(postpaid_bill[0][0]), 1);
  EXPECT_EQ(rows(db, "SELECT transaction_type, gross_amount FROM transactions ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"sessions", "600"}, {"sessions", postpaid_bill[0][0]}}));
  EXPECT_EQ(rows(db, "SELECT is_prepaid, is_open FROM sessions ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "0"}, {"0", "0"}, {"0", "0"}}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM client_runtime_sessions"), (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM pending_monetary_writes"), (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(rows(db, "SELECT action FROM logs WHERE category = 'session' ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"startSession"}, {"stopSession"}, {"startSession"}, {"stopSession"}, {"startSession"}, {"stopSession"}}));
  auto c = db.get_conn();
  session_ledger::expect_every_session_agrees_with_its_bill(*c);
}
