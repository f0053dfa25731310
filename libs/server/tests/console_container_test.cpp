// The console registry on a real database file and data folder, driven as
// the console commands and the loop drive it, on an injected clock: session
// operations, the loop's expiry and settlement (read back from the ledger),
// retries of a locked database, member billing, money-scale rescale, and the
// reload that resumes sessions from their snapshot files.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "money_test_support.hpp"
#include "test_env.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/login/member_login_checks.hpp"
#include "veradazud_server/models/server/login/member_seat.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cc = veradazud_server::models::console_container;
namespace ms = veradazud_db::money_scale;
namespace mem = veradazud_db::members::membership_service;
using cc::ConsoleContainer;
using veradazud_types::types::general::ConsoleStatus;

// The tests give times as offsets from this second.
constexpr std::int64_t T0 = 1'700'000'000;

// Runs an io_context on a second thread, so a test can start a coroutine there and block on its
// future. The members depend on their order: the thread starts last, when the context and its
// guard exist.
struct IoThread {
  asio::io_context io;
  // Keeps run() from returning while there is nothing to do between two coroutines.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~IoThread() {
    work.reset();
    // Ends run() even if work is left. The join has to follow before the context is destroyed.
    io.stop();
    t.join();
  }
};

// Records the events sent to the window. The mutex is needed because the loop emits on the io
// thread while the test counts on its own.
class Events : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(m_);
    events_.emplace_back(std::string(name), payload);
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lk(m_);
    return std::count_if(events_.begin(), events_.end(), [&](auto const& e) { return e.first == name; });
  }
  void clear() {
    std::lock_guard lk(m_);
    events_.clear();
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Sets up one console on a real database and folder. Time moves only when a test sets now_, and
// the loop runs only when a test calls cycle(), so each step can be repeated exactly.
class ConsoleContainerTest : public ::testing::Test {
 protected:
  ConsoleContainerTest() {
    money_test::install_sql_log_store();
    auto s = veradazud_types::types::settings::global_settings()->snapshot();
    // 600 an hour is 10 a minute, and without startup fee, rounding or equipment the expected
    // costs follow from the minutes alone.
    s.pricing.base_console_price_per_hour = 600;
    s.pricing.console_startup_fee = 0;
    s.pricing.rounding = 0;
    s.pricing.groups.clear();
    s.pricing.equipment_items.clear();
    s.pricing.fraction_digits = 2;
    // With postpaid off, a member's session has to end when the wallet is used up.
    s.sessions.enable_member_postpaid = false;
    veradazud_types::types::settings::global_settings()->replace(s);
    // Filled before make_container hands it to the registry.
    app_.db = db_;
    app_.server = veradazud_server::models::server::Server::new_shared();
    app_.ui = veradazud_server::models::ui_handle::UiHandle::sink(events_);
    {
      auto c = db_->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('PS5', 'PS5', "
                          "'default', 0)"));
      // The row id names the snapshot file and forms the station key in the ledger.
      id_ = static_cast<std::uint32_t>(c->last_insert_rowid());
    }
    container_ = make_container();
    reload(container_);
  }

  // A second call gives a fresh registry on the same database, folder and clock, which is how a
  // restart of the process is played.
  ConsoleContainer::Shared make_container() {
    auto shared = ConsoleContainer::new_shared();
    auto g = shared->lock_blocking();
    g->app_state = app_;
    g->snapshot_dir = dir();
    g->set_clock([this] { return now_.load(); });
    return shared;
  }
  // Runs on the io thread and waits for the end. The registry's lock is held over the whole
  // reload, so a caller that still holds it would wait forever. The outcome is not examined here;
  // a test looks at the consoles instead.
  void reload(ConsoleContainer::Shared const& shared) {
    asio::co_spawn(
        io_.io,
        [shared]() -> asio::awaitable<void> {
          auto lock = shared->lock();
          auto g = co_await std::move(lock);
          auto r = g->reaload_consoles_if_needed();
          co_await std::move(r);
        },
        asio::use_future)
        .get();
  }
  void cycle() { cycle_of(container_); }
  // One pass of the loop, finished on return. A test sets now_ first and then calls this.
  void cycle_of(ConsoleContainer::Shared const& shared) {
    asio::co_spawn(io_.io, ConsoleContainer::run_cycle(shared), asio::use_future).get();
  }
  std::int64_t q(std::string const& sql) {
    auto c = db_->get_conn();
    auto v = c->query_int64(sql);
    EXPECT_TRUE(v) << sql;
    // SQL NULL, such as a SUM over no rows, reads as 0; a failed query gives -1 and marks the test
    // as failed.
    return v ? v->value_or(0) : -1;
  }
  std::filesystem::path dir() const { return home_.root() / "consoles"; }
  std::filesystem::path file() const { return dir() / (std::to_string(id_) + ".jsonl"); }
  // Returns a copy made under the lock, so it can be compared with a later state.
  veradazud_server::models::console_device::ConsoleDevice device() {
    return *container_->lock_blocking()->get_console("PS5");
  }
  vz_test::TempHome home_;
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  veradazud_server::state::AppState app_;
  // Declared after the database, the events and the app state, so its thread is joined before they
  // are destroyed.
  IoThread io_;
  // Atomic because the test thread sets it while the io thread reads it as the clock.
  std::atomic<std::int64_t> now_{T0};
  std::uint32_t id_ = 0;
  ConsoleContainer::Shared container_;
};

TEST_F(ConsoleContainerTest, APrepaidSessionRunsOutAndIsSettledOnceInTheSameCycle) {
  // 600 seconds prepaid with 1,000. The call itself writes no ledger row, hence the insert below.
  ASSERT_TRUE(container_->lock_blocking()->start_session("PS5", 600, true, 1000, std::nullopt, std::nullopt, {}));
  // The start's sale, booked as the start command books it.
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO transactions (transaction_type, mac, base_amount, vat_amount, gross_amount, "
                        "net_amount, amount, currency, payment_method, note, timestamp, session_kind) VALUES "
                        "('consoles', ?1, 1000, 0, 1000, 1000, 1000, 'EUR', 'cash', 'Console Start', ?2, 'console')",
                        cc::console_station_key(id_), T0));
  }
  ASSERT_TRUE(std::filesystem::exists(file()));
  now_ = T0 + 300;
  cycle();
  EXPECT_EQ(device().status, ConsoleStatus::Online);
  EXPECT_EQ(events_->count("console_time_up"), 0u);
  events_->clear();
  // One second past the paid time. The archive still shows 600 seconds used, so the delay of the
  // loop is not counted as play.
  now_ = T0 + 601;
  cycle();
  EXPECT_EQ(events_->count("console_time_up"), 1u);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q("SELECT amount FROM console_sessions"), 1000);
  EXPECT_EQ(q("SELECT used_time FROM console_sessions"), 600);
  EXPECT_EQ(q("SELECT is_prepaid FROM console_sessions"), 1);
  EXPECT_EQ(q("SELECT SUM(end_time - start_time) FROM console_alt_sessions"), 600);
  EXPECT_EQ(device().status, ConsoleStatus::Idle);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_GE(events_->count("console_updated"), 1u);
  // The settlement books no ledger row: the start's sale stays the only one.
  EXPECT_EQ(q("SELECT COUNT(*) FROM transactions"), 1);
  EXPECT_EQ(q("SELECT SUM(net_amount) FROM transactions"), q("SELECT amount FROM console_sessions"));
  // A later pass must neither announce the end nor archive the session again.
  now_ = T0 + 700;
  cycle();
  EXPECT_EQ(events_->count("console_time_up"), 1u);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
}

TEST_F(ConsoleContainerTest, ALockedDatabaseIsRetriedEverySecondAndWarnedOncePerMinute) {
  {
    auto c = db_->get_conn();
    // Makes a write against a locked database fail at once instead of waiting for the lock.
    ASSERT_TRUE(c->execute_batch("PRAGMA busy_timeout = 0"));
  }
  ASSERT_TRUE(container_->lock_blocking()->start_session("PS5", 600, true, 1000, std::nullopt, std::nullopt, {}));
  auto other = file_.open();
  auto blocker = other->get_conn();
  // Takes the write lock from a second connection and holds it until the ROLLBACK, so the
  // settlement cannot write.
  ASSERT_TRUE(blocker->execute_batch("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE"));
  // Also empty unless exactly one archive is waiting, so a queue that grows with each retry would
  // fail the comparison.
  auto logged_at = [&]() -> std::optional<std::int64_t> {
    auto g = container_->lock_blocking();
    if (g->pending_prepaid_archives.size() != 1) return std::nullopt;
    return g->pending_prepaid_archives.begin()->second.last_failure_logged_at;
  };
  struct Step {
    std::int64_t at;
    std::int64_t logged;
  };
  // The first failure is logged at 601. 602 and 660 are less than 60 seconds later and leave the
  // mark alone; 661 is a full minute on and moves it.
  for (auto const& s : {Step{T0 + 601, T0 + 601}, Step{T0 + 602, T0 + 601}, Step{T0 + 660, T0 + 601},
                        Step{T0 + 661, T0 + 661}}) {
    now_ = s.at;
    cycle();
    EXPECT_EQ(logged_at(), s.logged) << s.at;
    EXPECT_EQ(device().status, ConsoleStatus::Unpaid);
  }
  ASSERT_TRUE(blocker->execute_batch("ROLLBACK"));
  // Two passes after the lock is gone: the session has to be archived by then, and only once.
  now_ = T0 + 662;
  cycle();
  now_ = T0 + 663;
  cycle();
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q("SELECT amount FROM console_sessions"), 1000);
  EXPECT_EQ(device().status, ConsoleStatus::Idle);
  EXPECT_TRUE(container_->lock_blocking()->pending_prepaid_archives.empty());
}

TEST_F(ConsoleContainerTest, SessionOperations) {
  {
    auto g = container_->lock_blocking();
    // Idle: stop answers false and sends nothing; pause changes nothing but tells the window.
    events_->clear();
    EXPECT_FALSE(g->stop_session("PS5"));
    EXPECT_EQ(events_->count("console_updated"), 0u);
    EXPECT_FALSE(g->pause_session("PS5"));
    EXPECT_EQ(events_->count("console_updated"), 1u);
    EXPECT_FALSE(g->start_session("nothing", 0, false, 0, std::nullopt, std::nullopt, {}));
    // An unknown console and an idle one give different errors.
    EXPECT_EQ(g->add_time("nothing", 5).error(), "consoleStateError");
    EXPECT_EQ(g->add_time("PS5", 5).error(), "console_session_not_active");
    ASSERT_TRUE(g->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {}));
    now_ = T0 + 1800;
    // The added minutes count from the start of the session. Ten minutes given after thirty make a
    // limit of 600 seconds that has already passed, so the next pass ends the session.
    ASSERT_TRUE(g->add_time("PS5", 10));
    auto d = *g->get_console("PS5");
    EXPECT_EQ(d.total_seconds, 600u);
    EXPECT_TRUE(d.is_timelimited);
    EXPECT_EQ(g->all_consoles_count(), (std::pair<std::size_t, std::size_t>{1, 0}));
  }
  // The next tick finds the limit reached: a post-paid session waits Unpaid.
  cycle();
  EXPECT_EQ(device().status, ConsoleStatus::Unpaid);
  EXPECT_EQ(device().used_seconds, 600u);
  {
    auto g = container_->lock_blocking();
    // An operator's stop ends it whatever the limit.
    EXPECT_TRUE(g->stop_session("PS5"));
    EXPECT_EQ(g->get_console("PS5")->status, ConsoleStatus::Idle);
    EXPECT_FALSE(std::filesystem::exists(file()));
    ASSERT_TRUE(g->start_session("PS5", 0, false, 0, std::string("m1"), std::nullopt, {}));
    EXPECT_EQ(g->add_time("PS5", 10).error(), "consoleMemberAddTimeNotAllowed");
    ASSERT_TRUE(g->pause_session("PS5"));
    EXPECT_TRUE(g->resume_session("PS5"));
    // The first call ended the pause, so there is nothing left to resume.
    EXPECT_FALSE(g->resume_session("PS5"));
    auto const session_id = *g->get_console("PS5")->member_session_id();
    cc::ExhaustedMemberConsole e{"PS5", "m1", session_id};
    // Done by hand here what the loop does for a member whose wallet is used up: the console turns
    // Unpaid and its archive is queued.
    g->queue_exhausted_member_session(e);
    ASSERT_EQ(g->pending_member_archives.size(), 1u);
    auto const first = g->pending_member_archives.begin()->second;
    EXPECT_EQ(g->get_console("PS5")->status, ConsoleStatus::Unpaid);
    // An Unpaid member console waits for its settlement: no new start.
    EXPECT_FALSE(g->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {}));
    now_ = T0 + 4000;
    g->queue_exhausted_member_session(e);
    ASSERT_EQ(g->pending_member_archives.size(), 1u);
    // The first end time stays, so the wait for the settlement adds no play time for the member.
    EXPECT_EQ(g->pending_member_archives.begin()->second.ended_at, first.ended_at);
    EXPECT_TRUE(g->stop_session("PS5"));
    // The operator's stop drops the queued archive too; otherwise it would be left for a session
    // that no longer exists.
    EXPECT_TRUE(g->pending_member_archives.empty());
  }
}

TEST_F(ConsoleContainerTest, AddedTimeThatCannotBeSavedIsNotGiven) {
  auto g = container_->lock_blocking();
  ASSERT_TRUE(g->start_session("PS5", 600, false, 0, std::nullopt, std::nullopt, {}));
  std::filesystem::remove_all(dir());
  // A plain file in place of the folder makes saving the snapshot fail.
  vz_test::write_file(dir(), "not a folder");
  auto r = g->add_time("PS5", 30);
  ASSERT_FALSE(r);
  auto d = *g->get_console("PS5");
  // The limit in memory is back at its old value, in step with what could be saved.
  EXPECT_EQ(d.total_seconds, 600u);
  EXPECT_TRUE(d.is_timelimited);
  // Clears the path, so the next save can succeed.
  std::filesystem::remove(dir());
  // Minutes beyond 32 bits of seconds saturate.
  ASSERT_TRUE(g->add_time("PS5", std::numeric_limits<std::uint32_t>::max()));
  EXPECT_EQ(g->get_console("PS5")->total_seconds, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(ConsoleContainerTest, TwoTasksStartingTheSameConsoleStartItOnce) {
  std::atomic<int> started{0};
  // The coroutines use the captures held in this lambda, so it has to live until both futures are
  // done.
  auto task = [this, &started]() -> asio::awaitable<void> {
    auto lock = container_->lock();
    auto g = co_await std::move(lock);
    // The lock lets one task in at a time; the second finds the console already running and gets
    // false.
    if (g->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {})) ++started;
  };
  auto a = asio::co_spawn(io_.io, task(), asio::use_future);
  auto b = asio::co_spawn(io_.io, task(), asio::use_future);
  a.get();
  b.get();
  EXPECT_EQ(started.load(), 1);
}

TEST_F(ConsoleContainerTest, MoneyScaleRescaleAndItsRefusal) {
  {
    auto g = container_->lock_blocking();
    ASSERT_TRUE(g->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {}));
  }
  now_ = T0 + 900;  // 15 minutes at 600: cost 150
  cycle();
  ASSERT_EQ(device().cost, 150);
  // From 2 to 3 decimal digits amounts grow tenfold: cost 150 becomes 1,500 and the hourly price
  // 600 becomes 6,000.
  auto up = ms::scale_factor(2, 3);
  ASSERT_TRUE(up);
  {
    auto g = container_->lock_blocking();
    ASSERT_TRUE(g->validate_money_rescale(*up));
    ASSERT_TRUE(g->rescale_money_state(*up, 3));
    EXPECT_EQ(g->get_console("PS5")->cost, 1500);
    EXPECT_EQ(g->get_console("PS5")->price_per_hour, 6000);
  }
  // The snapshot file has to change along with memory, or a reload would read old amounts at the
  // new scale.
  auto const text = vz_test::read_file(file());
  EXPECT_NE(text.find("\"cost\":1500"), std::string::npos) << text;
  EXPECT_NE(text.find("\"fraction_digits\":3"), std::string::npos) << text;

  {
    auto g = container_->lock_blocking();
    // 1,505 at three digits would be 150.5 at two. That is no whole amount, so the way back must
    // be refused; 1,500 would have divided evenly.
    g->consoles.at("PS5").cost = 1505;
    ASSERT_TRUE(g->consoles.at("PS5").save_session());
  }
  auto const before = vz_test::read_file(file());
  auto down = ms::scale_factor(3, 2);
  ASSERT_TRUE(down);
  auto g = container_->lock_blocking();
  auto refused = g->validate_money_rescale(*down);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "fractionDigitsChangeWouldRound");
  // Refuses by itself even when the caller skips the validation, and leaves memory and file as
  // they were.
  auto r = g->rescale_money_state(*down, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsChangeWouldRound");
  EXPECT_EQ(g->get_console("PS5")->cost, 1505);
  EXPECT_EQ(g->get_console("PS5")->fraction_digits, 3);
  EXPECT_EQ(vz_test::read_file(file()), before);
}

TEST_F(ConsoleContainerTest, AReloadResumesTheSessionFromItsSnapshot) {
  veradazud_types::types::settings::EquipmentItem pad;
  pad.id = "pad";
  pad.name = "Pad";
  pad.kind = "controller";
  pad.included = 1;
  pad.max = 4;
  pad.price_minor = 120;
  pad.scopes.push_back({veradazud_types::types::settings::EquipmentDeviceKind::Console, ""});
  auto s = veradazud_types::types::settings::global_settings()->snapshot();
  s.pricing.equipment_items = {pad};
  veradazud_types::types::settings::global_settings()->replace(s);
  cycle();  // the idle console takes the equipment rules
  {
    auto g = container_->lock_blocking();
    ASSERT_TRUE(g->start_session("PS5", 3600, false, 0, std::nullopt, std::nullopt, {{"pad", 3}}));
  }
  now_ = T0 + 120;
  cycle();
  // The state of the old registry, taken as a copy to measure the new one against.
  auto const before = device();
  // A new process: a fresh registry reads the same folder and database.
  auto again = make_container();
  reload(again);
  // The first tick of the new loop counts the restored segments up to now.
  cycle_of(again);
  auto d = *again->lock_blocking()->get_console("PS5");
  EXPECT_EQ(d.status, ConsoleStatus::Online);
  EXPECT_EQ(d.used_seconds, before.used_seconds);
  // Time from before the restart is counted once: neither lost nor added to itself.
  EXPECT_EQ(d.used_seconds, 120u);
  EXPECT_EQ(d.cost, before.cost);
  EXPECT_EQ(d.total_seconds, 3600u);
  EXPECT_TRUE(d.is_timelimited);
  ASSERT_NE(d.equipment_state("pad"), nullptr);
  EXPECT_EQ(d.equipment_state("pad")->count, 3u);
  EXPECT_EQ(d.session_info.sessions, before.session_info.sessions);
}

TEST_F(ConsoleContainerTest, ASnapshotAtAnUnknownScaleStopsTheReload) {
  auto line = vz_test::read_file(file());
  {
    auto g = container_->lock_blocking();
    ASSERT_TRUE(g->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {}));
  }
  line = vz_test::read_file(file());
  auto const at = line.find("\"fraction_digits\":2");
  ASSERT_NE(at, std::string::npos);
  // 19 is the length of the text found, so one digit is swapped and the rest of the line stays as
  // written.
  line.replace(at, 19, "\"fraction_digits\":9");
  vz_test::write_file(file(), line);
  auto again = make_container();
  reload(again);
  // Nothing is loaded at all, rather than a console whose amounts are at a scale that cannot be
  // read.
  EXPECT_TRUE(again->lock_blocking()->consoles.empty());
  // The refused file is kept unchanged, so the session in it is not lost.
  EXPECT_EQ(vz_test::read_file(file()), line);
}

TEST_F(ConsoleContainerTest, AnExhaustedMemberIsFrozenSettledAndLogged) {
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m1', 'ann', 'Ann')"));
    veradazud_db::members::membership_service::MoneyActionRequest top;
    top.member_id = "m1";
    // 590 pays for 59 minutes at 600 an hour. The 3,599 seconds played below hold 59 whole
    // minutes, which is also the figure in the log line.
    top.amount_minor = 590;
    top.currency = "EUR";
    top.payment_method = "cash";
    auto r = mem::wallet_top_up_paid(*c, top);
    ASSERT_TRUE(r) << r.error();
  }
  auto const wallet_before = [&] {
    auto c = db_->get_conn();
    auto s = mem::get_membership_summary(*c, "m1");
    EXPECT_TRUE(s);
    return s->wallet_paid_minor;
  }();
  {
    auto g = container_->lock_blocking();
    ASSERT_TRUE(g->start_session("PS5", 0, false, 0, std::string("m1"), std::string("ann"), {}));
  }
  auto const session_id = *device().member_session_id();
  now_ = T0 + 600;
  cycle();
  EXPECT_EQ(device().status, ConsoleStatus::Online);
  EXPECT_EQ(q("SELECT COUNT(*) FROM member_session_links WHERE ended_at IS NULL"), 1);
  events_->clear();
  now_ = T0 + 3599;
  cycle();
  // Freezing, settling and freeing the console all happen within this one pass.
  EXPECT_EQ(device().status, ConsoleStatus::Idle);
  EXPECT_EQ(events_->count("console_member_exhausted"), 1u);
  EXPECT_EQ(q("SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q("SELECT used_time FROM console_sessions"), 3599);
  EXPECT_EQ(q("SELECT SUM(end_time - start_time) FROM console_alt_sessions"), 3599);
  // The link that was open during play has to be closed, or the member would still count as
  // playing.
  EXPECT_EQ(q("SELECT COUNT(*) FROM member_session_links WHERE ended_at IS NULL"), 0);
  EXPECT_EQ(q("SELECT COUNT(*) FROM logs WHERE action = 'consoleMemberExhausted' AND message = "
              "'console_member_exhausted minutes=59' AND member_id = 'm1'"),
            1);
  auto const wallet_after = [&] {
    auto c = db_->get_conn();
    auto s = mem::get_membership_summary(*c, "m1");
    EXPECT_TRUE(s);
    return s->wallet_paid_minor;
  }();
  // The whole wallet paid for the play; no debt, so the archive owes nothing more.
  EXPECT_EQ(wallet_before - wallet_after, 590);
  EXPECT_EQ(q("SELECT amount FROM console_sessions"), 0);
  EXPECT_FALSE(std::filesystem::exists(file()));
  (void)session_id;
}

TEST_F(ConsoleContainerTest, AMemberOnAConsoleIsSeatedThereForTheStations) {
  namespace srv = veradazud_server::models::server;
  app_.console_container = container_;
  // Made after the registry was put into app_, so that the server's lookups can find the console.
  app_.server->lock_blocking()->app_state = std::make_shared<veradazud_server::state::AppState>(app_);
  // except names a console to leave out, so a member's own seat does not count against them. The
  // spaces around the name show that it is trimmed.
  auto seat = [&](std::optional<std::string> except) {
    return asio::co_spawn(io_.io, srv::find_member_seat(app_.server, " ann ", std::move(except)), asio::use_future)
        .get();
  };
  auto taken = [&] {
    return asio::co_spawn(io_.io, srv::member_seat_taken_elsewhere(app_.server, "02:00:00:00:00:01", "ann"),
                          asio::use_future)
        .get();
  };
  EXPECT_EQ(seat(std::nullopt), std::nullopt);
  EXPECT_FALSE(taken());
  ASSERT_TRUE(container_->lock_blocking()->start_session("PS5", 0, false, 0, std::string("ann"), std::nullopt, {}));
  EXPECT_EQ(seat(std::nullopt), "PS5");
  EXPECT_EQ(seat(std::string("PS5")), std::nullopt);
  EXPECT_TRUE(taken());
  // Unpaid while it waits for its settlement: still seated.
  {
    auto g = container_->lock_blocking();
    g->queue_exhausted_member_session({"PS5", "ann", *g->get_console("PS5")->member_session_id()});
  }
  EXPECT_TRUE(taken());
  ASSERT_TRUE(container_->lock_blocking()->stop_session("PS5"));
  EXPECT_FALSE(taken());
  // The server holds this app state, which in turn holds the server; without the reset the two
  // would keep each other alive.
  app_.server->lock_blocking()->app_state.reset();
}

}  // namespace
