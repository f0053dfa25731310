#include "veradazud_db/transactions/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/transactions/collection.hpp"

namespace q = veradazud_db::transactions::queries;
namespace col = veradazud_db::transactions::collection;
namespace g = veradazud_types::types::general;
using money_test::TempDb;

namespace {

g::TransactionDraft draft(std::int64_t discount = 0) {
  g::TransactionDraft d;
  d.transaction_type = "sessions";
  d.mac = "aa:bb";
  d.payment_method = "cash";
  d.currency = "TRY";
  d.discount_amount = discount;
  d.duration_minutes = 30;
  return d;
}

g::Transaction valid_row() {
  q::ComputeContext ctx;
  ctx.charged_amount = 1200;
  ctx.vat_rate = 0.2;
  ctx.cashier_id = "c1";
  return q::build_vat_included_transaction_from_draft(draft(), ctx);
}

}  // namespace

TEST(Ledger, RowsBuiltFromDraftsContainTheirVat) {
  struct Case {
    std::int64_t charged, method_discount, draft_discount;
    double vat;
    std::int64_t base, discount, vat_amount, gross;
  };
  Case const cases[] = {
      {1200, 0, 0, 0.2, 1000, 0, 200, 1200},
      {1200, 120, 0, 0.2, 1100, 100, 200, 1200},
      {1200, 120, 300, 0.2, 1100, 400, 200, 900},
      {3, 0, 0, 0.2, 3, 0, 0, 3},                  // 3 / 1.2 rounds to 3
      {1000, 50, 0, 0.0, 1050, 50, 0, 1000},       // no VAT: base is the undiscounted amount
      {1200, 0, 5000, 0.2, 1000, 1000, 200, 200},  // the discount is held at the VAT-free part
      {-7, 0, 0, 0.2, 0, 0, 0, 0},
      {2'000'000'000'000, 0, 0, 0.0, 1'000'000'000'000, 0, 0, 1'000'000'000'000},
  };
  for (auto const& c : cases) {
    q::ComputeContext ctx;
    ctx.charged_amount = c.charged;
    ctx.method_discount_amount = c.method_discount;
    ctx.method_discount_bps = 1000;
    ctx.vat_rate = c.vat;
    ctx.commission_bps = 250;
    auto const t = q::build_vat_included_transaction_from_draft(draft(c.draft_discount), ctx);
    EXPECT_EQ(t.base_amount, c.base) << c.charged;
    EXPECT_EQ(t.discount_amount, c.discount) << c.charged;
    EXPECT_EQ(t.vat_amount, c.vat_amount) << c.charged;
    EXPECT_EQ(t.gross_amount, c.gross) << c.charged;
    EXPECT_EQ(t.gross_amount, t.base_amount - t.discount_amount + t.vat_amount);
    EXPECT_EQ(t.commission_rate, 2.5);
    EXPECT_EQ(t.discount_rate, c.method_discount > 0 ? 10.0 : 0.0);
  }
  q::ComputeContext ctx;
  ctx.charged_amount = 1000;
  auto d = draft();
  d.tip_amount = -5;
  d.adjustment_amount = 30;
  auto const t = q::build_vat_included_transaction_from_draft(d, ctx);
  EXPECT_EQ(t.tip_amount, 0);
  EXPECT_EQ(t.net_amount, 970);
  EXPECT_EQ(t.settlement_state, "confirmed");
}

TEST(Ledger, TableRefusesInconsistentAmounts) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::insert_transaction_row(*c, valid_row(), std::nullopt));
  struct Case {
    char const* what;
    void (*spoil)(g::Transaction&);
  };
  Case const cases[] = {
      {"gross not base - discount + vat", [](g::Transaction& r) { r.gross_amount += 1; }},
      {"net not gross + tip - fees", [](g::Transaction& r) { r.net_amount -= 1; }},
      {"negative base", [](g::Transaction& r) { r.base_amount = -1, r.gross_amount = r.vat_amount - 1, r.net_amount = r.gross_amount; }},
      {"negative tip", [](g::Transaction& r) { r.tip_amount = -1, r.net_amount -= 1; }},
      {"negative discount", [](g::Transaction& r) { r.discount_amount = -1, r.gross_amount += 1, r.net_amount += 1; }},
      {"negative fee", [](g::Transaction& r) { r.commission_fee = -1, r.net_amount += 1; }},
  };
  for (auto const& cs : cases) {
    auto row = valid_row();
    cs.spoil(row);
    auto const r = q::insert_transaction_row(*c, row, std::nullopt);
    ASSERT_FALSE(r) << cs.what;
    EXPECT_EQ(r.error().rfind(q::INSERT_FAILED_PREFIX, 0), 0u) << r.error();
    EXPECT_NE(r.error().find("CHECK constraint failed"), std::string::npos) << r.error();
  }
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM transactions"), 1);
  // The table's CHECKs do not test the storage class, so a statement of
  // its own could store a fraction; the ledger never binds one, and its row
  // reading refuses a money column that does not hold an integer.
  ASSERT_TRUE(c->exec(
      "INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, currency, "
      "payment_method) VALUES ('x', 10.5, 0, 10.5, 10.5, 'T', 'cash')"));
  auto const fractional = q::get_transaction_by_id(*c, c->last_insert_rowid());
  ASSERT_FALSE(fractional);
  EXPECT_EQ(fractional.error(), "Invalid column type Real at index: 8, name: base_amount");
}

TEST(Ledger, InsertAndReadBack) {
  TempDb t;
  auto c = t.conn();
  auto row = valid_row();
  row.id = 999;
  row.timestamp = 5;
  row.installment_count = 3;
  auto const id = q::insert_transaction_row(*c, row, std::string("refund-1"));
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1);
  auto const back = *q::get_transaction_by_id(*c, *id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 1);
  EXPECT_NE(back->timestamp, 5);  // the table stamps the insert time
  EXPECT_EQ(back->gross_amount, 1200);
  EXPECT_EQ(back->installment_count, 3);
  EXPECT_FALSE(back->member_name);
  EXPECT_EQ(*c->query_int64("SELECT amount - net_amount FROM transactions WHERE id = 1"), 0);
  EXPECT_EQ(*c->query_text("SELECT payload FROM cloud_sync_queue WHERE entity_id = '1'"),
            R"({"currency":"TRY","duration_minutes":30,"id":1,"is_refund":false,"mac":"aa:bb","net_amount":1200,"session_id":null,"transaction_type":"sessions"})");
  // A second row with the same refund request id fails; an unknown id is none.
  auto const dup = q::insert_transaction_row(*c, row, std::string("refund-1"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().rfind("Failed to insert transaction: ", 0), 0u);
  EXPECT_FALSE(*q::get_transaction_by_id(*c, 77));
  EXPECT_EQ(*q::max_transaction_id(*c), 1);

  // Lenient columns take defaults; a strict column of the wrong type fails.
  ASSERT_TRUE(c->exec("UPDATE transactions SET settlement_state = NULL WHERE 0"));  // NOT NULL column: no-op
  ASSERT_TRUE(c->exec("UPDATE transactions SET device_label = X'05', duration_minutes = 'x' WHERE id = 1"));
  auto const lenient = *q::get_transaction_by_id(*c, 1);
  EXPECT_FALSE(lenient->device_label);
  EXPECT_EQ(lenient->duration_minutes, 0);
  ASSERT_TRUE(c->exec("UPDATE transactions SET mac = X'05' WHERE id = 1"));
  EXPECT_FALSE(q::get_transaction_by_id(*c, 1));
}

TEST(Ledger, OnlinePaymentGuardAndCollectionRules) {
  auto row = valid_row();
  row.payment_method = "online_qr";
  EXPECT_EQ(q::ensure_online_payment_collected(row).error(), q::ONLINE_PAY_NOT_COLLECTED);
  row.payment_provider = "Online";
  EXPECT_FALSE(q::ensure_online_payment_collected(row));
  row.payment_provider = "online_paytr";
  EXPECT_TRUE(q::ensure_online_payment_collected(row));
  row.payment_provider.reset();
  row.is_refund = true;
  EXPECT_TRUE(q::ensure_online_payment_collected(row));

  EXPECT_TRUE(col::is_internal_payment_method(" On_Account "));
  EXPECT_FALSE(col::is_internal_payment_method("onaccount"));
  EXPECT_EQ(col::collection_row("t.payment_method"),
            "COALESCE(LOWER(t.payment_method), '') NOT IN ('on_account', 'member_wallet', 'prepaid_time')");
  using P = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(col::apply_method_discount(1000, 2500), P(250, 750));
  EXPECT_EQ(col::apply_method_discount(1, 5000), P(1, 0));
  EXPECT_EQ(col::apply_method_discount(999, 12000), P(999, 0));
  EXPECT_EQ(col::apply_method_discount(-5, 100), P(0, 0));
  EXPECT_EQ(col::apply_method_discount(500, 0), P(0, 500));
}
