// The start-up pass that books refund rows older versions left out: one row
// per refund log that accounts for a purchase's refunded total, a marker per
// log, and nothing at all for a purchase whose logs cannot be trusted.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/legacy_refund_backfill.hpp"

namespace {

using namespace vz_test;
namespace lb = veradazud_db::members::legacy_refund_backfill;

// Books a card purchase of 1000 minor units for member 'm', whom each caller adds first. The
// refunded argument is the total that the refund logs have to explain, and the snapshot carries
// the kind and payment method that the back-filled row is later expected to show.
void add_refunded_purchase(Connection& c, std::string const& id, std::int64_t refunded, std::int64_t purchased_at) {
  must(c.exec("INSERT INTO member_campaign_purchases (id, member_id, purchased_at, payment_minor, "
              "refunded_paid_minor, entitlement_paid_minor, snapshot_json, currency, status) VALUES (?1, 'm', ?2, "
              "1000, ?3, 1000, '{\"kind\":\"wallet_topup\",\"payment_method\":\"card\"}', 'EUR', 'refunded_partial')",
              id, purchased_at, refunded));
}

// The insert names no purchase column, so the purchase_id text inside the message is what ties a
// log to its purchase. The time is optional so that a case can store NULL.
void add_refund_log(Connection& c, std::optional<std::int64_t> at, std::string const& message) {
  must(c.exec("INSERT INTO logs (timestamp, source, level, category, action, member_id, message) "
              "VALUES (?1, 0, 0, 'membership', 'refundIssued', 'm', ?2)",
              at, message));
}

TEST(LegacyRefundBackfill, WritesTheMissingRowOnce) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_refunded_purchase(c, "p1", 500, 1000);
  // This one log explains the whole refunded total of 500 and is dated after the sale at 1000, so
  // nothing stands in the way of booking it. The note holds a space on purpose: the text after
  // note= is expected back whole.
  add_refund_log(c, 2000, "purchase_id=p1 refund_minor=500 note=came back");
  auto r = lb::backfill_legacy_membership_refunds(c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->already_done);
  EXPECT_EQ(r->purchases_checked, 1u);
  EXPECT_EQ(r->rows_written, 1u);
  EXPECT_EQ(r->amount_written_minor, 500);
  EXPECT_TRUE(r->skipped.empty());
  // The time comes from the log, while type, payment method and currency follow the purchase. The
  // amount stays positive and is_refund carries the direction.
  EXPECT_EQ(text_of(c, "SELECT timestamp || ':' || transaction_type || ':' || amount || ':' || is_refund || ':' || "
                       "payment_method || ':' || currency || ':' || note FROM transactions"),
            "2000:member_wallet_topup:500:1:card:EUR:came back");
  // The marker's key ends in the log's id and its value is the id of the transaction written for
  // it. Both subqueries rely on there being a single log and a single transaction.
  EXPECT_EQ(text_of(c, "SELECT value FROM app_settings WHERE key = 'members.legacy_refund_backfill.log.' || "
                       "(SELECT id FROM logs)"),
            std::to_string(int_of(c, "SELECT id FROM transactions")));
  auto again = lb::backfill_legacy_membership_refunds(c);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->already_done);
  // Even with the run-once flag gone, the marker keeps the log accounted for.
  must(c.exec("DELETE FROM app_settings WHERE key = 'members.legacy_refund_backfill.v1'"));
  // This run has to look at p1 again, since nothing says the pass is done. Booking the log a
  // second time would double the refund to 1000, so the row count must stay at 1.
  auto rerun = lb::backfill_legacy_membership_refunds(c);
  ASSERT_TRUE(rerun) << rerun.error();
  EXPECT_EQ(rerun->rows_written, 0u);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions"), 1);
}

TEST(LegacyRefundBackfill, UntrustworthyLogsSkipThePurchase) {
  struct Case {
    std::optional<std::int64_t> at;
    std::string message;
    std::string reason;
  };
  auto const log_id = std::string("1");
  // The sale is at 1000 with 500 refunded throughout, and each case spoils one thing. In the
  // first, 12x must count as unreadable and not as 12. In the last, 400 falls short of 500, and
  // the purchase is skipped whole instead of being booked in part.
  for (auto const& k : std::vector<Case>{
           {2000, "purchase_id=p1 refund_minor=12x", "refund log 1 has no readable amount"},
           {std::nullopt, "purchase_id=p1 refund_minor=500", "refund log 1 has no timestamp"},
           {500, "purchase_id=p1 refund_minor=500", "refund log 1 is dated 500, outside the sale (1000) to now"},
           {2000, "purchase_id=p1 refund_minor=400",
            "missing 500 but unrecorded refund logs sum to 400 (deleted log or a money-scale change)"},
       }) {
    // A new database for each case keeps the row count below about this case alone and lets its
    // log have the id 1 that the expected reasons name.
    SettlementDb db;
    auto& c = db.c();
    add_member_row(c, "m");
    add_refunded_purchase(c, "p1", 500, 1000);
    add_refund_log(c, k.at, k.message);
    auto r = lb::backfill_legacy_membership_refunds(c);
    // A skipped purchase is not a failure: the call succeeds and names the purchase and the reason
    // in its result.
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->skipped.size(), 1u) << k.message;
    EXPECT_EQ(r->skipped[0], (lb::LegacyRefundSkip{"p1", k.reason}));
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions"), 0);
    // The run-once flag is written even though the purchase was skipped, so a skip does not hold
    // the pass open for another try.
    EXPECT_EQ(text_of(c, "SELECT value FROM app_settings WHERE key = 'members.legacy_refund_backfill.v1'"), "1");
  }
}

TEST(LegacyRefundBackfill, ExistingRowWithinFiveSecondsCounts) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_refunded_purchase(c, "p1", 500, 1000);
  add_refund_log(c, 2000, "purchase_id=p1 refund_minor=500");
  // At 2005 this row lies exactly five seconds after the log at 2000, the edge that still counts.
  // Amount, member, type, method and currency agree with the purchase, so booking the log would
  // record the same 500 twice.
  must(c.exec("INSERT INTO transactions (timestamp, transaction_type, base_amount, vat_amount, gross_amount, net_amount, amount, "
              "payment_method, currency, member_id, is_refund) VALUES (2005, 'member_wallet_topup', 500, 0, 500, 500, "
              "500, 'card', 'EUR', 'm', 1)"));
  auto r = lb::backfill_legacy_membership_refunds(c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows_written, 0u);
  EXPECT_TRUE(r->skipped.empty());
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions"), 1);
}

TEST(LegacyRefundBackfill, LogGrammar) {
  // A leading plus sign is accepted, giving 250, and a note made only of blanks is treated as no
  // note.
  auto e = lb::parse_refund_log(7, 1, std::nullopt, "purchase_id=abc refund_minor=+250 note=  ");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->purchase_id, "abc");
  EXPECT_EQ(e->refund_minor, 250);
  EXPECT_FALSE(e->note);
  // An empty purchase id and a key with a capital letter each make the whole message unusable, so
  // no entry comes back.
  EXPECT_FALSE(lb::parse_refund_log(7, 1, std::nullopt, "purchase_id= refund_minor=1"));
  EXPECT_FALSE(lb::parse_refund_log(7, 1, std::nullopt, "Purchase_id=a refund_minor=1"));
  // A zero amount differs from the two refusals above: the entry exists, but its amount is empty.
  auto zero = lb::parse_refund_log(7, 1, std::nullopt, "purchase_id=a refund_minor=0");
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->refund_minor);
}

}  // namespace
