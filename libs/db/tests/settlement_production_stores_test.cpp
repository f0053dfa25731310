// The session start and stop commits end to end with the real stores, on a
// database file opened through the handle and built by the start-up schema
// run: the rows each commit writes, and that a replay books nothing.

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "store_fixtures.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace {

using namespace vz_test;
namespace pw = veradazud_db::transactions::pending_writes;
namespace sp = veradazud_db::session_pricing::queries;
namespace ss = veradazud_db::sessions::queries;

constexpr char MAC[] = "AA:BB:CC:00:00:30";
// The SQL texts below spell this value out as 'runtime-30', so a change here has to be made there
// as well.
constexpr char SID[] = "runtime-30";

std::int64_t count(Connection& c, std::string const& sql) { return int_of(c, sql); }

// Everything a replay must leave as it found it.
std::string ledger_fingerprint(Connection& c) {
  // The counts and states are joined into one string, so a single comparison covers them together.
  // COALESCE stands in for a missing ticket session or link end: joining text with NULL gives
  // NULL, and group_concat would then drop that row from the list.
  return text_of(c, "SELECT (SELECT COUNT(*) FROM transactions) || '/' || "
                    "(SELECT COALESCE(SUM(gross_amount), 0) FROM transactions) || '/' || "
                    "(SELECT COUNT(*) FROM product_stock_log) || '/' || "
                    "(SELECT group_concat(in_stock) FROM products) || '/' || "
                    "(SELECT group_concat(id || status || total_amount) FROM orders) || '/' || "
                    "(SELECT COUNT(*) FROM member_debt_ledger) || '/' || "
                    "(SELECT group_concat(status || COALESCE(active_session_id, '-')) FROM tickets) || '/' || "
                    "(SELECT group_concat(status || COALESCE(ended_at, '-')) FROM member_session_links) || '/' || "
                    "(SELECT COUNT(*) FROM guest_tabs)");
}

// Runs the same start twice per pass, once with a journal row and once without. In the direct pass
// there is no journal id to go by, so the repeat has to be recognised from the closed order and
// its ledger row.
TEST(ProductionSettlementStores, StartWithOrderBooksOnce) {
  money_test::TempDb tmp;
  auto g = tmp.conn();
  // c refers to what g holds, so g has to stay alive until the end of the test.
  Connection& c = *g;
  auto const stores = sq::production_settlement_stores();
  auto const cola = add_product(c, "cola", 10);
  for (bool journaled : {true, false}) {
    SCOPED_TRACE(journaled ? "journaled" : "direct");
    auto const order = add_order_row(c, OrderSpec{}.station(MAC));
    // The last number is the total of the line, not the price of one piece: 400 for two colas plus
    // 100 makes the expected 500.
    add_line(c, order, cola, 2, 400);
    // A line without a product adds to the total but has no stock to move.
    add_line(c, order, std::nullopt, 1, 100);
    sq::StartOrderCommitInput in;
    in.start_transaction = ledger_row("sessions", 3000);
    in.start_transaction.mac = MAC;
    in.order_transaction = ledger_row("orders", 500);
    in.order_id = order;
    in.expected_order_total_minor = 500;
    if (journaled) {
      ASSERT_TRUE(pw::prepare_pending_write(c, "w-1", "pc_start_bundle|x", in.start_transaction, 2, "boot"));
      in.pending_write_id = "w-1";
    }
    // Read anew in each pass, because the second pass finds the rows the first one booked.
    auto const rows_before = count(c, "SELECT COUNT(*) FROM transactions");
    auto first = sq::commit_session_start_with_order(c, in, stores);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<sq::StartOrderCommitted>(*first));
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions"), rows_before + 2);
    EXPECT_EQ(text_of(c, "SELECT status || total_amount FROM orders WHERE id = " + std::to_string(order)), "closed500");
    // One sale entry of -2 for the cola line; the line without a product has none with this reason
    // and quantity.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM product_stock_log WHERE order_id = " + std::to_string(order) +
                           " AND reason = 'sale' AND qty_change = -2"),
              1);

    auto const after_first = ledger_fingerprint(c);
    auto replay = sq::commit_session_start_with_order(c, in, stores);
    ASSERT_TRUE(replay) << replay.error();
    EXPECT_TRUE(std::holds_alternative<sq::StartOrderAlreadyCommitted>(*replay));
    EXPECT_EQ(ledger_fingerprint(c), after_first);
    EXPECT_FALSE(c.in_transaction());
  }
  // 10 - 2 - 2 = 6: each pass took its two colas once and the replays took none.
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 6);
}

TEST(ProductionSettlementStores, StartSweepsStaleOrdersAndLinksTheMember) {
  money_test::TempDb tmp;
  auto g = tmp.conn();
  Connection& c = *g;
  add_member_row(c, "m-1");
  auto const p = add_product(c, "crisps", 5);
  // Created at 100, before the cut-off of 500, so the sweep has to close it. The order from 900 is
  // the control that must stay open.
  auto const stale = add_order_row(c, OrderSpec{}.station(MAC).created(100));
  add_line(c, stale, p, 1, 250);
  auto const fresh = add_order_row(c, OrderSpec{}.station(MAC).created(900));
  sq::SettlementStartInput in;
  in.mac = MAC;
  in.orders_cutoff = 500;
  in.close_open_orders = true;
  in.orphan_template = sq::OrphanTransactionTemplate{"cash", "EUR", {}};
  in.member_link = sq::MemberLinkOpen{"m-1", SID, MAC, "client", 1000};
  auto r = sq::commit_session_start(c, in, sq::production_settlement_stores());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->closed_order_ids, std::vector<std::int64_t>{stale});
  EXPECT_EQ(text_of(c, "SELECT status FROM orders WHERE id = " + std::to_string(fresh)), "open");
  // The stock entry carries the same note as the ledger row, which ties both to the sweep.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM product_stock_log WHERE note = 'orphan_orders_sweep'"), 1);
  EXPECT_EQ(count(c, "SELECT gross_amount FROM transactions WHERE note = 'orphan_orders_sweep'"), 250);
  // Joined into one text so that a single comparison covers the whole link. The start time is the
  // 1000 from the input, not the time of the run.
  EXPECT_EQ(text_of(c, "SELECT member_id || '/' || mac || '/' || device_scope || '/' || status || '/' || started_at "
                       "FROM member_session_links WHERE session_id = 'runtime-30'"),
            "m-1/AA:BB:CC:00:00:30/client/active/1000");

  // An unknown scope text is refused and the whole start is undone.
  add_order_row(c, OrderSpec{}.station(MAC).created(100));
  in.member_link->device_scope = "pc";
  auto bad = sq::commit_session_start(c, in, sq::production_settlement_stores());
  ASSERT_FALSE(bad);
  // The order from 900 and the one just added. Had the sweep been kept after the link failed, the
  // new order from 100 would be closed and the count would be 1.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM orders WHERE status = 'open'"), 2);
  EXPECT_FALSE(c.in_transaction());
}

// Row ids that the database hands out while the scene is built; the tests need them to aim refunds
// and to compare closed orders.
struct StopWorld {
  // The ledger row of the partial payment of 500, which the refunds and the cancellation point
  // back to.
  std::int64_t sale_id = 0;
  std::int64_t station_order = 0;
  std::int64_t counter_order = 0;
};

// A member seated on the station with a ticket, a partial payment, two open
// orders of the session's bill and the link the start wrote.
StopWorld stop_world(Connection& c) {
  StopWorld w;
  add_member_row(c, "m-1");
  // The ticket is already tied to the running session. The stop input names the same ticket and
  // session when it releases it.
  must(c.exec("INSERT INTO tickets (id, ticket_kind, duration_minutes, status, active_session_id) "
              "VALUES ('t-1', 'minutes', 60, 'active', ?1)",
              SID));
  auto const p = add_product(c, "juice", 10);
  w.station_order = add_order_row(c, OrderSpec{}.station(MAC));
  add_line(c, w.station_order, p, 1, 300);
  // Has the member but no station, so the stop can find it only through the member id in its
  // input.
  w.counter_order = add_order_row(c, OrderSpec{}.member("m-1"));
  add_line(c, w.counter_order, p, 2, 200);
  auto paid = ledger_row("sessions", 500);
  paid.mac = MAC;
  // The ledger row is tied to the session by this note, which ends in the runtime session id.
  paid.note = "partial_payment:" + std::string(SID);
  auto id = veradazud_db::transactions::queries::insert_transaction_row(c, paid, std::nullopt);
  // Throws because the fatal gtest checks can be used only in functions that return void, and this
  // one returns a value. Going on without the payment would make the later amounts meaningless.
  if (!id) throw std::runtime_error(id.error());
  w.sale_id = *id;
  auto linked = veradazud_db::members::membership_service::link_member_session(
      c, "m-1", SID, std::string_view(MAC), 1000, veradazud_types::types::general::MembershipDeviceScope::Client);
  if (!linked) throw std::runtime_error(linked.error());
  return w;
}

// Builds the fullest stop: settlement, archive row, sale, link close, order close, ticket release
// and two refunds. The tests for a cancelled stop and for a tab take parts out again. The optional
// note ends up in the settlement's override note.
sq::SettlementInput stop_input(StopWorld const& w, std::optional<std::string> note = {}) {
  sq::SettlementInput in;
  in.mac = MAC;
  sp::PricingSettlementInput s;
  s.session_id = SID;
  s.client_mac = MAC;
  s.payment_type = "PostPaid";
  s.settlement_stage = "stop";
  s.computed_amount = 3000;
  s.charged_amount = 3000;
  s.currency = "EUR";
  s.payment_method = "cash";
  s.override_note = std::move(note);
  in.settlement = s;
  ss::ArchivedSessionInput a;
  a.runtime_session_id = SID;
  a.mac = MAC;
  a.ip = "10.0.0.30";
  a.hostname = "PC-30";
  a.member_id = "m-1";
  a.ticket_id = "t-1";
  // From 1000 to 4600 is 3600 seconds, so 60 minutes at an hourly price of 3000 give the amount of
  // 3000. A change to one of these values needs the others changed too.
  a.start_time = 1000;
  a.end_time = 4600;
  a.duration_minutes = 60;
  a.hourly_price = 3000;
  a.amount = 3000;
  in.archive = a;
  // 3000 charged less the 500 already paid in stop_world leaves 2500.
  in.sale_transaction = ledger_row("sessions", 2500);
  in.sale_transaction->mac = MAC;
  in.member_link_close = sq::CloseLinksOfSession{SID};
  in.close_open_orders = true;
  // Widens the search from the station's orders to those of the member, which brings in the
  // counter order.
  in.orders_member_id = "m-1";
  in.ticket_release = sq::TicketReleaseInput{"t-1", SID};
  for (int i = 0; i < 2; ++i) {
    auto r = ledger_row("overpay_refund", 300);
    r.is_refund = true;
    r.note = "overpay_refund";
    // Both refunds name the same payment, and together their 600 is more than the 500 it holds.
    r.reverses_transaction_id = w.sale_id;
    in.overpay_reversals.push_back(r);
  }
  return in;
}

TEST(ProductionSettlementStores, StopSettlesAndAReplayBooksNothing) {
  money_test::TempDb tmp;
  auto g = tmp.conn();
  Connection& c = *g;
  auto const w = stop_world(c);
  auto const stores = sq::production_settlement_stores();
  auto const in = stop_input(w);

  auto first = sq::commit_session_settlement(c, in, stores);
  ASSERT_TRUE(first) << first.error();
  // The station's order comes first, then the member's; the comparison depends on that order.
  EXPECT_EQ(first->closed_order_ids, (std::vector<std::int64_t>{w.station_order, w.counter_order}));
  EXPECT_FALSE(first->cancellation);
  EXPECT_EQ(text_of(c, "SELECT group_concat(status || total_amount) FROM orders"), "closed300,closed200");
  // Ten in stock, less one from the station order and two from the counter order.
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 7);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM member_session_links WHERE status = 'closed' AND ended_at IS NOT NULL"), 1);
  // The hour spent uses up the 60-minute ticket.
  EXPECT_EQ(text_of(c, "SELECT status || COALESCE(active_session_id, '-') FROM tickets"), "used-");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND gross_amount = 2500 "
                     "AND session_kind = 'pc'"),
            1);
  // Of two refunds of 300 against the payment of 500, the second no longer
  // fits and is booked without its sale.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions WHERE note = 'overpay_refund' AND reverses_transaction_id = " +
                         std::to_string(w.sale_id)),
            1);
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions WHERE note = 'overpay_refund' AND "
                     "reverses_transaction_id IS NULL AND settlement_state = 'none'"),
            1);

  auto const after_first = ledger_fingerprint(c);
  auto replay = sq::commit_session_settlement(c, in, stores);
  ASSERT_TRUE(replay) << replay.error();
  // The replay succeeds but finds no open order left, so its list is empty where the first one had
  // two.
  EXPECT_TRUE(replay->closed_order_ids.empty());
  EXPECT_EQ(ledger_fingerprint(c), after_first);
  EXPECT_FALSE(c.in_transaction());
}

TEST(ProductionSettlementStores, CancelledStopGivesEverythingBackOnce) {
  money_test::TempDb tmp;
  auto g = tmp.conn();
  Connection& c = *g;
  auto const w = stop_world(c);
  // Adds what the session is meant to have used up: a lot of 60 minutes with nothing left, the
  // consumption that emptied it, and a debt of 120. The consumption and the debt both carry the
  // runtime session id, by which the cancellation can find them.
  must(c.execute_batch(
      "INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes, status) VALUES "
      "('t-lot', 'm-1', 'paid', 60, 0, 'consumed');"
      "INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, context_type, context_ref) "
      "VALUES ('tc', 'm-1', 't-lot', 60, 'session_time', 'runtime-30');"
      "INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor, source_entity, source_entity_id) "
      "VALUES ('d', 'm-1', 'debit', 120, 'member_session_usage', 'runtime-30')"));
  auto in = stop_input(w, std::string("cancelled_session"));
  in.reverse_on_cancel = true;
  // Without a sale and refunds in the input, the money moved in this test comes from the
  // cancellation alone.
  in.sale_transaction.reset();
  in.overpay_reversals.clear();
  auto const stores = sq::production_settlement_stores();

  auto first = sq::commit_session_settlement(c, in, stores);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->cancellation);
  // The partial payment from stop_world is the one collection there is to give back.
  EXPECT_EQ(first->cancellation->reversed_collections, 500);
  // The 60 are the minutes put back on the lot and the 120 the debt that is lifted, as set up
  // above.
  EXPECT_EQ(first->cancellation->member_usage_reversal, (sq::MemberUsageReversal{0, 60, 120}));
  // The lot had 0 minutes and was consumed; the 60 returned minutes also make it active again.
  EXPECT_EQ(text_of(c, "SELECT remaining_minutes || status FROM member_time_lots"), "60active");
  // The refund points at the payment it undoes and takes the override note as its own note.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND note = 'cancelled_session' AND "
                     "reverses_transaction_id = " + std::to_string(w.sale_id)),
            1);

  auto const after_first = ledger_fingerprint(c);
  auto replay = sq::commit_session_settlement(c, in, stores);
  ASSERT_TRUE(replay) << replay.error();
  // A repeated cancel still reports a cancellation, but one equal to an empty value: nothing was
  // left to reverse.
  ASSERT_TRUE(replay->cancellation);
  EXPECT_EQ(*replay->cancellation, sq::SettlementCancellation{});
  EXPECT_EQ(ledger_fingerprint(c), after_first);
}

TEST(ProductionSettlementStores, StopChargedToANewTab) {
  money_test::TempDb tmp;
  auto g = tmp.conn();
  Connection& c = *g;
  auto const w = stop_world(c);
  auto in = stop_input(w);
  // The bill goes on a tab here, so no sale is booked at the stop and there is nothing to refund.
  in.sale_transaction.reset();
  in.overpay_reversals.clear();
  // The first field is the tab id; left empty, it asks for a new tab. The blanks around the name
  // are there to show that it is trimmed before it is stored.
  in.tab_charge = sq::TabChargeInput{{}, 4000, "  PC-30 ", "m-1", {}, true};
  auto const stores = sq::production_settlement_stores();
  auto r = sq::commit_session_settlement(c, in, stores);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->tab_id);
  auto const tab = std::to_string(*r->tab_id);
  // The tab opened when the session started, and holds the session's bill.
  EXPECT_EQ(text_of(c, "SELECT name || '/' || opened_at || '/' || member_id FROM guest_tabs WHERE id = " + tab),
            "PC-30/1000/m-1");
  // The archived session has to point at the tab as well, so the bill can be traced back to it.
  EXPECT_EQ(text_of(c, "SELECT tab_id FROM sessions WHERE runtime_session_id = 'runtime-30'"), tab);
  // Although the input still asks to close open orders, a stop charged to a tab moves them there
  // and leaves them open.
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM orders WHERE status = 'open' AND tab_id = " + tab), 2);
  // All ten are still there, since stock is not taken while the orders remain open.
  EXPECT_DOUBLE_EQ(real_of(c, "SELECT in_stock FROM products"), 10);

  auto const after_first = ledger_fingerprint(c);
  // The repeat names the tab that the first stop made. It must return the same id, and the
  // unchanged fingerprint, which counts the tabs, shows that no second one was opened.
  in.tab_charge->tab_id = *r->tab_id;
  auto replay = sq::commit_session_settlement(c, in, stores);
  ASSERT_TRUE(replay) << replay.error();
  EXPECT_EQ(replay->tab_id, r->tab_id);
  EXPECT_EQ(ledger_fingerprint(c), after_first);
}

}  // namespace
