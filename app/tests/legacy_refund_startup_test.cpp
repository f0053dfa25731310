// The start books the refund rows older versions left out, right after the
// schema, once.

#include <gtest/gtest.h>

#include <filesystem>

#include "startup/create_dbs.hpp"
#include "test_support.hpp"
#include "veradazud_db/db_conn.hpp"

namespace {

std::int64_t count_of(veradazud_db::Connection& c, char const* sql) {
  auto r = c.query_int64(sql);
  EXPECT_TRUE(r);
  return r && *r ? **r : -1;
}

TEST(LegacyRefundStartup, ABackfillRunsAtTheNextStartOnly) {
  vz_test::TempHome h;
  auto const file = h.root() / "db" / "veradazud.db";
  std::filesystem::create_directories(file.parent_path());
  {
    auto db = VeradAzud::open_database(file.string());
    ASSERT_TRUE(db) << db.error();
    auto c = (*db)->get_conn();
    // A fresh database has nothing to backfill and is marked done at once.
    EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM app_settings WHERE key = 'members.legacy_refund_backfill.v1' AND "
                           "value = '1'"),
              1);
    // A refund of an older version: the purchase and its log, no ledger row.
    ASSERT_TRUE(c->execute_batch(
        "DELETE FROM app_settings WHERE key = 'members.legacy_refund_backfill.v1';"
        "INSERT INTO members (id, username, display_name) VALUES ('m', 'm', 'm');"
        "INSERT INTO member_campaign_purchases (id, member_id, purchased_at, payment_minor, refunded_paid_minor, "
        "entitlement_paid_minor, snapshot_json, currency) VALUES ('p1', 'm', 1000, 1000, 500, 1000, "
        "'{\"kind\":\"wallet_topup\"}', 'EUR');"
        "INSERT INTO logs (timestamp, source, category, action, member_id, message) VALUES "
        "(2000, 0, 'membership', 'refundIssued', 'm', 'purchase_id=p1 refund_minor=500');"));
  }
  for (int start = 0; start < 2; ++start) {
    auto db = VeradAzud::open_database(file.string());
    ASSERT_TRUE(db) << db.error();
    auto c = (*db)->get_conn();
    EXPECT_EQ(count_of(*c, "SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND amount = 500 AND "
                           "transaction_type = 'member_wallet_topup'"),
              1)
        << "start " << start;
  }
}

}  // namespace
