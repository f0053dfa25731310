// The money of a console's billed session on a real database file and data
// folder, driven as the window's console commands drive it: part payments,
// the stop with its settlement (part payments counted, a short collection,
// an overpay refunded or tipped, a guest tab) and the cancel that gives
// everything back. Each money case reads the ledger back against the bill.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "money_test_support.hpp"
#include "test_env.hpp"
#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"
#include "veradazud_server/models/session_road/gate.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cc = veradazud_server::models::console_container;
namespace cm = veradazud_server::models::console_commands;
namespace gen = veradazud_types::types::general;
namespace road = veradazud_server::models::session_road;
namespace sp = veradazud_server::models::session_pricing;
using cc::ConsoleContainer;
using veradazud_types::in_error;
using veradazud_types::Result;

constexpr std::int64_t T0 = 1'700'000'000;
// The key of the console in the registry. It also turns up as `mac` on ledger rows and as the name
// of a new guest tab.
constexpr char NAME[] = "PS-1";

// The cashier's side as a test sets it: a refusal of access or of the
// short collection, and what was asked.
class TestGate final : public road::SessionGate {
 public:
  // When set, the matching check fails with this text as its error code; when empty, the check
  // passes.
  std::optional<std::string> refuse_access;
  std::optional<std::string> refuse_short;
  // Counts the requests that name a collected amount, including those then refused.
  int short_asked = 0;

  asio::awaitable<Result<road::CashierGrant>> check_access() override {
    if (refuse_access) co_return Result<road::CashierGrant>{in_error, *refuse_access};
    // This id must match the cashier row the fixture inserts.
    co_return Result<road::CashierGrant>{road::CashierGrant{"cashier-1", false}};
  }
  asio::awaitable<Result<std::optional<std::int64_t>>> authorize_method_discount(std::optional<std::int64_t>,
                                                                                 std::string, std::optional<std::string>,
                                                                                 bool) override {
    co_return Result<std::optional<std::int64_t>>{std::nullopt};
  }
  asio::awaitable<Result<void>> authorize_short_collection(std::optional<std::int64_t> collected,
                                                          std::string) override {
    // No amount means the bill is collected in full, so there is nothing to authorize and the
    // counter stays put.
    if (!collected) co_return Result<void>{};
    ++short_asked;
    if (refuse_short) co_return Result<void>{in_error, *refuse_short};
    co_return Result<void>{};
  }
  // Accepts at once, so online methods can be booked without a payment service.
  Result<void> collect_online(std::vector<gen::Transaction*> const&) override { return {}; }
  void after_commit(Result<void> const&) override {}
};

// Amounts are in minor units. The stop tests pass 0 for the console draft, since the stop works
// out what is still owed and writes that to the row.
gen::TransactionDraft cash_draft(std::string type, std::int64_t amount) {
  gen::TransactionDraft d;
  d.transaction_type = std::move(type);
  d.payment_method = "cash";
  d.currency = "EUR";
  d.charged_amount = amount;
  return d;
}

// Sets up one console priced from the global settings, on a real database with a clock the test
// moves by hand. Commands are coroutines run on a background thread, while the test thread blocks
// for their results and reads the tables afterwards.
class ConsoleMoneyTest : public ::testing::Test {
 protected:
  ConsoleMoneyTest() {
    money_test::install_sql_log_store();
    // These settings belong to the whole process, so every value the tests depend on is set here
    // again, including the cancel limit that one test changes.
    auto s = veradazud_types::types::settings::global_settings()->snapshot();
    // 6000 an hour: 3000 s of play bill 5000.
    s.pricing.base_console_price_per_hour = 6000;
    s.pricing.console_startup_fee = 0;
    s.pricing.rounding = 0;
    s.pricing.vat = 0;
    s.pricing.groups.clear();
    s.pricing.equipment_items.clear();
    s.pricing.fraction_digits = 2;
    s.pricing.currency_symbol = "EUR";
    s.sessions.cancel_limit_minutes = std::nullopt;
    veradazud_types::types::settings::global_settings()->replace(s);
    app_->db = db_;
    app_->server = veradazud_server::models::server::Server::new_shared();
    {
      auto c = db_->get_conn();
      // The console's own price is 0 and its pricing type 'default', so the base price of 6000
      // applies.
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES (?1, 'PS5', "
                          "'default', 0)",
                          std::string(NAME)));
      // Read on the same connection and before the next insert, either of which could otherwise
      // give another row's id.
      id_ = static_cast<std::uint32_t>(c->last_insert_rowid());
      // The cashier the gate lets in.
      EXPECT_TRUE(c->exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('cashier-1', 'cathy', 'x', 0)"));
    }
    app_->console_container = ConsoleContainer::new_shared();
    {
      auto g = app_->console_container->lock_blocking();
      // The state is copied, so the database, server and registry have to be set on `app_` first.
      // The copy points back to the registry and makes a cycle that the destructor breaks.
      g->app_state = *app_;
      g->snapshot_dir = home_.root() / "consoles";
      // The clock reads a member of the fixture, so the registry must not use it once the fixture
      // is gone.
      g->set_clock([this] { return now_.load(); });
    }
    // The registry is passed as a parameter because a coroutine keeps its parameters in its own
    // frame, while captures would live in the temporary lambda. The lock taken in the block above
    // has to be released by now, or this coroutine would wait for it.
    run([](ConsoleContainer::Shared shared) -> asio::awaitable<void> {
      auto lock = shared->lock();
      auto g = co_await std::move(lock);
      auto r = g->reaload_consoles_if_needed();
      co_await std::move(r);
    }(app_->console_container));
  }
  // The thread has to be joined before the members go: destroying a joinable `std::thread` ends
  // the process, and the loop still uses `io_`.
  ~ConsoleMoneyTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
    // The registry and the state refer to each other.
    app_->console_container->lock_blocking()->app_state.reset();
  }

  // Blocks until the coroutine ends and rethrows what it threw. Don't call it while holding the
  // registry's lock or from the io thread, as the work it waits for could then never finish.
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io_, std::move(a), asio::use_future).get();
  }
  // A walk-in post-paid session played `seconds` (the loop's cycle prices it).
  void play_postpaid(std::int64_t seconds) {
    ASSERT_TRUE(app_->console_container->lock_blocking()->start_session(NAME, 0, false, 0, std::nullopt, std::nullopt,
                                                                        {}));
    // The clock is set to T0 + `seconds`, not moved on by `seconds`. A session begun at T0 + 3000
    // and played to 3100 has therefore run for 100 s.
    now_ = T0 + seconds;
    run(ConsoleContainer::run_cycle(app_->console_container));
  }
  std::int64_t session_start() { return app_->console_container->lock_blocking()->get_console(NAME)->session_start(); }
  std::int64_t bill() { return app_->console_container->lock_blocking()->get_console(NAME)->cost; }
  bool idle() {
    return app_->console_container->lock_blocking()->get_console(NAME)->status == gen::ConsoleStatus::Idle;
  }
  // Gives back the total of the session's part payments so far, not the amount just paid.
  Result<std::int64_t> part_pay(std::int64_t amount, std::string method = "cash") {
    TestGate gate;
    return run(cm::collect_console_partial_payment(app_, NAME, amount, std::move(method), gate));
  }
  // Takes the request by value, so a test can send the same one again.
  Result<bool> stop(cm::ConsoleStopRequest r, TestGate& gate) {
    r.name = NAME;
    return run(cm::stop_console_session(app_, std::move(r), gate));
  }
  Result<bool> stop(cm::ConsoleStopRequest r) {
    TestGate gate;
    return stop(std::move(r), gate);
  }
  Result<void> cancel() {
    TestGate gate;
    return run(cm::cancel_console_session(app_, NAME, gate));
  }
  // An SQL NULL reads as 0. A failed query fails the test and gives -1, which no expected value
  // here equals.
  std::int64_t q(std::string const& sql) {
    auto c = db_->get_conn();
    auto v = c->query_int64(sql);
    EXPECT_TRUE(v) << sql;
    return v ? v->value_or(0) : -1;
  }
  // The console rows' money as the till counts it: sales less refunds.
  std::int64_t ledger_gross() {
    // Limited to rows of type 'consoles', so orders sold with a session don't count. Rows marked
    // deleted are left out.
    return q("SELECT COALESCE(SUM(CASE WHEN is_refund = 0 THEN gross_amount ELSE -gross_amount END), 0) FROM "
             "transactions WHERE deleted = 0 AND transaction_type = 'consoles'");
  }
  // Counts rows of every type, refunds and zero amounts included, to show that nothing at all was
  // booked.
  std::int64_t rows() { return q("SELECT COUNT(*) FROM transactions"); }

  vz_test::TempHome home_;
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  std::shared_ptr<veradazud_server::state::AppState> app_ = std::make_shared<veradazud_server::state::AppState>();
  // The order of these members matters: the thread starts as it is constructed and runs `io_`, so
  // the context and its work guard must exist before it.
  asio::io_context io_;
  // Keeps `io_.run()` from returning while no command is pending; without it the thread could end
  // before the first one.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
  // Atomic because the test thread sets it while commands on the io thread read it through the
  // registry's clock.
  std::atomic<std::int64_t> now_{T0};
  std::uint32_t id_ = 0;
};

TEST_F(ConsoleMoneyTest, PartPaymentsAreCountedByTheStopAndTheLedgerMatchesTheBill) {
  // 3000 s * 6000 / 3600 = 5000.
  play_postpaid(3000);
  ASSERT_EQ(bill(), 5000);
  auto first = part_pay(500);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 500);
  auto second = part_pay(1500, "card");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 2000);
  // The start second is part of the note, which ties the payments to this session and keeps those
  // of another session on the same console apart.
  auto const note = "partial_payment:console:" + std::to_string(id_) + ":" + std::to_string(session_start());
  EXPECT_EQ(note, cm::partial_payment_note(id_, session_start()));
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE note = '" + note + "' AND mac = 'PS-1'"), 2);
  EXPECT_EQ(run(cm::console_partial_paid_total(app_, NAME)).value(), 2000);

  cm::ConsoleStopRequest r;
  r.tx = cash_draft("consoles", 0);
  auto stopped = stop(r);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(*stopped);
  EXPECT_TRUE(idle());
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q("SELECT amount FROM console_sessions"), 5000);
  EXPECT_EQ(q("SELECT COALESCE(uncollected_amount, 0) FROM console_sessions"), 0);
  // The time row charges what the part payments left: 3000.
  EXPECT_EQ(q("SELECT gross_amount FROM transactions WHERE note IS NOT '" + note + "' AND transaction_type = 'consoles'"),
            3000);
  // 500 + 1500 in part payments and 3000 at the stop make the 5000 of the bill.
  EXPECT_EQ(ledger_gross(), q("SELECT amount FROM console_sessions"));

  // The same stop again books nothing.
  auto const before = rows();
  auto again = stop(r);
  // The first stop left the console idle, so the repeat is turned away before it can book or
  // archive.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "console_session_not_active");
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
}

TEST_F(ConsoleMoneyTest, AShortCollectionRecordsWhatWasLeftUncollectedOnTheArchive) {
  play_postpaid(3000);
  ASSERT_TRUE(part_pay(2000));
  cm::ConsoleStopRequest r;
  r.tx = cash_draft("consoles", 0);
  // The override covers only the final collection. 5000 less the 2000 already paid leaves 3000
  // owed, of which 1000 is taken.
  r.charged_amount_override = 1000;
  r.charged_override_note = "regular";
  TestGate gate;
  auto stopped = stop(r, gate);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(gate.short_asked, 1);
  // The archive holds what was really collected, 2000 + 1000, with the missing 2000 in its own
  // column.
  EXPECT_EQ(q("SELECT amount FROM console_sessions"), 3000);
  EXPECT_EQ(q("SELECT uncollected_amount FROM console_sessions"), 2000);
  EXPECT_EQ(q("SELECT gross_amount FROM transactions WHERE note = 'regular'"), 1000);
  // Ledger = bill - uncollected.
  EXPECT_EQ(ledger_gross(), 5000 - 2000);
}

TEST_F(ConsoleMoneyTest, TwoStopsAtOnceSettleTheSessionOnce) {
  play_postpaid(3000);
  // 2000 more than the bill of 5000, so a settlement run twice would also show as a second refund.
  ASSERT_TRUE(part_pay(7000));
  // Starts a stop without waiting for it. Both run on the one io thread and can interleave
  // wherever a coroutine suspends.
  auto stop_now = [this]() -> std::future<Result<bool>> {
    cm::ConsoleStopRequest r;
    r.name = NAME;
    r.tx = cash_draft("consoles", 0);
    r.orders_tx = cash_draft("orders", 300);
    r.overpay_resolution = sp::OverpayResolution::Refund;
    return asio::co_spawn(
        io_,
        [](std::shared_ptr<veradazud_server::state::AppState> app,
           cm::ConsoleStopRequest request) -> asio::awaitable<Result<bool>> {
          // The stop takes the gate by reference, so it lives in this coroutine's frame until the
          // stop has finished.
          TestGate gate;
          auto stop = cm::stop_console_session(app, std::move(request), gate);
          co_return co_await std::move(stop);
        }(app_, std::move(r)),
        asio::use_future);
  };
  auto a = stop_now();
  auto b = stop_now();
  auto const ra = a.get();
  auto const rb = b.get();
  // Exactly one of the two may succeed; which one is left open.
  EXPECT_NE(static_cast<bool>(ra), static_cast<bool>(rb));
  auto const& refused = ra ? rb : ra;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "console_session_not_active");
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders'"), 1);
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE note = 'overpay_refund'"), 1);
  // 7000 paid less 2000 refunded. The 300 for orders is of another type and not part of this sum.
  EXPECT_EQ(ledger_gross(), 5000);
}

TEST_F(ConsoleMoneyTest, AShortCollectionRefusedBooksNothing) {
  play_postpaid(3000);
  cm::ConsoleStopRequest r;
  r.tx = cash_draft("consoles", 0);
  r.charged_amount_override = 1000;
  TestGate gate;
  // The cashier's refusal must come before any write. The session keeps running, so the stop can
  // be tried again.
  gate.refuse_short = "cashierPermissionDenied";
  auto stopped = stop(r, gate);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "cashierPermissionDenied");
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 0);
  EXPECT_FALSE(idle());
}

// Either way the surplus leaves the session's takings through a refund row. For a tip, the
// settlement row also carries the amount in `tip_amount`.
TEST_F(ConsoleMoneyTest, AnOverpayIsRefundedOrKeptAsATip) {
  struct Case {
    sp::OverpayResolution resolution;
    char const* back_note;
    std::int64_t tip;
  };
  for (auto const& c : {Case{sp::OverpayResolution::Refund, "overpay_refund", 0},
                        Case{sp::OverpayResolution::Tip, "overpay_tip", 2000}}) {
    SCOPED_TRACE(c.back_note);
    ASSERT_TRUE(app_->console_container->lock_blocking()->start_session(NAME, 0, false, 0, std::nullopt, std::nullopt,
                                                                        {}));
    // The second case begins later on the same clock and database, so its times are taken from the
    // clock rather than from T0.
    auto const start = now_.load();
    now_ = start + 3000;
    run(ConsoleContainer::run_cycle(app_->console_container));
    ASSERT_EQ(bill(), 5000);
    // The ledger already holds the first case's 5000 in the second round, hence the comparison by
    // difference.
    auto const gross_before = ledger_gross();
    // 4000 + 3000 = 7000 against a bill of 5000 leaves 2000 over.
    ASSERT_TRUE(part_pay(4000));
    ASSERT_TRUE(part_pay(3000, "card"));
    cm::ConsoleStopRequest r;
    r.tx = cash_draft("consoles", 0);
    r.overpay_resolution = c.resolution;
    auto stopped = stop(r);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(q(std::string("SELECT gross_amount FROM transactions WHERE is_refund = 1 AND note = '") + c.back_note +
                "'"),
              2000);
    EXPECT_EQ(q("SELECT tip_amount FROM transactions WHERE transaction_type = 'consoles' AND note IS NULL "
                "ORDER BY id DESC LIMIT 1"),
              c.tip);
    // 7000 paid, 2000 of it back out of the session's takings: 5000 stays.
    EXPECT_EQ(ledger_gross() - gross_before, 5000);
    EXPECT_EQ(q("SELECT amount FROM console_sessions ORDER BY id DESC LIMIT 1"), 5000);
    // Moves the clock on so that the next session gets another start second, and with it another
    // part payment note.
    now_ = now_ + 60;
  }
}

TEST_F(ConsoleMoneyTest, ABillPutOnAGuestTabBooksNoLedgerRow) {
  play_postpaid(3000);
  cm::ConsoleStopRequest r;
  // With no tab id and a blank name, a new tab is opened under the console's name.
  r.charge_to_tab = veradazud_types::types::guest_tabs::ChargeToTabArgs{std::nullopt, std::string(" ")};
  auto stopped = stop(r);
  ASSERT_TRUE(stopped) << stopped.error();
  // The bill is now owed on the tab, and the archive row points to that tab instead of to a
  // payment.
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM guest_tabs WHERE name = 'PS-1'"), 1);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions WHERE tab_id = (SELECT id FROM guest_tabs)"), 1);
  EXPECT_TRUE(idle());

  // A draft with the tab is refused before anything is read.
  play_postpaid(3100);
  // The request still carries the tab, so it now asks for a tab and a payment at once.
  r.tx = cash_draft("consoles", 0);
  auto refused = stop(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "billChargeWithPayment");
}

TEST_F(ConsoleMoneyTest, BadInputIsRefusedBeforeAnythingIsBooked) {
  play_postpaid(3000);
  struct Case {
    char const* what;
    cm::ConsoleStopRequest request;
    char const* code;
  };
  std::vector<Case> cases;
  {
    cm::ConsoleStopRequest r;
    r.tx = cash_draft("consoles", 0);
    // A discount on the draft is refused outright, not quietly dropped.
    r.tx->discount_amount = 5;
    cases.push_back({"discount", r, "billDiscountUnsupported"});
  }
  {
    cm::ConsoleStopRequest r;
    // The orders draft must have the type 'orders'; otherwise console money could be booked
    // through it.
    r.orders_tx = cash_draft("consoles", 100);
    cases.push_back({"orders draft of another type", r, "transactionRequired"});
  }
  {
    cm::ConsoleStopRequest r;
    r.charged_amount_override = 10'000'000'001;
    cases.push_back({"override too large", r, "invalidAmount"});
  }
  {
    cm::ConsoleStopRequest r;
    r.charged_amount_override = -1;
    cases.push_back({"negative override", r, "invalidAmount"});
  }
  {
    cm::ConsoleStopRequest r;
    r.overpay_surplus_minor = -1;
    cases.push_back({"negative surplus", r, "invalidAmount"});
  }
  // All cases run against the same session, so each refusal has to leave it running for the next
  // one to reach its own error.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = stop(c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.code);
  }
  // Part payments must be above zero, unlike the stop's console draft, which may be 0.
  for (std::int64_t amount : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{10'000'000'001}}) {
    auto r = part_pay(amount);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalidAmount");
  }
  {
    TestGate gate;
    auto r = run(cm::collect_console_partial_payment(app_, "nope", 100, "cash", gate));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "consoleStateError");
    // Set only after the unknown name was tried, so that the first call gets past the access check
    // and fails on the console itself.
    gate.refuse_access = "cashierRequired";
    r = run(cm::collect_console_partial_payment(app_, NAME, 100, "cash", gate));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cashierRequired");
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 0);
  EXPECT_FALSE(idle());
}

TEST_F(ConsoleMoneyTest, NoSessionNoPartPaymentAndNoStop) {
  auto paid = part_pay(500);
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error(), "console_session_not_active");
  auto stopped = stop(cm::ConsoleStopRequest{});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "console_session_not_active");
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 0);
  // Asking for the total of an unknown console gives 0, while collecting money for it is an error.
  EXPECT_EQ(run(cm::console_partial_paid_total(app_, "nope")).value(), 0);
}

TEST_F(ConsoleMoneyTest, ACancelGivesEveryCollectionBackWithinItsLimit) {
  auto s = veradazud_types::types::settings::global_settings()->snapshot();
  // Five minutes are 300 s: 301 is refused and exactly 300 still accepted.
  s.sessions.cancel_limit_minutes = 5;
  veradazud_types::types::settings::global_settings()->replace(s);
  play_postpaid(301);
  auto late = cancel();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "sessionCancelLimitExceeded");

  // Back to 300 s into the session: accepted.
  now_ = T0 + 300;
  ASSERT_TRUE(part_pay(500));
  ASSERT_TRUE(part_pay(700, "card"));
  {
    // Another cancel of the same console is running.
    auto held = sp::SessionCancelGrant::acquire("console:PS-1");
    // The grant is held for this block alone. A cancel needs the same key, so it is refused here
    // and can go ahead once the block ends.
    ASSERT_TRUE(held);
    auto busy = cancel();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "sessionStartInProgress");
  }
  auto done = cancel();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(idle());
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
  // The archive keeps a row for the cancelled session, but with no money on it.
  EXPECT_EQ(q("SELECT amount FROM console_sessions"), 0);
  // One refund for each of the two collections, not a single one for the sum.
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND note = 'cancelled_session'"), 2);
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'session_cancel' AND gross_amount = 0 AND "
              "session_id = (SELECT id FROM console_sessions)"),
            1);
  // 500 + 700 collected and the same 1200 given back.
  EXPECT_EQ(ledger_gross(), 0);
  auto again = cancel();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "sessionNotCancellable");
}

TEST_F(ConsoleMoneyTest, ACancelIsRefusedWithOpenOrdersOrAnOnlineCollection) {
  play_postpaid(120);
  {
    auto c = db_->get_conn();
    // Orders find their console through the station key made from its id, not through its name.
    ASSERT_TRUE(c->exec("INSERT INTO orders (mac, status, total_amount) VALUES (?1, 'open', 300)",
                        cc::console_station_key(id_)));
  }
  auto open = cancel();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "sessionHasOpenOrders");
  {
    auto c = db_->get_conn();
    // The open order has to go first, or it would hide the refusal that the online payment causes.
    ASSERT_TRUE(c->exec("DELETE FROM orders"));
  }
  // Money collected online has its own way back, so the cancel refuses and the 400 stays booked
  // with the session running.
  ASSERT_TRUE(part_pay(400, "ONLINE_QR"));
  auto online = cancel();
  ASSERT_FALSE(online);
  EXPECT_EQ(online.error(), "onlinePayUseRefund");
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 0);
  EXPECT_EQ(ledger_gross(), 400);
  EXPECT_FALSE(idle());
}

TEST_F(ConsoleMoneyTest, AddedTimeIsBookedUnderTheRightNoteAndAFailedWriteIsBookedOnceByTheRetry) {
  auto add = [this](std::optional<gen::TransactionDraft> tx) {
    TestGate gate;
    cm::ConsoleAddTimeRequest r;
    r.name = NAME;
    // 30 minutes are the 1800 s that the totals below are checked for.
    r.minute = 30;
    r.tx = std::move(tx);
    return run(cm::add_time_console_session(app_, std::move(r), gate));
  };
  auto total = [this] { return app_->console_container->lock_blocking()->get_console(NAME)->total_seconds; };

  // Nothing running: refused before any money step.
  auto idle_add = add(cash_draft("consoles", 500));
  ASSERT_FALSE(idle_add);
  EXPECT_EQ(idle_add.error(), "console_session_not_active");
  EXPECT_EQ(rows(), 0);

  play_postpaid(600);
  auto const before = total();
  // The ledger is down: the time is added once, the row remembered.
  {
    auto c = db_->get_conn();
    // The trigger makes every insert into the ledger fail while the other tables can still be
    // written.
    ASSERT_TRUE(c->exec("CREATE TRIGGER ledger_down BEFORE INSERT ON transactions BEGIN SELECT RAISE(ABORT, 'down'); "
                        "END"));
  }
  auto failed = add(cash_draft("consoles", 500));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "transaction_write_failed");
  // The time was added before the ledger write failed and is not taken back, so the retry must
  // only book the row.
  EXPECT_EQ(total(), before + 1800);
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(c->exec("DROP TRIGGER ledger_down"));
  }
  // The same request again finds the remembered write: the total stays as it was and one row
  // appears.
  auto retried = add(cash_draft("consoles", 500));
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(total(), before + 1800);
  EXPECT_EQ(rows(), 1);
  // A post-paid session's paid time is one of its part payments.
  EXPECT_EQ(run(cm::console_partial_paid_total(app_, NAME)).value(), 500);

  // Once settled, the part payment counts against the bill (600 s: 1000).
  cm::ConsoleStopRequest r;
  r.tx = cash_draft("consoles", 0);
  ASSERT_TRUE(stop(r));
  EXPECT_EQ(q("SELECT amount FROM console_sessions"), 1000);
  // 500 for the added time and 500 at the stop cover the bill of 1000.
  EXPECT_EQ(ledger_gross(), 1000);

  // A prepaid session keeps the draft's note.
  ASSERT_TRUE(app_->console_container->lock_blocking()->start_session(NAME, 3600, true, 6000, std::nullopt, std::nullopt,
                                                                      {}));
  auto draft = cash_draft("consoles", 3000);
  draft.note = "Add Time 30";
  ASSERT_TRUE(add(draft));
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE note = 'Add Time 30' AND gross_amount = 3000"), 1);
  // Ends the session straight on the registry, without a settlement, to free the console for the
  // next part.
  ASSERT_TRUE(app_->console_container->lock_blocking()->stop_session(NAME));

  // A member's console takes no paid time.
  ASSERT_TRUE(app_->console_container->lock_blocking()->start_session(NAME, 0, false, 0, std::string("m-1"),
                                                                      std::string("ann"), {}));
  // Rows from the earlier parts are still there, so the check compares with this count instead of
  // 0.
  auto const member_rows = rows();
  auto member = add(cash_draft("consoles", 500));
  ASSERT_FALSE(member);
  EXPECT_EQ(member.error(), "consoleMemberAddTimeNotAllowed");
  EXPECT_EQ(rows(), member_rows);
}

TEST_F(ConsoleMoneyTest, APrepaidStartIsBookedOnceAndSentAgainStartsNothingMore) {
  auto start = [this](cm::ConsoleStartRequest r) {
    TestGate gate;
    r.name = NAME;
    return run(cm::start_console_session(app_, std::move(r), gate));
  };
  cm::ConsoleStartRequest r;
  r.minutes = 60;
  r.prepaid = true;
  r.cost = 600;
  r.tx = cash_draft("consoles", 600);
  r.tx->note = "Console Start";
  auto first = start(r);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->started);
  EXPECT_FALSE(first->fiscal_receipt_printing);
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'consoles' AND mac = 'PS-1'"), 1);
  EXPECT_EQ(ledger_gross(), 600);
  // No pending write may be left once the payment is in the ledger.
  EXPECT_EQ(q("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_FALSE(idle());
  EXPECT_EQ(app_->console_container->lock_blocking()->get_console(NAME)->total_seconds, 3600u);
  now_ = T0 + 30;
  // The same request 30 s later, with the session still running, is taken as a retry: it reports a
  // started session but books no second payment.
  auto again = start(r);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->started);
  EXPECT_EQ(rows(), 1);
}

TEST_F(ConsoleMoneyTest, AnAmountBuysTimeAboveTheStartUpFee) {
  // Set directly on the registry's console, after the fixture has loaded it with a fee of 0.
  app_->console_container->lock_blocking()->consoles.at(NAME).startup_fee = 500;
  auto start = [this](std::int64_t amount, std::optional<std::string> mode = std::string("amount")) {
    TestGate gate;
    cm::ConsoleStartRequest r;
    r.name = NAME;
    r.prepaid = true;
    r.prepaid_input_mode = std::move(mode);
    r.entered_amount_minor = amount;
    // The draft carries no amount of its own; the row is charged with the amount entered.
    r.tx = cash_draft("consoles", 0);
    return run(cm::start_console_session(app_, std::move(r), gate));
  };
  struct Case {
    std::int64_t amount;
    std::optional<std::string> mode;
    char const* code;
  };
  // 499 is one below the fee of 500. The mode is matched by exact case, so "Amount" is unknown.
  // With "minutes" the 700 is not read as an amount to spend, and no minutes are given.
  for (auto const& c : {Case{499, "amount", "amountBelowStartupFee"}, Case{0, "amount", "invalidAmount"},
                        Case{10'000'000'001, "amount", "invalidAmount"}, Case{700, "Amount", "invalidPrepaidInputMode"},
                        Case{700, "minutes", "invalidAmount"}}) {
    SCOPED_TRACE(c.amount);
    auto refused = start(c.amount, c.mode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.code);
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(idle());
  // 700 at 6000 an hour: 420 s, the row charging the amount.
  auto bought = start(700);
  ASSERT_TRUE(bought) << bought.error();
  // 700 * 3600 / 6000 = 420. The whole amount buys time: taking the fee off first would leave 200,
  // or 120 s.
  EXPECT_EQ(app_->console_container->lock_blocking()->get_console(NAME)->total_seconds, 420u);
  EXPECT_EQ(q("SELECT gross_amount FROM transactions"), 700);
  EXPECT_EQ(q("SELECT duration_minutes FROM transactions"), 7);

  TestGate gate;
  cm::ConsoleStartRequest big;
  big.name = NAME;
  // One minute more than fits: times 60 it gives 4'294'967'340 s, above the 32-bit maximum of
  // 4'294'967'295, while 71'582'788 minutes would still fit.
  big.minutes = 71'582'789;
  big.prepaid = true;
  auto too_long = run(cm::start_console_session(app_, std::move(big), gate));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "amountDurationTooLarge");
}

TEST_F(ConsoleMoneyTest, APrepaidStartAfterAStoppedOneOfTheSameAmountIsPaidForAgain) {
  // The registry's clock is the wall clock here: the archive's end is
  // compared with the time the ledger wrote the start's row.
  auto const wall = [] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  now_ = wall();
  // Builds the same request each time, so only the stop in between sets the second start apart
  // from a retry.
  auto start = [this] {
    TestGate gate;
    cm::ConsoleStartRequest r;
    r.name = NAME;
    r.minutes = 60;
    r.prepaid = true;
    r.cost = 600;
    r.tx = cash_draft("consoles", 600);
    r.tx->note = "Console Start";
    return run(cm::start_console_session(app_, std::move(r), gate));
  };
  auto first = start();
  ASSERT_TRUE(first) << first.error();
  // Puts the stop after the second in which the ledger stamped the first start, so that payment
  // belongs to a session already archived.
  now_ = wall() + 1;
  // No draft is needed, as the hour was paid at the start.
  auto stopped = stop(cm::ConsoleStopRequest{});
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(idle());
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);

  // The same start within the minute is a new session, not a retry of the first.
  now_ = wall() + 2;
  auto second = start();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->started);
  EXPECT_FALSE(idle());
  // Two rows of 600, one for each session. Taking the second start for a retry would have left one
  // and given the hour away.
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE note = 'Console Start' AND gross_amount = 600"), 2);
  EXPECT_EQ(ledger_gross(), 1200);
  EXPECT_EQ(q("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
}

}  // namespace
