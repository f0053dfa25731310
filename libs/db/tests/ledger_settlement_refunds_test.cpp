// Settlement claims and outcomes, sale refunds under a request id, console
// collections and the ledger lookups, read back from the ledger.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/transactions/lookups.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"
#include "veradazud_db/transactions/session_collections.hpp"
#include "veradazud_db/transactions/settlement_claims.hpp"

namespace {

using namespace vz_test;
namespace tq = veradazud_db::transactions::queries;
namespace sr = veradazud_db::transactions::sale_refund;
namespace drawer = veradazud_db::transactions::drawer;

// Turns a failed result into an exception, which ends the test with the error text as its message,
// so calls can be nested in one expression. An empty optional or a false inside the result is not
// a failure and passes through.
template <class T>
T ok(veradazud_types::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

std::int64_t book(Connection& c, Transaction const& row, std::int64_t at) {
  return ok(tq::insert_transaction_row_at(c, row, std::nullopt, at));
}

// The settlement columns of a row, as one comparable value.
struct Stamp {
  // The comparison covers all the fields, so a check against a Stamp also proves that the columns
  // it does not expect to change stayed as they were.
  std::optional<std::string> provider, ref;
  std::string state;
  std::optional<std::string> error, receipt;
  std::optional<std::int32_t> installments;
  bool deleted = false;
  bool operator==(Stamp const&) const = default;
};
// Lets a failed comparison print both stamps readably. Missing texts appear as "-" and a missing
// instalment count as -1.
std::ostream& operator<<(std::ostream& o, Stamp const& s) {
  return o << s.provider.value_or("-") << "/" << s.ref.value_or("-") << "/" << s.state << "/" << s.error.value_or("-")
           << "/" << s.receipt.value_or("-") << "/" << s.installments.value_or(-1) << "/" << s.deleted;
}
// The lookup also finds rows marked as deleted, which the test of the cancelled settlement relies
// on. For an id that does not exist, value() throws and ends the test.
Stamp stamp_of(Connection& c, std::int64_t id) {
  auto const t = ok(tq::get_transaction_by_id(c, id)).value();
  return {t.payment_provider, t.payment_txn_ref, t.settlement_state, t.settlement_error, t.fiscal_receipt_no,
          t.installment_count, t.deleted};
}

TEST(SettlementClaims, EachTransitionLeavesItsColumnsAndARefusedOneChangesNothing) {
  SettlementDb db;
  auto& c = db.c();
  auto const a = book(c, ledger_row("ticket", 500), 1000);
  auto const b = book(c, ledger_row("ticket", 300), 1001);

  // Claim: unclaimed rows are stamped pending; a second claim is refused.
  EXPECT_TRUE(ok(tq::claim_row_for_settlement(c, a, "fiscal", "ref-1")));
  // Two rows may carry the same provider and reference: one settlement then covers both, and its
  // result moves them together.
  EXPECT_TRUE(ok(tq::claim_row_for_settlement(c, b, "fiscal", "ref-1")));
  // A row already claimed and an id that does not exist give the same answer, false without an
  // error.
  EXPECT_FALSE(ok(tq::claim_row_for_settlement(c, a, "card", "ref-2")));
  EXPECT_FALSE(ok(tq::claim_row_for_settlement(c, 9999, "card", "ref-2")));
  EXPECT_EQ(stamp_of(c, a), (Stamp{"fiscal", "ref-1", "pending", {}, {}, {}, false}));

  // Result "failed" with an error: both rows of the reference move.
  tq::SettlementOutcome failed{"failed", std::nullopt, std::nullopt, std::nullopt, "fiscalDispatchFailed", false};
  EXPECT_EQ(ok(tq::apply_settlement_result(c, "fiscal", "ref-1", failed)), 2);
  // Only pending rows take a result, so the same result delivered twice has an effect once.
  EXPECT_EQ(ok(tq::apply_settlement_result(c, "fiscal", "ref-1", failed)), 0) << "no longer pending";
  EXPECT_EQ(stamp_of(c, b), (Stamp{"fiscal", "ref-1", "failed", "fiscalDispatchFailed", {}, {}, false}));
  // The count is of failed rows: one failed result on a settlement of two rows gives 2.
  EXPECT_EQ(ok(tq::count_failed_settlement_attempts(c, "fiscal", "ref-1")), 2);

  // Retry: the failed rows go back to pending with the error cleared.
  auto const again = ok(tq::requeue_failed_settlement(c, a));
  ASSERT_TRUE(again);
  // The answer carries the provider and the reference of the settlement, so it can be sent again
  // under the same reference.
  EXPECT_EQ(*again, (tq::OrphanedSettlement{a, "fiscal", "ref-1", std::nullopt, std::nullopt, false}));
  // Only row a was named in the call, but b shares its reference and must go back to pending with
  // it.
  EXPECT_EQ(stamp_of(c, b), (Stamp{"fiscal", "ref-1", "pending", {}, {}, {}, false}));
  EXPECT_FALSE(ok(tq::requeue_failed_settlement(c, a))) << "pending, not failed";

  // Confirmed with the provider's own reference, receipt and instalments.
  tq::SettlementOutcome confirmed{"confirmed", "prov-77", "R-12", 3, std::nullopt, true};
  // The provider's reference replaces the one the rows were claimed with, so from here on they are
  // found under prov-77 and no longer under ref-1.
  EXPECT_EQ(ok(tq::apply_settlement_result(c, "fiscal", "ref-1", confirmed)), 2);
  EXPECT_EQ(stamp_of(c, a), (Stamp{"fiscal", "prov-77", "confirmed", {}, "R-12", 3, false}))
      << "delete_on_failure does nothing on a confirmation";
  auto const by_ref = ok(tq::get_transaction_by_settlement_ref(c, "fiscal", "prov-77"));
  ASSERT_TRUE(by_ref);
  // Both rows carry this reference; the lookup returns the later one.
  EXPECT_EQ(by_ref->id, b);

  // Clear: a pending settlement given up leaves the row unclaimed, keeping
  // its receipt number; a refused clear changes nothing.
  auto const d = book(c, ledger_row("ticket", 200), 1002);
  ASSERT_TRUE(ok(tq::claim_row_for_settlement(c, d, "card", "c-1")));
  ASSERT_TRUE(c.exec("UPDATE transactions SET fiscal_receipt_no = 'R-9' WHERE id = ?1", d));
  auto const before_refused = stamp_of(c, a);
  // The rows under prov-77 are confirmed, and a clear touches pending rows only.
  EXPECT_EQ(ok(tq::clear_settlement_stamp(c, "fiscal", "prov-77")), 0);
  EXPECT_EQ(stamp_of(c, a), before_refused);
  EXPECT_EQ(ok(tq::clear_settlement_stamp(c, "card", "c-1")), 1);
  // A cleared row has the state "confirmed" but no provider, and it can be claimed again. What
  // marks a row as claimed is therefore the provider, not the state.
  EXPECT_EQ(stamp_of(c, d), (Stamp{{}, {}, "confirmed", {}, "R-9", {}, false}));
  EXPECT_TRUE(ok(tq::claim_row_for_settlement(c, d, "card", "c-2"))) << "claimable again";

  // A cancelled card settlement: failed with delete_on_failure deletes.
  tq::SettlementOutcome cancelled{"failed", std::nullopt, std::nullopt, std::nullopt, "cancelled", true};
  // The same flag did nothing on the confirmation above; together with the failed state it marks
  // the row as deleted. The row stays in the table and can still be read and counted.
  EXPECT_EQ(ok(tq::apply_settlement_result(c, "card", "c-2", cancelled)), 1);
  EXPECT_TRUE(stamp_of(c, d).deleted);
  EXPECT_EQ(ok(tq::count_failed_settlement_attempts(c, "card", "c-2")), 1) << "deleted failed rows count";
  EXPECT_FALSE(ok(tq::requeue_failed_settlement(c, d))) << "deleted rows are not retried";
}

TEST(SettlementClaims, SweepsFindOnePendingReferenceAndUnclaimedMoneyRows) {
  SettlementDb db;
  auto& c = db.c();
  // The time comes from SQLite, the clock that the age of the rows is meant to be measured by, so
  // no second clock can disturb the limits.
  auto const now = int_of(c, "SELECT CAST(strftime('%s','now') AS INTEGER)");
  auto const old1 = book(c, ledger_row("ticket", 100), now - 500);
  auto const old2 = book(c, ledger_row("ticket", 100), now - 400);
  auto const young = book(c, ledger_row("ticket", 100), now - 10);
  for (auto id : {old1, old2}) ASSERT_TRUE(ok(tq::claim_row_for_settlement(c, id, "p", "r")));
  ASSERT_TRUE(ok(tq::claim_row_for_settlement(c, young, "p", "young")));
  // With a limit of 180 seconds the rows aged 500 and 400 are overdue and the one aged 10 is not.
  // The two overdue rows share a reference and give one entry, led by the older row.
  auto const orphans = ok(tq::list_orphaned_settlements(c, 180));
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0].id, old1);
  auto const pending = ok(tq::rows_for_settlement_reference(c, "p", "r"));
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[1].id, old2);

  auto const zero = book(c, ledger_row("ticket", 0), now);
  auto const other = book(c, ledger_row("orders", 100), now);
  auto deleted_row = ledger_row("member_subscription_sale", 100);
  deleted_row.deleted = true;
  book(c, deleted_row, now);
  auto const sub = book(c, ledger_row("member_subscription_sale", 100), now);
  // Two more ticket rows with money follow old1, but both are already claimed. Of the rows added
  // since, just the live subscription sale is left.
  auto const money = ok(tq::unclaimed_money_rows_after(c, old1));
  ASSERT_EQ(money.size(), 1u) << "zero, other-type, claimed and deleted rows skipped";
  EXPECT_EQ(money[0].id, sub);
  (void)zero;
  (void)other;

  auto sale = ledger_row("member_wallet_topup", 800);
  auto const settled_sale = book(c, sale, now);
  // The provider is set directly, without a claim, because here it matters only that the sale of
  // the refund has one.
  ASSERT_TRUE(c.exec("UPDATE transactions SET payment_provider = 'fiscal' WHERE id = ?1", settled_sale));
  auto const plain_sale = book(c, sale, now);
  auto refund = sale;
  refund.is_refund = true;
  refund.reverses_transaction_id = settled_sale;
  auto const wanted = book(c, refund, now);
  // The same refund row is booked again for the other sale, so the provider of the reversed sale
  // is the only thing that tells the two refunds apart.
  refund.reverses_transaction_id = plain_sale;
  book(c, refund, now);
  auto const refunds = ok(tq::unclaimed_membership_refunds_after(c, 0));
  ASSERT_EQ(refunds.size(), 1u) << "a refund of a sale without provider is skipped";
  EXPECT_EQ(refunds[0].id, wanted);
}

TEST(SaleRefunds, SlicesProrateEveryAmountAndAddUpToTheSale) {
  auto sale = ledger_row("orders", 0);
  sale.id = 7;
  // The figures fit together: 820 + 180 = 1000 gross, and 1000 + 50 tip - 30 commission = 1020
  // net.
  sale.base_amount = 820;
  sale.vat_amount = 180;
  sale.gross_amount = 1000;
  sale.tip_amount = 50;
  sale.commission_fee = 30;
  sale.net_amount = 1020;
  sale.payment_provider = "card";
  sale.payment_txn_ref = "x";
  // The last argument is the gross already refunded. A slice of 400 takes 40 % of the VAT and the
  // commission, 72 and 12, but no tip, so its net is 400 - 12 = 388.
  auto const first = ok(sr::partial_reversal_row(sale, 400, 0));
  auto const second = ok(sr::partial_reversal_row(sale, 600, 400));
  struct Want { Transaction const* row; std::int64_t gross, vat, base, tip, commission, net; };
  // The slice that completes the sale takes what is left, including the whole tip: VAT 180 - 72 =
  // 108, commission 30 - 12 = 18, net 600 + 50 - 18 = 632.
  for (auto const& w : {Want{&first, 400, 72, 328, 0, 12, 388}, Want{&second, 600, 108, 492, 50, 18, 632}}) {
    EXPECT_EQ(w.row->gross_amount, w.gross);
    EXPECT_EQ(w.row->vat_amount, w.vat);
    EXPECT_EQ(w.row->base_amount, w.base);
    EXPECT_EQ(w.row->tip_amount, w.tip);
    EXPECT_EQ(w.row->commission_fee, w.commission);
    EXPECT_EQ(w.row->net_amount, w.net);
    EXPECT_EQ(w.row->gross_amount, w.row->base_amount - w.row->discount_amount + w.row->vat_amount);
    EXPECT_TRUE(w.row->is_refund);
    EXPECT_EQ(w.row->reverses_transaction_id, 7);
    // The sale was settled through a provider, but the refund row starts without one, so it cannot
    // be taken for part of the settlement of the sale.
    EXPECT_EQ(w.row->settlement_state, "none");
    EXPECT_FALSE(w.row->payment_provider);
  }
  EXPECT_EQ(first.net_amount + second.net_amount, sale.net_amount);

  struct Bad { std::int64_t amount, before; char const* code; };
  // The limit applies to the sum of all refunds: 600 after 401 makes 1001, one more than the sale.
  // An amount of 0 and a negative amount refunded before are refused under another code.
  for (auto const& b : {Bad{1001, 0, "refundExceedsPaid"}, Bad{600, 401, "refundExceedsPaid"},
                        Bad{0, 0, "refundNothingSelected"}, Bad{5, -1, "refundNothingSelected"}}) {
    auto r = sr::partial_reversal_row(sale, b.amount, b.before);
    ASSERT_FALSE(r) << b.amount;
    EXPECT_EQ(r.error(), b.code);
  }

  auto tiny = ledger_row("orders", 0);
  tiny.id = 1;
  tiny.base_amount = 2;
  tiny.vat_amount = 1;
  tiny.gross_amount = 3;
  tiny.net_amount = 3;
  std::vector<std::int64_t> vats;
  // Three slices of 1 share a VAT of 1. The share is worked out on the running total and rounded
  // down, 1/3 to 0, 2/3 to 0, 3/3 to 1, and each slice takes the difference. Rounding every slice
  // alone would lose the VAT.
  for (std::int64_t before = 0; before < 3; ++before) vats.push_back(ok(sr::partial_reversal_row(tiny, 1, before)).vat_amount);
  EXPECT_EQ(vats, (std::vector<std::int64_t>{0, 0, 1}));
}

TEST(SaleRefunds, OneRowPerRequestIdAndTheReferenceItMakes) {
  struct Case { std::string id; std::optional<std::string> reference; };
  // Blanks around the id are dropped, then 1 to 64 characters are allowed, among them letters,
  // digits, hyphen and underscore. A dot or a letter outside ASCII, here two bytes of UTF-8, is
  // refused.
  for (auto const& k : {Case{"  req-1_A ", "mc-ref-req-1_A"}, Case{std::string(64, 'a'), "mc-ref-" + std::string(64, 'a')},
                        Case{std::string(65, 'a'), std::nullopt}, Case{"req.1", std::nullopt}, Case{"  ", std::nullopt},
                        Case{"r\xC3\xA9", std::nullopt}}) {
    auto r = sr::refund_reference(k.id);
    if (k.reference) {
      ASSERT_TRUE(r) << k.id;
      EXPECT_EQ(*r, *k.reference);
    } else {
      ASSERT_FALSE(r) << k.id;
      EXPECT_EQ(r.error(), "refundFailed");
    }
  }

  SettlementDb db;
  auto& c = db.c();
  auto const sale_id = book(c, ledger_row("orders", 1000), 1000);
  auto const sale = ok(tq::get_transaction_by_id(c, sale_id)).value();
  auto const slice = ok(sr::partial_reversal_row(sale, 400, 0));
  auto const first = ok(sr::insert_refund_row(c, slice, " req-9 "));
  // The first id had blanks around it. Both are reduced to the same key, so a repeated request
  // collides with the first instead of paying out twice.
  auto second = sr::insert_refund_row(c, slice, "req-9");
  ASSERT_FALSE(second) << "the unique index refuses a second row";
  // The lookup trims the id as well, so a repeated request finds the row that the first attempt
  // wrote.
  auto const found = ok(sr::find_refund_by_request_id(c, "  req-9"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, first);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions WHERE is_refund = 1"), 1);
  EXPECT_EQ(ok(sr::live_refunded_gross(c, sale_id)), 400);
  // Refund rows store positive amounts, and is_refund supplies the sign: 1000 - 400 = 600.
  EXPECT_EQ(int_of(c, "SELECT SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END) "
                      "FROM transactions WHERE deleted = 0"),
            600);
  EXPECT_EQ(ok(tq::count_other_refunds_of_sale(c, sale_id, std::nullopt)), 1);
  // Passing the refund's own id leaves it out, so a refund can ask whether the sale has any
  // others.
  EXPECT_EQ(ok(tq::count_other_refunds_of_sale(c, sale_id, first)), 0);
  EXPECT_FALSE(ok(sr::find_refund_by_request_id(c, "req-10")));
}

TEST(SaleRefunds, OrderRefundStateManualRefundsAndPrepaidSales) {
  SettlementDb db;
  auto& c = db.c();
  auto order_sale = ledger_row("orders", 500);
  order_sale.order_id = 42;
  auto const sale_id = book(c, order_sale, 1000);
  EXPECT_FALSE(ok(sr::order_fully_refunded(c, 42)));
  // With no sale there is nothing left to give back, so the answer is true. Counting the sale
  // rows, as below, tells this case from a sale that was really refunded.
  EXPECT_TRUE(ok(sr::order_fully_refunded(c, 43))) << "no sale rows";
  EXPECT_EQ(ok(sr::count_order_sale_rows(c, 42)), 1);
  auto const found = ok(tq::find_order_sale_row(c, 42, "cash"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, sale_id);
  EXPECT_FALSE(ok(tq::find_order_sale_row(c, 42, "card")));

  // A card refund done by hand: failed with the marker until acknowledged.
  auto manual = ok(sr::partial_reversal_row(ok(tq::get_transaction_by_id(c, sale_id)).value(), 500, 0));
  manual.settlement_state = "failed";
  manual.settlement_error = "odealPartialRefundManual";
  auto const refund_id = ok(tq::insert_transaction_row_at(c, manual, std::string("rq-1"), 2000));
  // The refund counts in full although its state is still failed, so the order cannot be refunded
  // a second time while the manual refund waits.
  EXPECT_TRUE(ok(sr::order_fully_refunded(c, 42)));
  auto const pending = ok(sr::pending_manual_refund(c, sale_id, "odealPartialRefundManual"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (sr::PendingManualRefund{refund_id, 500}));
  // The last argument is the earliest write time accepted. The row was written at 2000, so 2001
  // refuses it and 2000 lets it through.
  EXPECT_FALSE(ok(sr::acknowledge_failed_refund(c, refund_id, "odealPartialRefundManual", 2001))) << "written before";
  EXPECT_FALSE(ok(sr::acknowledge_failed_refund(c, refund_id, "other", 2000)));
  EXPECT_TRUE(ok(sr::acknowledge_failed_refund(c, refund_id, "odealPartialRefundManual", 2000)));
  // An acknowledged refund is no longer failed, so repeating the call changes nothing and returns
  // false.
  EXPECT_FALSE(ok(sr::acknowledge_failed_refund(c, refund_id, "odealPartialRefundManual", 2000))) << "confirmed";

  // Prepaid sales of a station: the one taken for an earlier session that
  // ended 5 seconds after it is left out.
  constexpr char MAC[] = "AA:00:00:00:00:01";
  auto prepaid = ledger_row("sessions", 300);
  prepaid.mac = MAC;
  // This sale lies 60 seconds before the start at 5000, less than the 120 passed below. What rules
  // it out is the session that ended at 4945, to which it belongs.
  auto const earlier = book(c, prepaid, 4940);
  auto const wanted = book(c, prepaid, 5010);
  auto wallet = prepaid;
  // A payment from the member wallet is not returned as a prepaid sale, though its station and
  // time would fit.
  wallet.payment_method = "member_wallet";
  book(c, wallet, 5020);
  auto partial = prepaid;
  // The note ties this row to a running session. It is left out of the prepaid sales and found
  // through the session id instead.
  partial.note = "partial_payment:rt-9";
  auto const part_id = book(c, partial, 5030);
  must(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, is_open, start_time, end_time) "
              "VALUES ('rt-old', 'pc', ?1, 0, 4000, 4945)",
              MAC));
  auto const sales = ok(sr::prepaid_session_sales(c, MAC, 5000, 120));
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].id, wanted);
  (void)earlier;
  auto const partials = ok(sr::partial_payment_sales(c, "rt-9"));
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_EQ(partials[0].id, part_id);
}

TEST(ConsoleCollections, StartWindowAndReversalOnce) {
  SettlementDb db;
  auto& c = db.c();
  constexpr char MAC[] = "CC:00:00:00:00:01";
  must(c.exec("INSERT INTO consoles (id, name, console_type, pricing_type, price) VALUES (3, 'PS5', 'ps5', 'h', 100)"));
  auto row = [&](char const* note, std::int64_t amount, std::string method = "cash") {
    auto t = ledger_row("consoles", amount, std::move(method));
    t.mac = MAC;
    t.note = note;
    return t;
  };
  struct Case { std::int64_t start_sale_at; bool found; };
  // A start payment may come up to 300 seconds before the session starts, edge included; at 301 it
  // is no longer part of it.
  for (auto const& k : {Case{10000 - 300, true}, Case{10000 - 301, false}}) {
    SettlementDb one;
    auto& cc = one.c();
    must(cc.exec("INSERT INTO consoles (id, name, console_type, pricing_type, price) VALUES (3, 'PS5', 'ps5', 'h', 1)"));
    auto const id = book(cc, row("Console Start", 400), k.start_sale_at);
    auto const ids = ok(tq::console_collection_ids(cc, tq::ConsoleCollectionKey{MAC, 10000, 12000, 3}));
    // Checks for an empty list before reading the first id, since the second case expects to find
    // nothing.
    EXPECT_EQ(!ids.empty() && ids[0] == id, k.found) << k.start_sale_at;
  }

  // The previous console session ended 100 s before the start: only rows
  // from that moment on count.
  must(c.exec("INSERT INTO console_sessions (device_id, start_time, end_time) VALUES (3, 8000, 9900)"));
  // 150 seconds before the start would be early enough, but the row is older than 9900, the end of
  // the previous session, and so belongs to that one.
  book(c, row("Console Start", 50), 9850);
  auto const start = book(c, row("Console Start", 400), 9950);
  auto const added = book(c, row("Add Time +30min", 200), 10500);
  // The note names the console and the start time of the session, 3 and 10000, which are the
  // values in the key below.
  auto const partial = book(c, row("partial_payment:console:3:10000", 100), 11000);
  // Only a start payment may come before the session; added time counts from the start on, so this
  // row at 9990 is left out.
  book(c, row("Add Time +5min", 70), 9990);  // added time before the start
  tq::ConsoleCollectionKey const key{MAC, 10000, 12000, 3};
  EXPECT_EQ(ok(tq::console_collection_ids(c, key)), (std::vector<std::int64_t>{start, added, partial}));
  EXPECT_FALSE(ok(tq::console_has_online_collections(c, key)));

  // Returns the amount given back: 400 + 200 + 100 = 700. The rows at 9850 and 9990 are not
  // touched.
  EXPECT_EQ(ok(tq::reverse_console_collections(c, key, 77, "console cancel")), 700);
  // Rows already reversed are passed over, so a repeated cancel gives back 0 and does not fail.
  EXPECT_EQ(ok(tq::reverse_console_collections(c, key, 77, "console cancel")), 0) << "reversed once";
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND session_kind = 'console' "
                      "AND session_id = 77 AND settlement_state = 'none'"),
            3);
  // What the console session still holds in the ledger: nothing.
  auto const held = c.query_int64(
      "SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END), 0) FROM transactions "
      "WHERE id IN (?1, ?2, ?3) OR reverses_transaction_id IN (?1, ?2, ?3)",
      start, added, partial);
  ASSERT_TRUE(held);
  // Each sale and its reversal cancel out, 700 - 700 = 0. The fallback of -1 keeps a missing value
  // from passing as the expected 0.
  EXPECT_EQ(held->value_or(-1), 0);
}

TEST(ConsoleCollections, OnlinePaymentRefusesTheCancelAndWritesNothing) {
  SettlementDb db;
  auto& c = db.c();
  constexpr char MAC[] = "CC:00:00:00:00:02";
  must(c.exec("INSERT INTO consoles (id, name, console_type, pricing_type, price) VALUES (4, 'X', 'xbox', 'h', 1)"));
  // The method is written in mixed case on purpose: it must still be recognised as an online
  // payment.
  auto t = ledger_row("consoles", 300, "Online_QR");
  t.mac = MAC;
  t.note = "Console Start";
  book(c, t, 1000);
  tq::ConsoleCollectionKey const key{MAC, 1000, 2000, 4};
  EXPECT_TRUE(ok(tq::console_has_online_collections(c, key)));
  // Counts the rows before the refused cancel. The same count afterwards shows that no reversal
  // was written before the online payment was noticed.
  auto const before = int_of(c, "SELECT COUNT(*) FROM transactions");
  auto r = tq::reverse_console_collections(c, key, 1, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "onlinePayUseRefund");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM transactions"), before);
}

TEST(LedgerLookups, StornoDuplicateCheckDrawerAndTelemetry) {
  SettlementDb db;
  auto& c = db.c();
  auto sale = ledger_row("orders", 900, "card");
  // The sale is never stored; the reversal is built from the row alone, so its id is set by hand
  // for the reversal to point to.
  sale.id = 5;
  sale.payment_provider = "card";
  sale.fiscal_receipt_no = "F1";
  sale.installment_count = 2;
  sale.cashier_id = "anna";
  auto const storno = tq::reversal_row_from_sale(sale, std::nullopt, "cancelled");
  EXPECT_TRUE(storno.is_refund);
  EXPECT_EQ(storno.reverses_transaction_id, 5);
  EXPECT_EQ(storno.gross_amount, 900);
  EXPECT_EQ(storno.payment_method, "card");
  EXPECT_EQ(storno.cashier_id, "anna");
  EXPECT_EQ(storno.note, "cancelled");
  // Receipt number, instalments, provider and id describe the sale itself. Copied along, they
  // would make the reversal look like a settled row.
  EXPECT_FALSE(storno.fiscal_receipt_no || storno.installment_count || storno.payment_provider || storno.id);

  auto const now = int_of(c, "SELECT CAST(strftime('%s','now') AS INTEGER)");
  auto charge = ledger_row("consoles", 400);
  charge.mac = "M1";
  struct Case { std::string state; bool duplicate; };
  // A charge whose payment is still open or has failed must not block a new attempt. One that is
  // confirmed, or needs no settlement, counts as a duplicate.
  for (auto const& k : {Case{"confirmed", true}, Case{"none", true}, Case{"pending", false}, Case{"failed", false}}) {
    SettlementDb one;
    auto& cc = one.c();
    auto prior = charge;
    prior.settlement_state = k.state;
    book(cc, prior, now);
    EXPECT_EQ(ok(tq::find_recent_transaction_id(cc, charge, 60)).has_value(), k.duplicate) << k.state;
  }
  // At an age of 5 seconds the charge lies inside a window of 60, but outside the single second
  // that a window of 0 is raised to.
  book(c, charge, now - 5);
  EXPECT_TRUE(ok(tq::find_recent_transaction_id(c, charge, 60)));
  EXPECT_FALSE(ok(tq::find_recent_transaction_id(c, charge, 0))) << "a window below 1 looks back 1 second";
  auto no_mac = charge;
  no_mac.mac.reset();
  // The stored charge is the same apart from the station address, yet without one there is no
  // match.
  EXPECT_FALSE(ok(tq::find_recent_transaction_id(c, no_mac, 60)));

  auto imported = ledger_row("orders", 100);
  auto const imp = book(c, imported, now);
  // The legacy id marks the row as imported. Apart from that it is an ordinary order row with
  // money in it.
  must(c.exec("UPDATE transactions SET legacy_id = 'x1' WHERE id = ?1", imp));
  book(c, ledger_row("orders", 0), now);
  auto const fresh = book(c, ledger_row("orders", 250, "cash"), now);
  // Starting one below its id puts the imported row inside the range, so it is left out for being
  // imported and not for its position.
  auto const candidates = ok(drawer::drawer_candidates_after(c, imp - 1, now - 1));
  ASSERT_EQ(candidates.size(), 1u) << "imported and zero rows are no drawer candidates";
  EXPECT_EQ(candidates[0], (drawer::DrawerCandidate{fresh, "cash"}));

  SettlementDb tel;
  auto& tc = tel.c();
  add_member_row(tc, "m1");
  auto member_row = ledger_row("orders", 10);
  member_row.member_id = "m1";
  book(tc, member_row, 100);
  book(tc, ledger_row("orders", 20), 150);
  book(tc, ledger_row("orders", 30), 200);
  auto const rows = tq::list_telemetry_transactions(tc, 100, 200);
  ASSERT_TRUE(rows);
  // Of the rows at 100, 150 and 200 the last is left out, so a row on the border of two adjoining
  // windows is reported once.
  ASSERT_EQ(rows->size(), 2u) << "start included, end excluded";
  EXPECT_TRUE((*rows)[0].is_member);
  EXPECT_FALSE((*rows)[1].is_member);
  EXPECT_EQ((*rows)[1].net_amount, 20);
}

}  // namespace
