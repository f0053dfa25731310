/*
 * Checks the settlement rows of a session and the lookups that later settlement steps read. The
 * first test writes a start row twice and then a stop row, to show that session and stage together
 * pick the row and which columns survive a rewrite. The other tests fill orders, ledger rows,
 * archived sessions and pending writes with plain SQL, then compare each lookup with values worked
 * out from those rows. Lookups that may find nothing return an optional inside a result, so an
 * empty answer and a failed query stay apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "session_store_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/settlement/lookups.hpp"

namespace q = veradazud_db::session_pricing::queries;
namespace sq = veradazud_db::settlement::queries;
using vz_test::int_of;
using vz_test::must;

namespace {

// The common start row: 5000 computed but 4500 charged, with the override equal to the charge.
// Tests copy it and change just the fields they are about.
q::PricingSettlementInput start_input() {
  q::PricingSettlementInput in;
  in.session_id = "s1";
  in.client_mac = "aa";
  in.payment_type = "PrePaid";
  in.settlement_stage = "start";
  in.computed_amount = 5000;
  in.charged_amount = 4500;
  in.charged_override_amount = 4500;
  in.currency = "$";
  in.payment_method = "cash";
  in.override_note = "amount_based_start";
  return in;
}

class Settlements : public ::testing::Test {
 protected:
  std::unique_ptr<veradazud_db::Connection> db = vz_test::schema_db();
};

}  // namespace

TEST_F(Settlements, OneRowPerStageKeepsBirthAndCounters) {
  ASSERT_TRUE(q::upsert_settlement(*db, start_input()));
  // Sets columns that the input above does not fill to values that can be recognised, so the
  // checks after the second upsert can tell kept columns from rewritten ones.
  must(*db, "UPDATE session_pricing_settlements SET created_at = 10, prepaid_consumed_seconds = 60, "
            "prepaid_goods_seconds = 60, prepaid_goods_minor = 90");
  auto again = start_input();
  again.charged_amount = 6000;
  // An override that is absent in the new input has to clear the stored 4500, not leave it in
  // place.
  again.charged_override_amount.reset();
  again.computed_timeline_snapshot = R"([{"slot_id":"base"}])";
  ASSERT_TRUE(q::upsert_settlement(*db, again));
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM session_pricing_settlements"), 1);
  auto got = *q::get_settlement(*db, "s1", "start");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->charged_amount, 6000);
  EXPECT_FALSE(got->charged_override_amount);
  EXPECT_EQ(got->created_at, 10);
  EXPECT_EQ(got->computed_timeline_snapshot, R"([{"slot_id":"base"}])");
  // 60 + 60 + 90 = 210, so the second upsert reset none of the three counters.
  EXPECT_EQ(int_of(*db, "SELECT prepaid_consumed_seconds + prepaid_goods_seconds + prepaid_goods_minor "
                        "FROM session_pricing_settlements"),
            210);

  // Same session, other stage: this must add a row and leave the charge of the start row at 6000.
  auto stop = start_input();
  stop.settlement_stage = "stop";
  stop.charged_amount = 1;
  ASSERT_TRUE(q::upsert_settlement(*db, stop));
  EXPECT_EQ((*q::get_settlement(*db, "s1", "start"))->charged_amount, 6000);
  EXPECT_EQ((*q::get_settlement(*db, "s1", "stop"))->charged_amount, 1);
  EXPECT_FALSE(*q::get_settlement(*db, "s1", "middle"));
  EXPECT_TRUE(*sq::session_has_stop_settlement(*db, "s1"));
  EXPECT_FALSE(*sq::session_has_stop_settlement(*db, "s2"));

  // The facts come from the start row: 6000 and not the 1 charged at stop, along with the consumed
  // seconds set by hand above.
  auto facts = *sq::start_settlement_refund_facts(*db, "s1");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->charged_amount, 6000);
  EXPECT_EQ(facts->payment_type, "PrePaid");
  EXPECT_EQ(facts->prepaid_consumed_seconds, 60);
}

TEST_F(Settlements, NumberedPlaceholders) {
  // Both ends are included, so 2 to 4 gives three names and 3 to 3 gives one. A first number above
  // the last gives an empty list.
  EXPECT_EQ(sq::numbered_placeholders(2, 4), (std::vector<std::string>{"?2", "?3", "?4"}));
  EXPECT_EQ(sq::numbered_placeholders(3, 3), (std::vector<std::string>{"?3"}));
  EXPECT_TRUE(sq::numbered_placeholders(4, 3).empty());
}

TEST_F(Settlements, OrderLookups) {
  // Orders 1, 2 and 5 differ just in age, 3 is closed and 4 belongs to another station, so each
  // one tests a separate condition of the stale lookup.
  must(*db, "INSERT INTO orders (id, mac, status, created_at, tab_id) VALUES "
            "(1, 'aa', 'open', 100, NULL), (2, 'aa', 'open', 200, NULL), (3, 'aa', 'closed', 100, NULL), "
            "(4, 'bb', 'open', 100, NULL), (5, 'aa', 'open', 300, NULL)");
  must(*db, "INSERT INTO order_items (order_id, product_name, unit_price, qty, line_total) VALUES "
            "(1, 'tea', 100, 1, 100), (1, 'cake', 250, 1, 250), (2, 'tea', 100, 3, 300)");
  // The first star opens the result, the second the optional status; for the unknown id 99 the
  // optional is empty.
  EXPECT_EQ(**sq::order_status(*db, 3), "closed");
  EXPECT_FALSE(*sq::order_status(*db, 99));
  auto facts = **sq::order_start_facts(*db, 1);
  EXPECT_EQ(facts.mac, "aa");
  EXPECT_FALSE(facts.tab_id);
  EXPECT_EQ(*sq::order_line_total(*db, 1), 350);
  // Order 4 has no items, and the sum over no rows is given as 0.
  EXPECT_EQ(*sq::order_line_total(*db, 4), 0);
  std::vector<std::int64_t> const ids{1, 2, 4};
  // 100 + 250 from order 1, 300 from order 2 and nothing from order 4 make 650. An empty id list
  // gives 0.
  EXPECT_EQ(*sq::orders_line_total(*db, ids), 650);
  EXPECT_EQ(*sq::orders_line_total(*db, {}), 0);
  // The cut-off is inclusive: order 2 was created at exactly 200 and is listed, while order 5 at
  // 300 is too new.
  EXPECT_EQ(*sq::stale_open_order_ids(*db, "aa", 200), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(Settlements, LedgerAndArchiveLookups) {
  must(*db, "INSERT INTO transactions (id, transaction_type, session_id, base_amount, vat_amount, gross_amount, "
            "net_amount, currency, payment_method, note, is_refund, session_kind, reverses_transaction_id) VALUES "
            "(1, 'sessions', 7, 100, 0, 100, 100, '$', 'cash', 'overpay_orders', 1, NULL, NULL),"
            "(2, 'sessions', 7, 100, 0, 100, 100, '$', 'cash', 'overpay_orders', 1, 'pc', 1),"
            "(3, 'sessions', 7, 100, 0, 100, 100, '$', 'cash', 'overpay_orders', 1, 'console', NULL),"
            "(4, 'sessions', 7, 100, 0, 100, 100, '$', 'cash', NULL, 1, 'pc', NULL)");
  // Rows 1 and 2 fit. Row 3 has the kind console, and row 4 has no note.
  sq::LedgerRowMatch m{7, "sessions", true, std::string("overpay_orders"), "cash", "pc"};
  EXPECT_EQ(*sq::count_matching_ledger_rows(*db, m), 2);  // the NULL kind matches any kind
  // Without a note just row 4 fits. A missing note asks for rows with a NULL note; it does not
  // switch the note check off.
  m.note.reset();
  EXPECT_EQ(*sq::count_matching_ledger_rows(*db, m), 1);  // NULL note matches NULL
  EXPECT_EQ(*sq::ledger_row_reverses_another(*db, 2), true);
  EXPECT_EQ(*sq::ledger_row_reverses_another(*db, 1), false);
  // An id that is not in the ledger gives an empty optional, which is not the same as the false
  // for row 1.
  EXPECT_FALSE(*sq::ledger_row_reverses_another(*db, 99));

  must(*db, "INSERT INTO sessions (id, runtime_session_id, session_type, is_open) VALUES (41, 's1', 'pc', 0)");
  EXPECT_EQ(*sq::archive_row_id(*db, "s1"), 41);
  EXPECT_FALSE(*sq::archive_row_id(*db, "s2"));

  // Ids, insertion order and creation times are mixed on purpose. w3 was written under the current
  // boot id, so it does not count as left over from an earlier run.
  must(*db, "INSERT INTO pending_monetary_writes (id, scope_key, transaction_json, fraction_digits, boot_id, "
            "created_at) VALUES ('w2', 'reduce_time:aa', '{}', 2, 'old', 20), ('w1', 'reduce_time:bb', '{}', 2, "
            "'old', 10), ('w3', 'reduce_time:cc', '{}', 2, 'now', 5), ('w4', 'reduce%:dd', '{}', 2, 'old', 1)");
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(*sq::unconfirmed_time_reductions(*db, "reduce_time:", "now"),
            (std::vector<Pair>{{"w1", "reduce_time:bb"}, {"w2", "reduce_time:aa"}}));
  // The percent sign is matched as a plain character. As a LIKE wildcard it would also bring in w1
  // and w2, whose keys start with "reduce".
  EXPECT_EQ(*sq::unconfirmed_time_reductions(*db, "reduce%", "now"), (std::vector<Pair>{{"w4", "reduce%:dd"}}));
}
