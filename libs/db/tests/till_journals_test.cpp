// The small journals of the till's fiscal and online-payment side: the owed
// Checkbox service receipts of cash movements, the ErpNet.FP operator and
// sale numbers, and the local copy of online payment records with their
// payout schedule.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/erpnet_fp/queries.hpp"
#include "veradazud_db/integrations/service_receipts.hpp"
#include "veradazud_db/payments/queries.hpp"

namespace {

using namespace vz_test;
namespace sr = veradazud_db::checkbox_service_receipts::queries;
namespace fp = veradazud_db::erpnet_fp::queries;
namespace pq = veradazud_db::payments::queries;
namespace pay = veradazud_types::types::payments;

template <class T>
T ok(veradazud_types::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

std::int64_t count(Connection& c, char const* sql) {
  auto const r = c.query_int64(sql);
  return r && *r ? **r : -1;
}

TEST(ServiceReceiptJournal, BeginMarkForgetAndTheOwedList) {
  SettlementDb db;
  auto& c = db.c();
  auto const first = ok(sr::begin_service_receipt(c, "cash_in", "7", "r-1", 5000));
  EXPECT_EQ(first.state, "pending");
  EXPECT_EQ(first.receipt_id, "r-1");
  EXPECT_GT(first.created_at, 0);
  // A retry names another id and amount: the first row stands, state kept.
  ASSERT_TRUE(ok(sr::mark_service_receipt(c, "cash_in", "7", "failed", std::nullopt, std::string("timeout"))));
  auto const again = ok(sr::begin_service_receipt(c, "cash_in", "7", "r-2", 9));
  EXPECT_EQ(again.receipt_id, "r-1");
  EXPECT_EQ(again.amount_minor, 5000);
  EXPECT_EQ(again.state, "failed");
  EXPECT_EQ(again.error, "timeout");

  auto const zero = sr::begin_service_receipt(c, "expense", "1", "r-0", 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), sr::SERVICE_RECEIPT_RECORD_MISSING);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM checkbox_service_receipts"), 1);

  // Failed again without an error text clears it; confirmed is final.
  ASSERT_TRUE(ok(sr::mark_service_receipt(c, "cash_in", "7", "failed", std::nullopt, std::nullopt)));
  EXPECT_FALSE(ok(sr::get_service_receipt(c, "cash_in", "7"))->error);
  ASSERT_TRUE(ok(sr::mark_service_receipt(c, "cash_in", "7", "confirmed", std::string("FN-1"), std::nullopt)));
  EXPECT_FALSE(ok(sr::mark_service_receipt(c, "cash_in", "7", "failed", std::string("FN-2"), std::string("x"))));
  auto const filed = ok(sr::get_service_receipt(c, "cash_in", "7"));
  EXPECT_EQ(filed->state, "confirmed");
  EXPECT_EQ(filed->fiscal_receipt_no, "FN-1");
  // A state outside the three is refused by the table and changes nothing.
  ok(sr::begin_service_receipt(c, "cash_in", "8", "r-8", 100));
  EXPECT_FALSE(sr::mark_service_receipt(c, "cash_in", "8", "sent", std::nullopt, std::nullopt));
  EXPECT_EQ(ok(sr::get_service_receipt(c, "cash_in", "8"))->state, "pending");

  // Forgetting: a confirmed row is returned and kept, a pending one returned
  // and deleted, a missing one is none.
  EXPECT_EQ(ok(sr::forget_service_receipt(c, "cash_in", "7"))->state, "confirmed");
  EXPECT_TRUE(ok(sr::get_service_receipt(c, "cash_in", "7")));
  EXPECT_EQ(ok(sr::forget_service_receipt(c, "cash_in", "8"))->receipt_id, "r-8");
  EXPECT_FALSE(ok(sr::get_service_receipt(c, "cash_in", "8")));
  EXPECT_FALSE(ok(sr::forget_service_receipt(c, "cash_in", "404")));
}

TEST(ServiceReceiptJournal, OwedListKeepsOnlyMovementsThatStillExist) {
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  must(c.exec("INSERT INTO cash_register_sessions (id, cashier_id, opened_at, status, opening_balance) "
              "VALUES (4, 'ana', 100, 'open', 10000)"));
  must(c.exec("INSERT INTO transactions (id, transaction_type, payment_method, base_amount, vat_amount, gross_amount, "
              "net_amount, amount, currency, deleted) VALUES (10, 'cash_in', 'cash', 50, 0, 50, 50, 50, 'EUR', 0), "
              "(11, 'cash_in', 'cash', 60, 0, 60, 60, 60, 'EUR', 1)"));
  must(c.exec("INSERT INTO expenses (id, title, amount, paid_at) VALUES (20, 'Soap', 300, 100)"));
  struct Owed {
    char const* source;
    char const* id;
    std::int64_t at;
  };
  for (auto const& o : {Owed{"register_open", "4", 50}, Owed{"cash_in", "10", 40}, Owed{"cash_in", "11", 40},
                        Owed{"expense", "20", 60}, Owed{"expense", "21", 60}, Owed{"cash_in", "010", 40},
                        Owed{"other", "x", 60}, Owed{"register_open", "5", 50}, Owed{"cash_in", "12", 70}}) {
    ok(sr::begin_service_receipt(c, o.source, o.id, std::string("r-") + o.source + o.id, 1));
    must(c.exec("UPDATE checkbox_service_receipts SET created_at = ?3 WHERE source = ?1 AND source_id = ?2", o.source,
                o.id, o.at));
  }
  ASSERT_TRUE(ok(sr::mark_service_receipt(c, "cash_in", "12", "confirmed", std::nullopt, std::nullopt)));
  auto const owed = ok(sr::list_unconfirmed(c));
  std::vector<std::pair<std::string, std::string>> got;
  for (auto const& r : owed) got.emplace_back(r.source, r.source_id);
  // Oldest first, then source and id; a soft-deleted ledger row, a deleted
  // expense, a missing shift and an id that only reads as a number are gone;
  // an unknown source always stays; a confirmed row is not owed.
  std::vector<std::pair<std::string, std::string>> const want{
      {"cash_in", "10"}, {"register_open", "4"}, {"expense", "20"}, {"other", "x"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM checkbox_service_receipts"), 9) << "skipped rows are not deleted";
}

TEST(ErpNetFp, SaleNumbersAreUniquePerKeyAndNeverReused) {
  SettlementDb db;
  auto& c = db.c();
  EXPECT_EQ(ok(fp::allocate_sale_sequence(c, "sale-a")), 1u);
  EXPECT_EQ(ok(fp::allocate_sale_sequence(c, "sale-b")), 2u);
  EXPECT_EQ(ok(fp::allocate_sale_sequence(c, "  sale-a\t")), 1u) << "the same key, trimmed";
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM erpnet_fp_sale_numbers"), 2);
  for (auto const* blank : {"", "   "})
    EXPECT_EQ(fp::allocate_sale_sequence(c, blank).error(), fp::ERPNET_FP_SALE_KEY_MISSING);

  must(c.exec("INSERT INTO erpnet_fp_sale_numbers (idempotency_key, sequence) VALUES ('last', 9999999)"));
  EXPECT_EQ(fp::allocate_sale_sequence(c, "sale-c").error(), fp::ERPNET_FP_SALE_SEQUENCE_EXHAUSTED);
  EXPECT_EQ(ok(fp::allocate_sale_sequence(c, "last")), 9999999u) << "a stored key keeps its number";
  EXPECT_EQ(ok(fp::allocate_sale_sequence(c, "sale-b")), 2u);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM erpnet_fp_sale_numbers"), 3);
}

TEST(ErpNetFp, OneOperatorRowSavedWholeWithItsSealTogether) {
  SettlementDb db;
  auto& c = db.c();
  EXPECT_FALSE(ok(fp::get_erpnet_fp_operator(c)));
  fp::StoredErpNetFpOperator op{"0001", "anna", std::vector<std::uint8_t>{1, 2, 3}, std::vector<std::uint8_t>{9, 9}};
  ASSERT_TRUE(fp::save_erpnet_fp_operator(c, op));
  EXPECT_EQ(ok(fp::get_erpnet_fp_operator(c)), op);
  fp::StoredErpNetFpOperator second{"00B2", "bo", std::nullopt, std::nullopt};
  ASSERT_TRUE(fp::save_erpnet_fp_operator(c, second));
  EXPECT_EQ(ok(fp::get_erpnet_fp_operator(c)), second) << "saving without a password clears the seal";
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM erpnet_fp_operator"), 1);
  fp::StoredErpNetFpOperator half{"0003", "cy", std::vector<std::uint8_t>{7}, std::nullopt};
  EXPECT_FALSE(fp::save_erpnet_fp_operator(c, half)) << "a cipher without its nonce";
  EXPECT_EQ(ok(fp::get_erpnet_fp_operator(c)), second);
}

// 2024-05-31 23:30 UTC and neighbours.
constexpr std::int64_t MAY_END = 1717198200;
constexpr std::int64_t JUNE = 1717200000;  // 2024-06-01 00:00 UTC

void payment(Connection& c, char const* id, std::int64_t gross, std::int64_t at, std::int64_t payout,
             char const* status) {
  must(c.exec("INSERT INTO payment_records (id, member_name, gross_minor, commission_minor, net_minor, currency, "
              "created_at, payout_date, status) VALUES (?1, NULL, ?2, ?2 / 20, ?2 - ?2 / 20, 'EUR', ?3, ?4, ?5)",
              id, gross, at, payout, status));
}

TEST(OnlinePayments, SummaryListAndMonthlyPayouts) {
  SettlementDb db;
  auto& c = db.c();
  EXPECT_EQ(ok(pq::get_payment_summary(c, 0, JUNE)), pq::PaymentSummary{});
  EXPECT_TRUE(ok(pq::list_payment_records(c, 0, JUNE)).empty());
  EXPECT_TRUE(ok(pq::list_payout_schedule_raw(c)).empty());

  payment(c, "p1", 1000, MAY_END, 0, "Pending");          // May in UTC, June in a zone ahead
  payment(c, "p2", 2000, MAY_END - 86400, 0, "Disputed");
  payment(c, "p3", 4000, JUNE + 10, JUNE + 86400 * 5, "Paid");
  payment(c, "p4", 8000, JUNE + 20, 0, "Refunded");
  payment(c, "p5", 3000, JUNE - 86400 * 40, JUNE - 86400 * 2, "Disputed");  // April
  payment(c, "p6", 500, JUNE - 86400 * 45, JUNE - 86400 * 9, "Refunded");   // April

  // June: the refunded record adds nothing; pending net of all time.
  auto const june = ok(pq::get_payment_summary(c, JUNE, JUNE + 86400 * 30 - 1));
  EXPECT_EQ(june.pending_net_minor, 1000 - 50);
  EXPECT_EQ(june.period_gross_minor, 4000);
  EXPECT_EQ(june.period_commission_minor, 200);
  EXPECT_EQ(june.period_net_minor, 3800);

  auto const listed = ok(pq::list_payment_records(c, MAY_END - 86400, JUNE + 10));
  ASSERT_EQ(listed.size(), 3u) << "both bounds are inside";
  EXPECT_EQ(listed[0].id, "p3");
  EXPECT_EQ(listed[0].status, pay::PayoutStatus::Paid);
  EXPECT_EQ(listed[1].id, "p1");
  EXPECT_FALSE(listed[1].member_name);
  EXPECT_EQ(listed[2].status, pay::PayoutStatus::Disputed);
  EXPECT_EQ(listed[2].net_minor, 1900);

  std::vector<pq::PayoutScheduleRow> const want{
      {"2024-06", 12000, JUNE + 86400 * 5, "Refunded"},  // paid and refunded: refunded
      {"2024-05", 3000, 0, "Pending"},                   // pending beats disputed; no payout time
      {"2024-04", 3500, JUNE - 86400 * 9, "Disputed"},   // the earlier payout; disputed beats refunded
  };
  EXPECT_EQ(ok(pq::list_payout_schedule_raw(c)), want);
}

}  // namespace
