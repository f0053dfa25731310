// The refund store of prepaid time: a booking and its reversal move the
// start settlement, the runtime total, the journal and the ledger together,
// and what the reversal restores is exactly what was there before.

#include <gtest/gtest.h>

#include "settlement_test_support.hpp"
#include "veradazud_db/settlement/prepaid_refunds.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace {

namespace pr = veradazud_db::settlement::prepaid_refunds;
using vz_test::SettlementDb;

// The stored JSON and the SQL in state() spell this id out as s1, so a change here has to be made
// there too.
constexpr char SID[] = "s1";
constexpr char MAC[] = "aa:bb:cc:00:11:22";

// Each test starts from its own database with one running prepaid session: a start settlement and
// the matching runtime row, with an empty ledger and journal.
struct RefundStore : ::testing::Test {
  SettlementDb db;
  // Initialised from db, so it has to stay declared after it.
  veradazud_db::Connection& c = db.c();

  void SetUp() override {
    // The computed and charged amounts differ (500 and 600), so a test can tell which one moved.
    // The override is NULL, which later shows as an absent override reduction.
    ASSERT_TRUE(c.exec("INSERT INTO session_pricing_settlements (session_id, client_mac, payment_type, "
                       "settlement_stage, computed_amount, charged_amount, charged_override_amount, currency, "
                       "prepaid_consumed_seconds, created_at, updated_at) "
                       "VALUES (?1, ?2, 'PrePaid', 'start', 500, 600, NULL, '$', 0, 1, 1)",
                       SID, MAC));
    ASSERT_TRUE(c.exec("INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json, "
                       "created_at, updated_at) VALUES (?1, ?2, 'Online', ?3, 1, 1)",
                       MAC, SID, std::string(R"({"session_id":"s1","total_seconds":600,"remaining_seconds":600})")));
  }

  // Builds a request that fits the fixture: half of the 600 seconds is taken away, leaving 300.
  // The refund amount alone varies; tests change other fields on the returned copy.
  pr::PrepaidTimeRefundInput input(std::int64_t refund) {
    pr::PrepaidTimeRefundInput in;
    in.refund_transaction = vz_test::ledger_row("sessions", refund);
    in.refund_transaction.is_refund = true;
    in.refund_transaction.note = "reduce_time_refund";
    in.refund_transaction.mac = MAC;
    in.session_id = SID;
    in.mac = MAC;
    in.pending_write_id = "w1";
    in.boot_id = "boot-a";
    // Must equal the charge stored in the start settlement at booking time, otherwise the booking
    // is refused as a changed quote.
    in.expected_charged_minor = 600;
    in.refund_minor = refund;
    in.reduce_seconds = 300;
    in.new_total_seconds = 300;
    in.fraction_digits = 2;
    return in;
  }

  // Folds the four stores into one string, so a single comparison shows whether any of these
  // figures moved. In SQL, joining with NULL gives NULL, so a lost settlement or runtime row
  // spoils the whole string. The runtime subquery has no condition and relies on there being one
  // runtime row.
  std::string state() {
    auto s = c.prepare(
        "SELECT (SELECT charged_amount || '/' || computed_amount FROM session_pricing_settlements "
        "WHERE session_id = 's1' AND settlement_stage = 'start') || ' total=' || "
        "(SELECT json_extract(session_info_json, '$.total_seconds') FROM client_runtime_sessions) || ' rows=' || "
        "(SELECT COUNT(*) FROM transactions) || ' journal=' || (SELECT COUNT(*) FROM pending_monetary_writes)");
    EXPECT_TRUE(s && s->step());
    return s ? s->text(0) : std::string();
  }
};

}  // namespace

TEST_F(RefundStore, BookingThenReversingLeavesEverythingAsBefore) {
  auto const before = state();
  EXPECT_EQ(before, "600/500 total=600 rows=0 journal=0");
  auto booked = pr::commit_prepaid_time_refund(c, input(300));
  ASSERT_TRUE(booked) << booked.error();
  // The refund of 300 comes off both amounts: the charge goes from 600 to 300 and the computed
  // amount from 500 to 200.
  EXPECT_EQ(booked->computed_reduction_minor, 300);
  EXPECT_FALSE(booked->override_reduction_minor);
  EXPECT_TRUE(booked->runtime_total_updated);
  ASSERT_EQ(booked->transaction_ids.size(), 1u);
  EXPECT_EQ(state(), "300/200 total=300 rows=1 journal=1");
  // The journal row is found by its scope, which joins the kind of write, the session, the MAC
  // address and a number. unconfirmed_time_reductions later reads that number back out of the
  // text.
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM pending_monetary_writes WHERE id = 'w1' AND status = 'prepared' "
                           "AND scope_key = 'reduce_time_refund|s1|aa:bb:cc:00:11:22|300'"),
            1);

  // The reversal takes the booking's own result, which carries the reductions made and the ids of
  // the ledger rows written.
  ASSERT_TRUE(pr::reverse_prepaid_time_refund(c, input(300), *booked));
  EXPECT_EQ(state(), before);
  // The first reversal removed the ledger row, so a repeat finds nothing to undo. It must fail
  // without adding the money and seconds a second time.
  auto again = pr::reverse_prepaid_time_refund(c, input(300), *booked);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), pr::REFUND_ROW_MISSING);
  EXPECT_EQ(state(), before);
}

TEST_F(RefundStore, RefusalsWriteNothing) {
  struct Refusal {
    char const* name;
    std::function<void(pr::PrepaidTimeRefundInput&)> change;
    char const* code;
  };
  // Each case spoils one thing in an otherwise good request. The stored charge is 600, so a refund
  // of 700 or an expected charge of 660 no longer fits it; likewise 60 expected seconds against
  // the 0 consumed ones stored.
  std::vector<Refusal> const cases{
      {"a refund of nothing", [](auto& in) { in.refund_minor = 0; }, pr::INVALID_AMOUNT},
      {"a template that is no refund", [](auto& in) { in.refund_transaction.is_refund = false; }, pr::INVALID_AMOUNT},
      {"no seconds", [](auto& in) { in.reduce_seconds = 0; }, pr::INVALID_AMOUNT},
      {"more than was charged", [](auto& in) { in.refund_minor = 700; }, pr::QUOTE_CHANGED},
      {"a charge that moved", [](auto& in) { in.expected_charged_minor = 660; }, pr::QUOTE_CHANGED},
      {"consumption that moved", [](auto& in) { in.expected_consumed_seconds = 60; }, pr::QUOTE_CHANGED},
      {"split rows not adding up",
       [](auto& in) {
         // The single split row holds 100 while the refund as a whole is 300. The copy is taken
         // first, so the template itself keeps its amount.
         auto part = in.refund_transaction;
         part.gross_amount = 100;
         in.refund_rows = {part};
       },
       pr::INVALID_AMOUNT},
  };
  auto const before = state();
  for (auto const& r : cases) {
    // A fresh request per case keeps one case's change from leaking into the next.
    auto in = input(300);
    r.change(in);
    auto booked = pr::commit_prepaid_time_refund(c, in);
    ASSERT_FALSE(booked) << r.name;
    EXPECT_EQ(booked.error(), r.code) << r.name;
    EXPECT_EQ(state(), before) << r.name;
  }
  // A stopped session takes no refund, nor gives one back.
  ASSERT_TRUE(c.exec("INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, "
                     "computed_amount, charged_amount, currency, created_at, updated_at) "
                     "VALUES ('s1', 'PrePaid', 'stop', 600, 600, '$', 2, 2)"));
  // The stop settlement alone closes the session here; the request is the same one that the first
  // test books successfully.
  auto closed = pr::commit_prepaid_time_refund(c, input(300));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), pr::SESSION_CLOSED);
}

TEST_F(RefundStore, ARestoredTotalSaturatesAndUnconfirmedRowsComeFromOtherRuns) {
  auto in = input(300);
  in.reduce_seconds = 600;
  // This comes to 4294967000. Giving back 600 seconds would make 4294967600, past the largest
  // unsigned 32-bit value, so the restored total stops at 4294967295 instead of wrapping round to
  // a small number.
  in.new_total_seconds = 4294967295u - 295;
  auto booked = pr::commit_prepaid_time_refund(c, in);
  ASSERT_TRUE(booked) << booked.error();
  ASSERT_TRUE(pr::reverse_prepaid_time_refund(c, in, *booked));
  EXPECT_EQ(*c.query_int64("SELECT json_extract(session_info_json, '$.total_seconds') FROM client_runtime_sessions"),
            4294967295LL);

  // Spaces around the MAC address are dropped and its letters lowered, so differently written
  // forms of one address share a scope.
  EXPECT_EQ(pr::reduce_time_refund_scope("s1", " AA:BB:CC:00:11:22 ", 300), "reduce_time_refund|s1|aa:bb:cc:00:11:22|300");
  auto mine = input(300);
  // The reversal above put the charge back to 600 and cleared the journal, so the same expected
  // charge and the write id w1 can be used again.
  ASSERT_TRUE(pr::commit_prepaid_time_refund(c, mine));
  // This entry belongs to another boot and ends in a word where the number should be. It is still
  // listed, with 0 seconds, rather than dropped or turned into an error.
  ASSERT_TRUE(c.exec("INSERT INTO pending_monetary_writes (id, scope_key, transaction_json, fraction_digits, status, "
                     "boot_id, created_at, updated_at) VALUES ('w0', 'reduce_time_refund|s1|x|soon', '{}', 2, "
                     "'prepared', 'boot-old', 0, 0)"));
  // Asked on behalf of boot-a, the list leaves out w1, which that same run prepared and has not
  // released.
  auto listed = pr::unconfirmed_time_reductions(c, SID, "boot-a");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::pair<std::string, std::uint32_t>>{{"w0", 0}}));
  // Once released, w1 is listed with its 300 seconds even for its own boot. Releasing an unknown
  // id is no error.
  ASSERT_TRUE(pr::release_unconfirmed_time_reduction(c, "w1"));
  ASSERT_TRUE(pr::release_unconfirmed_time_reduction(c, "missing"));
  listed = pr::unconfirmed_time_reductions(c, SID, "boot-a");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::pair<std::string, std::uint32_t>>{{"w0", 0}, {"w1", 300}}));
}

TEST_F(RefundStore, AWalkInConversionMovesTheUnusedMoneyToTheWalletInOneStep) {
  ASSERT_TRUE(c.exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'm', 'Mia')"));
  auto sale = vz_test::ledger_row("sessions", 600);
  sale.mac = MAC;
  // The sale has to be in the ledger first, because the refund row built below names its id as the
  // one it reverses.
  auto const sale_id = veradazud_db::transactions::queries::insert_transaction_row(c, sale, std::nullopt);
  ASSERT_TRUE(sale_id);
  pr::WalkinConversionInput in;
  in.refund = input(300);
  in.refund.refund_transaction.note = "walkin_conversion:c1";
  // Copied after the note is set, so the split row carries the conversion note and the refund flag
  // as well. Its amount is the full 300, which satisfies the rule that split rows add up to the
  // refund.
  auto row = in.refund.refund_transaction;
  row.reverses_transaction_id = *sale_id;
  in.refund.refund_rows = {row};
  in.member_id = "m";
  in.payment_method = "cash";
  in.conversion_id = "c1";
  in.currency = "$";

  // An open order on the station keeps the guest a guest: nothing moves.
  ASSERT_TRUE(c.exec("INSERT INTO orders (mac, status, total_amount) VALUES (?1, 'open', 100)", MAC));
  auto const before = state();
  auto refused = pr::commit_walkin_prepaid_conversion(c, in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pr::WALKIN_OPEN_ORDERS);
  EXPECT_EQ(state(), before);
  auto wrong_note = in;
  wrong_note.refund.refund_rows.front().note = "reduce_time_refund";
  ASSERT_FALSE(pr::commit_walkin_prepaid_conversion(c, wrong_note));
  // With the order no longer open, the unchanged request goes through.
  ASSERT_TRUE(c.exec("UPDATE orders SET status = 'cancelled'"));

  auto done = pr::commit_walkin_prepaid_conversion(c, in);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->credited_minor, 300);
  // The start settlement keeps 300, the refund reverses the sale, the wallet
  // holds the 300 and no journal row is left.
  EXPECT_EQ(state(), "300/200 total=300 rows=3 journal=0");
  // Of the three ledger rows, two carry the conversion id.
  EXPECT_EQ(*c.query_int64("SELECT COUNT(*) FROM transactions WHERE walkin_conversion_id = 'c1'"), 2);
  EXPECT_EQ(*c.query_int64("SELECT reverses_transaction_id FROM transactions WHERE is_refund = 1"), *sale_id);
  // The wallet lots hold exactly what was refunded: no money appears or is lost between the two
  // sides.
  EXPECT_EQ(*c.query_int64("SELECT SUM(remaining_minor) FROM member_wallet_lots WHERE member_id = 'm'"), 300);
}
