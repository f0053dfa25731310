// The session services without the window: a walk-in prepaid start on a
// registered station that is switched off (the seat is armed and the money
// booked at once) and its stop, read back from the ledger against the
// archived bill; and where the gate stands among the start's checks.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "money_test_support.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/session_road/session_start.hpp"
#include "veradazud_server/models/session_road/session_stop.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace road = veradazud_server::models::session_road;
namespace spr = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
using veradazud_types::in_error;
using veradazud_types::Result;

// Cafe registers this address and the requests here carry it too, so the start, the stop and
// running_id all meet at the same station.
constexpr char MAC[] = "02:7a:00:00:00:01";

// Answers as it was told and counts what it was asked.
class TestGate final : public road::SessionGate {
 public:
  // Empty means the cashier is granted access. A value makes check_access fail with that text as
  // the error, and the test expects start_session to hand the same text back.
  std::optional<std::string> refuse_access;
  int access_asked = 0;
  int discount_asked = 0;

  asio::awaitable<Result<road::CashierGrant>> check_access() override {
    // Counted before the refusal is looked at, so a refused question counts as well: the refusing
    // case below expects 1, not 0.
    ++access_asked;
    if (refuse_access) co_return Result<road::CashierGrant>{in_error, *refuse_access};
    co_return Result<road::CashierGrant>{road::CashierGrant{"cashier-1", false}};
  }
  asio::awaitable<Result<std::optional<std::int64_t>>> authorize_method_discount(std::optional<std::int64_t>,
                                                                                 std::string, std::optional<std::string>,
                                                                                 bool) override {
    // The answer is a success that holds no value, which is not the same as an error: the start
    // goes on.
    ++discount_asked;
    co_return Result<std::optional<std::int64_t>>{std::nullopt};
  }
  asio::awaitable<Result<void>> authorize_short_collection(std::optional<std::int64_t>, std::string) override {
    co_return Result<void>{};
  }
  Result<void> collect_online(std::vector<gen::Transaction*> const&) override { return {}; }
  void after_commit(Result<void> const&) override {}
};

// The station server without a listener, on its own I/O thread, over a
// database file with the cafe's station registered.
struct Cafe {
  // The order of the members matters, since they are built from top to bottom: the database is
  // opened from the file, the guard needs io, and the thread comes last because it enters io.run()
  // as soon as it is built.
  money_test::MoneyDb file;
  std::shared_ptr<veradazud_db::DbConn> db = file.open();
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  asio::io_context io;
  // Without the guard io.run() would return as soon as it found nothing to do, and the thread
  // could be over before the first coroutine is spawned.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};

  Cafe() {
    money_test::install_sql_log_store();
    app->db = db;
    app->server = server;
    {
      // The guard lives only to the end of this block, so the server is unlocked again before the
      // database is touched.
      auto g = server->lock_blocking();
      g->app_state = app;
      g->settings = [] { return srv::ServerSettings{}; };
      // The wake of the switched-off station goes nowhere.
      g->wol_destination = "127.0.0.1";
      // At 3600 an hour one second costs 1, so the 600 seconds of the walk-in request come to 600,
      // the same amount the request says was paid. The group sets no price of its own here.
      g->pricing_settings = [] {
        auto s = std::make_shared<spr::PricingSettingsView>();
        s->pricing.currency_symbol = "$";
        s->pricing.fraction_digits = 2;
        s->pricing.base_price_per_hour = 3600;
        veradazud_types::types::settings::PricingGroup standard;
        standard.id = "standard";
        standard.name = "Standard";
        standard.locked = true;
        s->pricing.groups.push_back(standard);
        return std::shared_ptr<spr::PricingSettingsView const>(std::move(s));
      };
    }
    auto c = db->get_conn();
    // The name 'Seat 1' comes back in the test as the device_label of the booked transaction, so
    // the two must be changed together.
    EXPECT_TRUE(c->exec("INSERT INTO clients (mac, display_name, hostname, last_seen, add_time) "
                        "VALUES (?1, 'Seat 1', 'seat-1', 0, 0)",
                        std::string(MAC)));
  }
  ~Cafe() {
    // The thread must be joined before the members go, because destroying a std::thread that is
    // still joinable ends the program. The stop makes run() return even if handlers are still
    // waiting.
    work.reset();
    io.stop();
    thread.join();
    // The server and the state hold each other.
    server->lock_blocking()->app_state.reset();
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    // The coroutine runs on the I/O thread while the test thread waits for its result. Calling
    // this from the I/O thread itself would block for good, and the arguments passed by reference,
    // like the gate, stay alive because of the wait.
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }

  std::int64_t count(std::string const& sql) {
    auto c = db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << sql;
    // A failed query and a missing value both give -1, which none of the checks expects, so an
    // absent row cannot pass for a count of 0.
    return r && *r ? **r : -1;
  }

  std::string running_id() {
    // The server's lock is a temporary that ends with this statement, so the record is locked only
    // after the server is free again.
    auto rec = server->lock_blocking()->get_client(MAC);
    if (!rec) return {};
    auto r = (*rec)->lock_blocking();
    return r->session && r->session->session_id ? *r->session->session_id : std::string();
  }
};

road::StartRequest walk_in_prepaid(std::int64_t amount) {
  road::StartRequest r;
  r.mac = MAC;
  r.data.user_type = cs::UserType::Guest;
  r.data.payment_type = cs::PaymentType::PrePaid;
  r.data.total_seconds = 600;
  // The amount goes into the session here and into the draft's charged_amount below, so the seat
  // and the booking start from the same figure.
  r.data.net_amount = amount;
  r.data.payment_method = "cash";
  r.data.currency = "$";
  gen::TransactionDraft d;
  d.transaction_type = "sessions";
  d.payment_method = "cash";
  d.currency = "$";
  d.charged_amount = amount;
  r.tx = d;
  return r;
}

TEST(SessionRoad, WalkInPrepaidStartAndStopBookTheBillOnce) {
  Cafe cafe;
  TestGate gate;
  auto const started = cafe.run(road::start_session(cafe.app, walk_in_prepaid(600), gate));
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->seat_opened);
  EXPECT_FALSE(started->with_products);
  EXPECT_EQ(gate.access_asked, 1);
  // The method discount is put to the gate once, although this request sets no discount.
  EXPECT_EQ(gate.discount_asked, 1);

  // The seat holds the session and its money is booked, the journal entry
  // ended by the booking.
  auto const sid = cafe.running_id();
  // The test ends here without an id, since the query for the archived bill below is built from
  // it.
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND deleted = 0"), 1);
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE transaction_type = 'sessions'"), 600);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE cashier_id = 'cashier-1' AND device_label = 'Seat 1'"),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  road::SessionStopRequest stop;
  stop.mac = MAC;
  stop.logout.currency = "$";
  stop.logout.payment_method = "cash";
  auto const stopped = cafe.run(road::stop_session(cafe.app, stop, gate));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped);
  // The same gate serves both calls, so the count runs on: one question for the start and one for
  // the stop.
  EXPECT_EQ(gate.access_asked, 2);
  EXPECT_TRUE(cafe.running_id().empty());

  // The archived bill is what the one row paid: the stop books nothing more.
  auto const bill = cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = '" + sid + "' AND is_open = 0");
  EXPECT_EQ(bill, 600);
  // COALESCE turns the sum over no rows into 0 instead of null. A second charge booked by the stop
  // would lift the sum above the bill of 600.
  EXPECT_EQ(cafe.count("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions WHERE transaction_type = 'sessions' "
                       "AND deleted = 0 AND is_refund = 0"),
            bill);
  // The stop follows the start at once, with nearly all of the 600 paid seconds unused, and still
  // no money goes back.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE is_refund = 1"), 0);
}

TEST(SessionRoad, TheStartAsksTheGateAfterTheBillDiscountCheck) {
  struct Case {
    char const* name;
    std::int64_t bill_discount;
    std::optional<std::string> refuse;
    char const* error;
    int access_asked;
  };
  // In the first case both reasons to refuse are present, a discount of 50 and a refusing gate, so
  // the error tells which check came first. Were the gate asked earlier, the error would be
  // cashierRequired and the count 1.
  Case const cases[] = {
      {"a bill discount is refused before the cashier is asked", 50, "cashierRequired", "billDiscountUnsupported", 0},
      {"the gate's refusal ends the start", 0, "cashierRequired", "cashierRequired", 1},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    // A new cafe and gate for each case keep the counters and tables at zero, so nothing left by
    // one case can hide a fault in the next.
    Cafe cafe;
    TestGate gate;
    gate.refuse_access = k.refuse;
    auto request = walk_in_prepaid(600);
    request.tx->discount_amount = k.bill_discount;
    auto const started = cafe.run(road::start_session(cafe.app, std::move(request), gate));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), k.error);
    EXPECT_EQ(gate.access_asked, k.access_asked);
    EXPECT_EQ(gate.discount_asked, 0);
    // Nothing of the start happened: no seat, no money, no journal entry.
    EXPECT_TRUE(cafe.running_id().empty());
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  }
}

}  // namespace
