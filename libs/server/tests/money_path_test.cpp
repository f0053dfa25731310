#include <gtest/gtest.h>

#include "money_test_support.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/startup_recovery.hpp"

namespace money = veradazud_server::money;
namespace pw = veradazud_db::transactions::pending_writes;
using money_test::MoneyDb;
using money_test::sale;

namespace {

std::int64_t count(std::shared_ptr<veradazud_db::DbConn> const& db, char const* sql) {
  auto c = db->get_conn();
  return c->query_int64(sql)->value_or(-1);
}

std::string status_of(std::shared_ptr<veradazud_db::DbConn> const& db, std::string const& id) {
  auto c = db->get_conn();
  return c->query_text("SELECT status FROM pending_monetary_writes WHERE id = ?1", id)->value_or("gone");
}

}  // namespace

TEST(MoneyPath, GuardJournalsBeforeTheEffectAndBooksOnce) {
  MoneyDb m;
  auto db = m.open();
  auto final_row = sale(600, "t1");
  std::string id;
  {
    auto guard = money::PreparedMonetaryWrite::prepare(db, "add_time|aa|sessions|500|cash|", sale(500, "t1"), 2);
    ASSERT_TRUE(guard) << guard.error();
    id = guard->write_id();
    EXPECT_EQ(status_of(db, id), "prepared");
    {
      auto c = db->get_conn();
      EXPECT_EQ(*c->query_int64("PRAGMA synchronous"), 1);  // the durable commit is restored to NORMAL
    }
    EXPECT_EQ(std::move(*guard).effect_applied("add_time|final", final_row, 2), id);
  }  // dropping a finished guard leaves the entry
  EXPECT_EQ(status_of(db, id), "armed");

  auto const first = money::add_transaction_internal_receipt(std::nullopt, true, db, final_row, id);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (money::RecordOutcome{true, false}));
  auto const again = money::add_transaction_internal_receipt(std::nullopt, true, db, final_row, id);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->recorded);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM transactions WHERE gross_amount = 600"), 1);
  EXPECT_EQ(status_of(db, id), "gone");
}

TEST(MoneyPath, UnfinishedGuardDiscardsAndOperatorKeepsIndeterminate) {
  MoneyDb m;
  auto db = m.open();
  std::string dropped_id;
  {
    auto guard = money::PreparedMonetaryWrite::prepare(db, "add_time", sale(100, "x"), 2);
    ASSERT_TRUE(guard);
    dropped_id = guard->write_id();
  }  // the effect did not happen: the entry goes
  EXPECT_EQ(status_of(db, dropped_id), "gone");

  auto guard = money::PreparedMonetaryWrite::prepare(db, "add_time", sale(100, "x"), 2);
  auto const kept = std::move(*guard).keep_for_operator();
  EXPECT_EQ(status_of(db, kept), "indeterminate");

  // An entry armed elsewhere is not deleted by a dropped guard; marking an
  // armed entry for the operator leaves it armed.
  auto other = money::PreparedMonetaryWrite::prepare(db, "add_time", sale(100, "y"), 2);
  auto const other_id = other->write_id();
  {
    auto c = db->get_conn();
    ASSERT_TRUE(*pw::arm_pending_write(*c, other_id, "add_time", sale(100, "y"), 2));
  }
  EXPECT_EQ(std::move(*other).keep_for_operator(), other_id);
  EXPECT_EQ(status_of(db, other_id), "armed");

  // Arming an entry that was settled meanwhile changes nothing, and the
  // resolving insert then writes no row.
  auto late = money::PreparedMonetaryWrite::prepare(db, "add_time", sale(100, "z"), 2);
  auto const late_id = late->write_id();
  {
    auto c = db->get_conn();
    ASSERT_TRUE(*pw::forget_pending_write(*c, late_id));
  }
  EXPECT_EQ(std::move(*late).effect_applied("add_time", sale(100, "z"), 2), late_id);
  EXPECT_FALSE(money::add_transaction_internal_resolving(db, sale(100, "z"), late_id)->recorded);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM transactions"), 0);

  // A refund row is always inserted plainly.
  auto refund = sale(50, "r");
  refund.is_refund = true;
  EXPECT_TRUE(money::add_transaction_internal_resolving(db, refund, std::string("no-such-entry"))->recorded);
}

TEST(MoneyPath, PreparingFailsWithoutEffect) {
  MoneyDb m;
  auto db = m.open();
  {
    auto c = db->get_conn();
    ASSERT_TRUE(c->execute_batch("DROP TABLE pending_monetary_writes"));
  }
  auto guard = money::PreparedMonetaryWrite::prepare(db, "add_time", sale(1, "x"), 2);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), money::TRANSACTION_WRITE_FAILED);
}

TEST(MoneyPath, KeptRowsAreBookedByTheNextIdenticalRequest) {
  MoneyDb m;
  auto db = m.open();
  money::clear_pending_monetary_transactions();
  auto row = sale(150, "note");
  auto const key = money::monetary_tx_key("add_time", row);
  EXPECT_EQ(key, "add_time|aa:bb:cc:dd:ee:01|sessions|150|cash|note");
  auto bare = row;
  bare.mac.reset();
  bare.note.reset();
  EXPECT_EQ(money::monetary_tx_key("add_time", bare), "add_time||sessions|150|cash|");
  EXPECT_EQ(money::pc_start_monetary_tx_key(" s1 ", row), "pc_start|s1|aa:bb:cc:dd:ee:01|sessions|150|cash|note");

  EXPECT_FALSE(*money::flush_pending_monetary_tx(db, key, 2));  // nothing kept
  money::remember_pending_monetary_tx(key, row, std::nullopt, 2);
  EXPECT_EQ(money::flush_pending_monetary_tx(db, key, 3).error(), money::PENDING_SCALE_MISMATCH);
  EXPECT_TRUE(*money::flush_pending_monetary_tx(db, key, 2));
  EXPECT_FALSE(*money::flush_pending_monetary_tx(db, key, 2));  // booked once
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM transactions"), 1);

  // A booking that fails keeps the row for a later flush.
  auto broken = row;
  broken.net_amount = 1;
  money::remember_pending_monetary_tx(key, broken, std::nullopt, 2);
  EXPECT_FALSE(money::flush_pending_monetary_tx(db, key, 2));
  EXPECT_EQ(money::pending_monetary_transactions_snapshot().count(key), 1u);
  money::clear_pending_monetary_transactions();
}

TEST(MoneyPath, KeptRowsFollowAMoneyScaleChange) {
  money::clear_pending_monetary_transactions();
  auto const row = sale(150, "n");
  money::remember_pending_monetary_tx(money::pc_start_monetary_tx_key("s1", row), row, std::string("w"), 2);
  using Mode = money::ScaleStep::Mode;
  EXPECT_EQ(money::validate_pending_monetary_transactions_rescale({Mode::Divide, 100}, 2, 0).error(),
            pw::CHANGE_WOULD_ROUND);
  ASSERT_TRUE(money::validate_pending_monetary_transactions_rescale({Mode::Multiply, 10}, 2, 3));
  ASSERT_TRUE(money::rescale_pending_monetary_transactions({Mode::Multiply, 10}, 2, 3));
  auto const snap = money::pending_monetary_transactions_snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap.begin()->first, "pc_start|s1|aa:bb:cc:dd:ee:01|sessions|1500|cash|n");
  EXPECT_EQ(snap.begin()->second.transaction.gross_amount, 1500);
  EXPECT_EQ(snap.begin()->second.fraction_digits, 3);
  EXPECT_EQ(snap.begin()->second.pending_write_id, "w");

  // Two rows whose keys would meet after the change refuse it.
  money::clear_pending_monetary_transactions();
  auto a = sale(10, "n");
  money::remember_pending_monetary_tx("add_time|old-form", a, std::nullopt, 1);
  money::remember_pending_monetary_tx(money::monetary_tx_key("add_time", a), a, std::nullopt, 1);
  EXPECT_EQ(money::validate_pending_monetary_transactions_rescale({Mode::Multiply, 10}, 1, 2).error(),
            money::PENDING_SCALE_MISMATCH);
  EXPECT_EQ(money::pending_key_after_rescale("|x", a).error(), money::PENDING_SCALE_MISMATCH);
  money::clear_pending_monetary_transactions();
}

TEST(MoneyPath, StartupRecoveryAnnouncesNewlyIndeterminateWrites) {
  MoneyDb m;
  money_test::install_sql_log_store();
  auto db = m.open();
  {
    auto c = db->get_conn();
    ASSERT_TRUE(c->exec(
        "INSERT INTO pending_monetary_writes (id, scope_key, transaction_json, fraction_digits, status, boot_id) "
        "VALUES ('old', 'add_time|aa', ?1, 2, 'prepared', 'earlier')",
        veradazud_types::types::general::transaction_to_json_text(sale(700, "old"))));
  }
  auto const r = money::recover_money_writes_at_startup(db, "this-run");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->outcome);
  EXPECT_EQ(r->outcome->newly_indeterminate, (std::vector<std::string>{"old"}));
  ASSERT_EQ(r->live_lines.size(), 1u);
  EXPECT_EQ(r->live_lines[0].action, "pendingWriteIndeterminate");
  EXPECT_EQ(r->live_lines[0].category, "transaction");
  EXPECT_EQ(r->live_lines[0].level, veradazud_types::types::general::LogLevel::Warning);
  EXPECT_EQ(r->live_lines[0].pc, "aa:bb:cc:dd:ee:01");
  EXPECT_EQ(r->live_lines[0].message,
            "pending_write_indeterminate amount_minor=700 scope=add_time method=cash ref=old");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM logs WHERE action = 'pendingWriteIndeterminate'"), 1);
  EXPECT_EQ(status_of(db, "old"), "indeterminate");
  // The next start announces nothing again.
  auto const next = money::recover_money_writes_at_startup(db, "next-run");
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->live_lines.empty());
}
