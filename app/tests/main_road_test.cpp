// The main road of a billed session, end to end, on a real database file: a
// cashier signs in, starts a walk-in prepaid session with a cola, paid in cash from the
// window ("start_session" through the dispatcher), the simulated station
// receives the login and reports its session running while the server's
// usage tick prices it, and "stop_session" settles it. What the café owner
// then finds is checked as they would read it: the till's ledger, the order and its stock, the
// archived session, an empty money-write journal, the access log's day file
// and the live log.

#include <gtest/gtest.h>

#include <fstream>

#include "road/road.hpp"
#include "session_ledger.hpp"
#include "veradazud_access_log_core/line.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_types/time.hpp"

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
