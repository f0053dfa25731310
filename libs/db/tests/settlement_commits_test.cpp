// The start and stop commits of station sessions against a database file.

#include <gtest/gtest.h>

#include "settlement_test_support.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace {

using namespace vz_test;
namespace pw = veradazud_db::transactions::pending_writes;
namespace sp = veradazud_db::session_pricing::queries;

constexpr char MAC[] = "AA:BB:CC:00:00:01";

std::int64_t count(Connection& c, std::string const& sql) { return int_of(c, sql); }

// ---- commit_session_start -----------------------------------------------------

struct SweepCase {
  char const* name;
  bool with_orders;
  std::optional<std::string> template_method;  // none: no template
  // None means the commit must succeed; otherwise the returned text has to be exactly this.
  std::optional<std::string> error;
  std::size_t closed;
  std::int64_t booked_minor;  // -1: no 'orders' row
};

// Runs one start commit per table row. The rows vary whether there are stale orders, whether a
// template for the ledger row is given, and its payment method.
TEST(SettlementStartCommit, SweepsAndBooksStaleOrders) {
  SweepCase const cases[] = {
      {"nothing to sweep", false, "cash", {}, 0, -1},
      {"swept without template", true, {}, {}, 2, -1},
      {"swept and booked", true, "cash", {}, 2, 1500},
      {"online pay refused", true, "online_qr", "onlinePayNotCollected", 0, -1},
      {"online pay with nothing to sweep", false, "online_qr", {}, 0, -1},
  };
  // Database and call log are made anew for each case, so the counts below are absolute and need
  // no "before" value.
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    SettlementDb db;
    StoreCalls calls;
    if (k.with_orders) {
      // The two stale orders add up to 500 + 250 + 750 = 1500, the amount booked in the case that
      // has a cash template.
      add_order(db.c(), MAC, 100, {500, 250});
      add_order(db.c(), MAC, 200, {750});
    }
    add_order(db.c(), MAC, 900, {40});                 // after the cut-off
    auto const tab = db.c().exec("INSERT INTO guest_tabs (name) VALUES ('t')");
    ASSERT_TRUE(tab);
    // Old enough for the sweep, but left out because it is on a tab. The tab's id is the last
    // inserted row id, so no other insert may come between the two calls.
    add_order(db.c(), MAC, 100, {60}, db.c().last_insert_rowid());  // on a tab
    sq::SettlementStartInput in;
    in.mac = MAC;
    in.orders_cutoff = 500;
    in.close_open_orders = true;
    // Without a template the stale orders are still closed, but no ledger row is written for them.
    if (k.template_method) in.orphan_template = sq::OrphanTransactionTemplate{*k.template_method, "EUR", "cashier-1"};
    // Set in each case, so linking the member is shown not to depend on whether anything was
    // swept.
    in.member_link = sq::MemberLinkOpen{"m-1", "sess-1", MAC, "client", 100};
    auto r = sq::commit_session_start(db.c(), in, fake_stores(calls));
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *k.error);
      // Two stale orders, the late one and the one on the tab make 4: the refusal closed none of
      // them. The online_qr method is refused only when there is something to sweep, as the last
      // case shows.
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM orders WHERE status = 'open'"), 4);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->closed_order_ids.size(), k.closed);
    // Exactly one link call, with the member and session of the input.
    EXPECT_EQ(calls.log, std::vector<std::string>{"link:m-1:sess-1"});
    if (k.booked_minor < 0) {
      EXPECT_FALSE(r->orphan_transaction_id);
      EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions"), 0);
    } else {
      ASSERT_TRUE(r->orphan_transaction_id);
      // The sweep's row is found by its note and type, and it carries no session id because the
      // orders belong to no session that could be charged.
      EXPECT_EQ(count(db.c(), "SELECT gross_amount FROM transactions WHERE note = 'orphan_orders_sweep' "
                              "AND transaction_type = 'orders' AND session_id IS NULL"),
                k.booked_minor);
    }
  }
}

TEST(SettlementStartCommit, MissingStoreWritesNothing) {
  SettlementDb db;
  add_order(db.c(), MAC, 100, {500});
  StoreCalls calls;
  auto stores = fake_stores(calls);
  // The input asks for a member link, so this store is needed. The stale order and the cash
  // template are there so that a partial commit would show up as a closed order or a booked row.
  stores.link_member_session = nullptr;
  sq::SettlementStartInput in;
  in.mac = MAC;
  in.close_open_orders = true;
  in.orphan_template = sq::OrphanTransactionTemplate{"cash", "EUR", {}};
  in.member_link = sq::MemberLinkOpen{"m-1", "sess-1", MAC, "client", {}};
  auto r = sq::commit_session_start(db.c(), in, stores);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "settlementStoreMissing:link_member_session");
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM orders WHERE status = 'open'"), 1);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions"), 0);
  // The failure must not leave a transaction open, or the next commit on this connection would
  // start inside it.
  EXPECT_FALSE(db.c().in_transaction());
}

// ---- commit_session_start_with_order ----------------------------------------------

sq::StartOrderCommitInput start_with_order(std::int64_t order_id, std::int64_t expected) {
  // Builds the input for a start that also books an order. The order row's amount and the expected
  // total come from the same argument, so a mismatch can arise only against the lines stored for
  // the order. No order id is put on the ledger row here; the commit has to fill it in.
  sq::StartOrderCommitInput in;
  in.start_transaction = ledger_row("sessions", 3000);
  in.start_transaction.mac = MAC;
  in.order_transaction = ledger_row("orders", expected);
  in.order_id = order_id;
  in.expected_order_total_minor = expected;
  return in;
}

TEST(SettlementStartWithOrder, JournalRowMakesItExactlyOnce) {
  SettlementDb db;
  StoreCalls calls;
  // The lines add up to 1000, which has to equal the expected total given on the next line.
  auto const order = add_order(db.c(), MAC, 100, {400, 600});
  auto in = start_with_order(order, 1000);
  // The journal row has to exist before the commit that names it. It holds the session's ledger
  // row, and the commit removes it.
  ASSERT_TRUE(pw::prepare_pending_write(db.c(), "w-1", "pc_start_bundle|x", in.start_transaction, 2, "boot"));
  in.pending_write_id = "w-1";
  auto first = sq::commit_session_start_with_order(db.c(), in, fake_stores(calls));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<sq::StartOrderCommitted>(*first));
  // The very same input again, after the first call has used up the journal row. The answer is a
  // success that says the work was already done, so a caller who missed the first reply can repeat
  // the call.
  auto second = sq::commit_session_start_with_order(db.c(), in, fake_stores(calls));
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<sq::StartOrderAlreadyCommitted>(*second));
  // One row for the session and one for the order; the second call added none.
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions"), 2);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  // Reads the order id itself and not a number of rows, as the helper returns whatever integer the
  // query gives. The order row points at the order, and the session row checked next does not.
  EXPECT_EQ(count(db.c(), "SELECT order_id FROM transactions WHERE transaction_type = 'orders'"), order);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND order_id IS NULL"),
            1);
}

TEST(SettlementStartWithOrder, RefusesWhatItCannotBook) {
  struct Case {
    char const* name;
    // Brings a new database into the state of the case and returns the id to commit. It runs once,
    // before the ledger rows are counted.
    std::function<std::int64_t(Connection&)> setup;  // returns the order id
    std::int64_t expected;
    std::string start_type;
    std::optional<std::string> error;  // none: AlreadyCommitted
  };
  std::vector<Case> const cases = {
      {"missing order", [](Connection&) { return std::int64_t{4242}; }, 0, "sessions", "orderNotFound"},
      {"closed and unbooked",
       [](Connection& c) {
         // Closes the order with plain SQL, past the commit, so there is no ledger row for it.
         // Such an order must not pass for an earlier success.
         auto id = add_order(c, MAC, 1, {10});
         (void)c.exec("UPDATE orders SET status = 'closed' WHERE id = ?1", id);
         return id;
       },
       10, "sessions", "orderNotOpen:closed"},
      {"closed and booked",
       [](Connection& c) {
         auto id = add_order(c, MAC, 1, {10});
         (void)c.exec("UPDATE orders SET status = 'closed' WHERE id = ?1", id);
         // The same closed order, now with a ledger row that carries its id. That row is what
         // turns the refusal of the case above into "already committed".
         auto row = ledger_row("orders", 10);
         row.order_id = id;
         (void)veradazud_db::transactions::queries::insert_transaction_row(c, row, std::nullopt);
         return id;
       },
       10, "sessions", std::nullopt},
      {"on a tab",
       [](Connection& c) {
         (void)c.exec("INSERT INTO guest_tabs (name) VALUES ('t')");
         // The id of the tab inserted just before, so the order belongs to a bill and cannot be
         // settled with the start.
         return add_order(c, MAC, 1, {10}, c.last_insert_rowid());
       },
       10, "sessions", "orderBelongsToBill"},
      {"total changed", [](Connection& c) { return add_order(c, MAC, 1, {1001}); }, 1000, "sessions",
       "orderTotalChanged:1000:1001"},
      {"start row of type orders", [](Connection& c) { return add_order(c, MAC, 1, {10}); }, 10, "orders",
       "startSessionRowInvalid"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    SettlementDb db;
    StoreCalls calls;
    auto const id = k.setup(db.c());
    // Counted after the setup, since the closed and booked case has already written one row by
    // then.
    auto const before = count(db.c(), "SELECT COUNT(*) FROM transactions");
    // When the totals differ, the error names the expected one first and then the stored one: 1000
    // expected against a line of 1001 gives "orderTotalChanged:1000:1001".
    auto in = start_with_order(id, k.expected);
    // Overrides the type that the helper set; just the last case passes something other than
    // sessions.
    in.start_transaction.transaction_type = k.start_type;
    auto r = sq::commit_session_start_with_order(db.c(), in, fake_stores(calls));
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *k.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(std::holds_alternative<sq::StartOrderAlreadyCommitted>(*r));
    }
    // Holds for the refusals and for the already committed case alike: none of them may add a
    // ledger row.
    EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM transactions"), before);
  }
}

// ---- parking, retiring and voiding start orders ---------------------------------------

TEST(SettlementStartOrders, ParksOnlyStaleOrdersWithoutTab) {
  SettlementDb db;
  StoreCalls calls;
  // With no stale order the call succeeds with an empty optional and makes no tab, so starting on
  // a clean station leaves no empty bills behind.
  auto none = sq::park_stale_open_orders_on_tab(db.c(), MAC, 500, {{}, "PC-1", {}, {}, {}}, fake_stores(calls));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM guest_tabs"), 0);

  // With the cut-off at 500, the order from 100 is moved to the tab and the one from 900 stays
  // where it is.
  auto const stale = add_order(db.c(), MAC, 100, {10});
  auto const fresh = add_order(db.c(), MAC, 900, {10});
  auto tab = sq::park_stale_open_orders_on_tab(db.c(), MAC, 500, {{}, "PC-1", {}, {}, {}}, fake_stores(calls));
  ASSERT_TRUE(tab) << tab.error();
  ASSERT_TRUE(*tab);
  // The inner star is the optional tab id, which has to be the one stored on the moved order.
  EXPECT_EQ(count(db.c(), "SELECT tab_id FROM orders WHERE id = " + std::to_string(stale)), **tab);
  EXPECT_EQ(count(db.c(), "SELECT COUNT(*) FROM orders WHERE tab_id IS NULL AND id = " + std::to_string(fresh)), 1);
}

TEST(SettlementStartOrders, RetiresUnbookedAndVoidsReversedCardStart) {
  SettlementDb db;
  StoreCalls calls;
  auto const order = add_order(db.c(), MAC, 1, {10});
  // A note that is already there must survive: the reason passed when retiring does not overwrite
  // it.
  ASSERT_TRUE(db.c().exec("UPDATE orders SET note = 'kept' WHERE id = ?1", order));
  EXPECT_TRUE(*sq::start_order_is_unbooked(db.c(), order));
  EXPECT_TRUE(*sq::retire_unbooked_start_order(db.c(), order, "start_not_booked", fake_stores(calls)));
  EXPECT_EQ(text_of(db.c(), "SELECT note FROM orders WHERE id = " + std::to_string(order)), "kept");
  // A repeat answers false and is no error, while an id that does not exist gives orderNotFound.
  // Callers can therefore retry without treating the second answer as a failure.
  EXPECT_FALSE(*sq::retire_unbooked_start_order(db.c(), order, "again", fake_stores(calls)));
  EXPECT_FALSE(*sq::start_order_is_unbooked(db.c(), order));
  auto missing = sq::retire_unbooked_start_order(db.c(), 999, "x", fake_stores(calls));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "orderNotFound");

  // Three rows that differ in what matters for voiding: one for this order, one for another order
  // and one refund.
  auto own = ledger_row("sessions", 100);
  own.order_id = order;
  auto other = ledger_row("sessions", 100);
  other.order_id = order + 1000;
  auto refund = ledger_row("sessions", 100);
  refund.is_refund = true;
  namespace tq = veradazud_db::transactions::queries;
  auto const a = *tq::insert_transaction_row(db.c(), own, std::nullopt);
  auto const b = *tq::insert_transaction_row(db.c(), other, std::nullopt);
  auto const r = *tq::insert_transaction_row(db.c(), refund, std::nullopt);
  // The list holds all three rows and names the first one twice, yet the result is 1: the repeated
  // id is not counted again, and two of the rows are left alone.
  auto n = sq::void_card_start_after_reversal(db.c(), order, {a, b, r, a}, "card reversed", fake_stores(calls));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  // The voided row stays in the table, marked as deleted, and keeps the reason as its settlement
  // error.
  EXPECT_EQ(text_of(db.c(), "SELECT settlement_error FROM transactions WHERE deleted = 1"), "card reversed");
  EXPECT_EQ(text_of(db.c(), "SELECT status FROM orders WHERE id = " + std::to_string(order)), "cancelled");
}

}  // namespace
