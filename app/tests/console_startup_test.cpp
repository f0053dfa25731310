// The console start-up task: it stops when the settings cannot be loaded,
// settles the money-write journal, and provisions the QR card payment method
// once the settings are there.

#include "startup/console_startup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <boost/asio/thread_pool.hpp>

#include "settings/persist.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/i18n.hpp"
#include "veradazud_server/money/recovery_gate.hpp"

namespace fs = std::filesystem;
namespace vs = VeradAzud::settings;
using veradazud_types::types::settings::PaymentMethod;
using veradazud_types::types::settings::Settings;

namespace {

// Runs the console start-up coroutine, or its payment method step alone, to its end and checks
// what is left in the live settings, the settings file and the database. The fixture gives each
// test an in-memory database, a new temporary folder and a pool for blocking work. Each test first
// puts the database, file or live settings into the state it needs, then runs the task through the
// helper below. The money recovery gate lies outside the fixture, so the tests that check it close
// it themselves before the run.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  // run() returns when the context has no work left, which is once the coroutine has ended. get()
  // then has the value ready, or rethrows what the coroutine threw.
  io.run();
  return done.get();
}

class ConsoleStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vz-startup-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ctx_.db = *veradazud_db::DbConn::open_in_memory();
    {
      // The block gives the connection back, so none is held when the test body starts.
      auto c = ctx_.db->get_conn();
      ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
    }
    // Neither the settings folder nor the file is made here. A test therefore starts without a
    // settings file, and the code that writes one has to create the folder.
    ctx_.settings_file = dir_ / "settings" / "settings.json";
    ctx_.consoles_dir = dir_ / "consoles";
    ctx_.live = std::make_shared<vs::LiveSettings>();
    ctx_.blocking = pool_.get_executor();
  }
  void TearDown() override {
    // Joining first lets pool work finish, so no job is still using the folder when it is deleted.
    pool_.join();
    fs::remove_all(dir_);
  }
  std::vector<PaymentMethod> methods() { return ctx_.live->snapshot().payment_methods.methods; }
  // Needs a settings file that exists and decodes, so the tests call it only after a write has
  // succeeded.
  Settings on_disk() {
    std::ifstream in(ctx_.settings_file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return *veradazud_types::types::settings::decode_settings_text(text);
  }
  fs::path dir_;
  // A single thread runs the blocking jobs one after another. The pool is declared before ctx_, so
  // the executor kept in ctx_ is destroyed before the pool is.
  boost::asio::thread_pool pool_{1};
  vs::ServiceContext ctx_;
};

}  // namespace

TEST_F(ConsoleStartup, StopsWhenTheSettingsCannotBeLoaded) {
  // The database knows its money scale but the settings file is gone.
  {
    auto c = ctx_.db->get_conn();
    // The stored scale is what turns the missing file into a failure: with neither of them, as in
    // the next test, the task succeeds.
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "pricing.fraction_digits", "2"));
  }
  // A marker value: if the failed load put defaults in place of the live settings, the name would
  // no longer be "before".
  ctx_.live->lock()->system.cafe_name = "before";
  auto const before = methods();
  EXPECT_FALSE(run(VeradAzud::console_startup_task(ctx_)));
  EXPECT_EQ(ctx_.live->snapshot().system.cafe_name, "before");
  EXPECT_EQ(methods(), before);  // no later step ran
  EXPECT_FALSE(fs::exists(ctx_.settings_file));
}

TEST_F(ConsoleStartup, AddsTheInactiveQrCardMethodOnce) {
  ASSERT_TRUE(run(VeradAzud::console_startup_task(ctx_)));
  auto const added = methods();
  auto const qr = std::find_if(added.begin(), added.end(), [](auto const& m) { return m.id == "online_qr"; });
  ASSERT_NE(qr, added.end());
  EXPECT_FALSE(qr->active);
  EXPECT_EQ(qr->method_type, "Online");
  // The expected name is looked up in the language that is live after the task, so the check does
  // not depend on which language the defaults carry.
  EXPECT_EQ(qr->name, veradazud_server::i18n::t(ctx_.live->snapshot().system.language, "onlinePay.methodName"));
  EXPECT_EQ(on_disk().payment_methods.methods, added);
  // A second start adds nothing.
  ASSERT_TRUE(run(VeradAzud::console_startup_task(ctx_)));
  // The second run starts from the file the first one wrote, so equal lists also show that the
  // method survives saving and loading.
  EXPECT_EQ(methods(), added);
}

TEST_F(ConsoleStartup, RenamesTheOldTurkishNameOnlyForATurkishCafe) {
  for (auto const& [language, renamed] : {std::pair{"tr-TR", true}, std::pair{"en", false}}) {
    Settings s;
    s.system.language = language;
    PaymentMethod m;
    m.id = "online_qr";
    // The spaces matter twice: the Turkish case must recognise the name in spite of them, and the
    // English case must keep them exactly.
    m.name = " QR ile kart ";
    s.payment_methods.methods = {m};
    // Live settings and file start out equal, because the step is expected to change both or
    // neither. Each pass overwrites what the one before left.
    ctx_.live->replace(s);
    ASSERT_TRUE(vs::persist_settings_atomically(ctx_.settings_file, s));
    run(VeradAzud::ensure_online_qr_payment_method(ctx_));
    std::string const want = renamed ? veradazud_server::i18n::t(language, "onlinePay.methodName") : " QR ile kart ";
    EXPECT_EQ(methods().at(0).name, want) << language;
    EXPECT_EQ(on_disk().payment_methods.methods.at(0).name, want) << language;
  }
}

TEST_F(ConsoleStartup, UnwritableFileLeavesTheLiveMethodsAlone) {
  // A folder that is not empty can be neither overwritten by a file nor removed by a plain delete,
  // so the write is bound to fail.
  fs::create_directories(ctx_.settings_file / "blocker");  // a folder where the file should be
  auto const before = methods();
  run(VeradAzud::ensure_online_qr_payment_method(ctx_));
  EXPECT_EQ(methods(), before);
}

TEST_F(ConsoleStartup, SettlesTheMoneyJournalThenLetsMoneyWritesIn) {
  namespace pw = veradazud_db::transactions::pending_writes;
  namespace money = veradazud_server::money;
  veradazud_types::types::general::Transaction t;
  t.transaction_type = "sessions";
  t.base_amount = t.gross_amount = t.net_amount = 500;
  t.currency = "TRY";
  t.payment_method = "cash";
  {
    auto c = ctx_.db->get_conn();
    // The record carries the run name of an earlier start, and arming repeats the same id, key and
    // transaction.
    ASSERT_TRUE(pw::prepare_pending_write(*c, "armed-earlier", "add_time|aa", t, 2, "earlier-run"));
    ASSERT_TRUE(pw::arm_pending_write(*c, "armed-earlier", "add_time|aa", t, 2));
  }
  // Start-up closes the gate; the task books the armed write, then opens it.
  money::close_money_recovery_gate();
  ASSERT_TRUE(run(VeradAzud::console_startup_task(ctx_)));
  EXPECT_FALSE(money::money_recovery_pending());
  auto c = ctx_.db->get_conn();
  // One ledger row and an empty journal together show that the write was booked once and its
  // record then removed.
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM transactions WHERE gross_amount > 0"), 1);
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
}

TEST_F(ConsoleStartup, AStoppedTaskStillLetsMoneyWritesIn) {
  {
    auto c = ctx_.db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "pricing.fraction_digits", "2"));
  }
  veradazud_server::money::close_money_recovery_gate();
  // The task reports failure, yet the gate must open, or money writes would stay shut out for as
  // long as the program runs.
  EXPECT_FALSE(run(VeradAzud::console_startup_task(ctx_)));
  EXPECT_FALSE(veradazud_server::money::money_recovery_pending());
}

TEST_F(ConsoleStartup, RetiresUnbookedStartOrdersOfEarlierRunsBeforeTheJournalIsSettled) {
  namespace pw = veradazud_db::transactions::pending_writes;
  veradazud_types::types::general::Transaction t;
  t.transaction_type = "sessions";
  t.base_amount = t.gross_amount = t.net_amount = 600;
  t.currency = "TRY";
  t.payment_method = "cash";
  std::int64_t order = 0;
  {
    auto c = ctx_.db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO orders (mac, status, total_amount) VALUES ('aa', 'open', 250)"));
    order = c->last_insert_rowid();
    // The transaction names no order, so the link lies only in the key. For order 1 it reads
    // "pc_start_bundle|sid|aa|order=1|sessions|600|cash|". That is why the orders are dealt with
    // before the journal, whose records may be gone once it is settled.
    auto const key = "pc_start_bundle|sid|aa|order=" + std::to_string(order) + "|sessions|600|cash|";
    // Prepared but not armed, unlike the record in the journal test above.
    ASSERT_TRUE(pw::prepare_pending_write(*c, "bundle-earlier", key, t, 2, "earlier-run"));
  }
  veradazud_server::money::close_money_recovery_gate();
  ASSERT_TRUE(run(VeradAzud::console_startup_task(ctx_)));
  auto c = ctx_.db->get_conn();
  // Closed without a ledger row, its note naming the journal record; the
  // stop of the session can no longer bill it.
  EXPECT_EQ(*c->query_text("SELECT status FROM orders WHERE id = ?1", order), "closed");
  EXPECT_EQ(*c->query_text("SELECT note FROM orders WHERE id = ?1", order), "start_unbooked record=bundle-earlier");
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders'"), 0);
}
