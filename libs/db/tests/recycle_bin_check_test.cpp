// The recycle bin's ledger rules and cloud notices, read back from the
// database file: which rows may be binned, what the sync queue holds after
// binning and restoring, and restore-all as one step.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store_fixtures.hpp"
#include "veradazud_db/recycle_bin/queries.hpp"

namespace {

using namespace vz_test;
namespace bq = veradazud_db::recycle_bin::queries;

// Writes one ledger row and returns its id. VAT is 0, so base, gross and net are the same number,
// given as a positive amount for refunds too; the flag alone tells them apart. A refund names its
// sale in reverses and, if it came from a request, that request's id.
std::int64_t add_row(Connection& c, std::int64_t net, bool refund = false, std::optional<std::int64_t> reverses = {},
                     std::optional<std::string> request = {}) {
  must(c.exec("INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, currency, "
              "payment_method, is_refund, reverses_transaction_id, refund_request_id, mac) "
              "VALUES ('orders', ?1, 0, ?1, ?1, 'EUR', 'cash', ?2, ?3, ?4, 'AA')",
              net, refund ? 1 : 0, reverses, request));
  return c.last_insert_rowid();
}

// Runs a query that yields one integer, which need not be a count: tests also read an entry id or
// a deleted flag through it. The two dereferences pass the query result and then the nullable
// value.
std::int64_t count(Connection& c, std::string const& sql) { return **c.query_int64(sql); }

TEST(RecycleBinLedger, RefundRulesAndTheCloudNoticesOfBinAndRestore) {
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  auto const sale = add_row(c, 480);
  // Two refunds hang on the sale: 80 that came from a request and 20 that did not.
  auto const requested = add_row(c, 80, true, sale, std::string("req-1"));
  auto const plain_refund = add_row(c, 20, true, sale);

  struct Case {
    std::int64_t id;
    char const* error;  // "" when binned
  };
  // Run in order against the same rows. A refund tied to a request cannot be binned, and a sale
  // cannot while an unbinned refund points at it. Binning the plain refund is therefore not enough
  // to free the sale.
  for (auto const& k : std::vector<Case>{{requested, "refundRowNotRecyclable"},
                                         {sale, "saleHasRefunds"},
                                         {plain_refund, ""},
                                         {sale, "saleHasRefunds"}}) {  // the requested refund still points at it
    auto const r = bq::soft_delete_transaction(c, k.id, std::string("c1"), std::string("boss"));
    // Tests the first character, so an empty string means the row is expected to be binned.
    if (*k.error) {
      ASSERT_FALSE(r) << k.id;
      EXPECT_EQ(r.error(), k.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(*r);
    }
  }
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM recycle_bin"), 1);
  // Binning keeps the ledger row and only flags it, with one matching entry in the bin.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions WHERE deleted = 1"), 1);

  // A sale whose only refund was binned can be binned; its delete notice
  // carries the id alone.
  auto const other = add_row(c, 300);
  auto const its_refund = add_row(c, 300, true, other);
  // The refund has to go first, otherwise the sale would be refused as above.
  ASSERT_TRUE(*bq::soft_delete_transaction(c, its_refund, {}, {}));
  ASSERT_TRUE(*bq::soft_delete_transaction(c, other, {}, {}));
  auto const deletes = "SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'transaction' AND op = 'delete' "
                       "AND entity_id = '" + std::to_string(other) + "'";
  EXPECT_EQ(count(c, deletes), 1);
  EXPECT_EQ(*c.query_text("SELECT payload FROM cloud_sync_queue WHERE op = 'delete' AND entity_id = ?1",
                          std::to_string(other)),
            R"({"id":)" + std::to_string(other) + "}");
  // The ledger total leaves binned rows out.
  EXPECT_EQ(count(c, "SELECT SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END) FROM transactions "
                     "WHERE deleted = 0"),
            480 - 80);

  // Restoring takes the id of the bin entry, not that of the transaction.
  auto const entry = count(c, "SELECT id FROM recycle_bin WHERE original_id = " + std::to_string(other));
  ASSERT_TRUE(*bq::restore_entry(c, entry));
  auto const payload = c.query_text("SELECT payload FROM cloud_sync_queue WHERE op = 'upsert' AND entity_id = ?1",
                                    std::to_string(other));
  ASSERT_TRUE(payload && *payload);
  auto const p = nlohmann::json::parse(**payload);
  // Unlike the delete notice, the notice of a restore carries the row's data. An unset session is
  // sent as an explicit null rather than left out.
  EXPECT_EQ(p.size(), 8u);
  EXPECT_EQ(p["id"], other);
  EXPECT_EQ(p["net_amount"], 300);
  EXPECT_EQ(p["is_refund"], false);
  EXPECT_TRUE(p["session_id"].is_null());
  EXPECT_EQ(p["mac"], "AA");
  // Only the sale was restored, so only the sale is announced; its refund stays in the bin.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM cloud_sync_queue WHERE op = 'upsert'"), 1);
  EXPECT_EQ(count(c, "SELECT deleted FROM transactions WHERE id = " + std::to_string(other)), 0);
}

TEST(RecycleBinLedger, RestoreAllWithOneFailingEntryLeavesEveryEntryInTheBin) {
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  auto const a = add_row(c, 100);
  auto const b = add_row(c, 200);
  ASSERT_TRUE(*bq::soft_delete_transaction(c, a, {}, {}));
  // An entry whose snapshot is not valid JSON, placed between two good ones, so the failure does
  // not depend on it being alone or last.
  must(c.exec("INSERT INTO recycle_bin (kind, original_id, snapshot_json) VALUES ('system', 9, '{')"));
  ASSERT_TRUE(*bq::soft_delete_transaction(c, b, {}, {}));
  auto const r = bq::restore_all(c);
  EXPECT_FALSE(r);
  // One bad entry undoes the whole step: all three entries remain, both rows stay flagged, and
  // neither a cloud notice nor a log line is left from the attempt.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM recycle_bin"), 3);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions WHERE deleted = 1"), 2);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM cloud_sync_queue WHERE op = 'upsert'"), 0);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM logs"), 0);

  must(c.exec("DELETE FROM recycle_bin WHERE kind = 'system'"));
  // With the bad entry gone the same call restores both rows and returns how many it restored.
  auto const ok = bq::restore_all(c);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 2);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions WHERE deleted = 0"), 2);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM cloud_sync_queue WHERE op = 'upsert'"), 2);
}

}  // namespace
