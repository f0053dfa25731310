// The commits of a session start: the sweep of stale orders and the member
// link, the start sold together with an order (exactly once, also when
// replayed from the money-write journal), the parking of stale orders on a
// guest tab, and the clean-up of start orders that were never booked.

#include <string>

#include "store_rows.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/session_collections.hpp"

namespace veradazud_db::settlement::queries {

namespace tq = veradazud_db::transactions::queries;
namespace pw = veradazud_db::transactions::pending_writes;

namespace {

// Turns a store callback that is not set into an error with its name, before the call would fail.
template <class F>
Result<void> require(F const& f, std::string_view name) {
  if (f) return {};
  return {veradazud_types::in_error, std::string(STORE_MISSING_PREFIX) + std::string(name)};
}

}  // namespace

// Runs the steps once, and either all their writes stay or none. Values that the steps put into
// captured variables are not taken back on failure, so the callers test the result before they
// return them.
Result<void> run_in_commit(Connection& c, std::function<Result<void>()> const& steps) {
  // Inside a caller's transaction the steps run in a savepoint of it: they
  // are undone alone when they fail, and commit with the caller's commit.
  if (c.in_transaction()) {
    auto sp = Savepoint::begin(c, "session_commit");
    if (!sp) return {in_error, to_text(sp.error())};
    // A failing step returns before the release, which leaves the savepoint to undo the steps when
    // it goes out of scope.
    VZ_TRY(steps());
    if (auto r = sp->release(); !r) return {in_error, to_text(r.error())};
    return {};
  }
  // DEFERRED takes no lock yet; SQLite takes it at the first read or write, so a busy database can
  // show up in a step or at the COMMIT.
  if (auto b = c.execute_cached("BEGIN DEFERRED"); !b) return {in_error, to_text(b.error())};
  auto r = steps();
  if (r) {
    auto cm = c.execute_cached("COMMIT");
    if (cm) return {};
    // A failed COMMIT becomes the result, so the caller does not take the steps for stored.
    r = Result<void>{in_error, to_text(cm.error())};
  }
  // A failed step, or a COMMIT that did not go through (busy, I/O): undo
  // whatever of the transaction is still open. The ROLLBACK's own failure
  // changes nothing about the error we report.
  if (c.in_transaction()) (void)c.execute("ROLLBACK");
  return r;
}

// Closes the orders left from before the session, books their sum as one row if a template is
// given, and links the member. If the link fails, the orders are open again.
Result<SettlementStartResult> commit_session_start(Connection& c, SettlementStartInput in,
                                                   SettlementStores const& stores) {
  SettlementStartResult out;
  auto r = run_in_commit(c, [&]() -> Result<void> {
    if (in.close_open_orders) {
      VZ_TRY(require(stores.close_open_orders_in_tx, "close_open_orders_in_tx"));
      VZ_TRY_ASSIGN(closed, stores.close_open_orders_in_tx(c, in.mac, std::nullopt, ORPHAN_ORDERS_SWEEP,
                                                           in.orders_cutoff));
      out.closed_order_ids = std::move(closed);
    }
    if (!out.closed_order_ids.empty() && in.orphan_template) {
      auto const& tpl = *in.orphan_template;
      // A payment by online QR cannot be assumed for orders swept up without a customer. The error
      // also undoes the closing of the orders above.
      if (tpl.payment_method == ONLINE_QR_METHOD) return {in_error, std::string(ONLINE_PAY_NOT_COLLECTED)};
      // The sum covers exactly the orders closed in this transaction: lines of 300 and 450 give
      // one row with 750 as base, gross and net amount.
      VZ_TRY_ASSIGN(sum, orders_line_total(c, out.closed_order_ids));
      Transaction row;
      row.transaction_type = "orders";
      row.mac = in.mac;
      row.cashier_id = tpl.cashier_id;
      row.base_amount = sum;
      row.gross_amount = sum;
      row.net_amount = sum;
      row.currency = tpl.currency;
      row.payment_method = tpl.payment_method;
      row.note = std::string(ORPHAN_ORDERS_SWEEP);
      VZ_TRY_ASSIGN(id, tq::insert_transaction_row(c, row, std::nullopt));
      out.orphan_transaction_id = id;
    }
    if (in.member_link) {
      VZ_TRY(require(stores.link_member_session, "link_member_session"));
      VZ_TRY(stores.link_member_session(c, *in.member_link));
    }
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return out;
}

// Closes the order and books two rows, one for the start and one for the order. The result begins
// as StartOrderAlreadyCommitted and is replaced at the end, so the early returns without an error
// report a repeat.
Result<StartOrderCommitOutcome> commit_session_start_with_order(Connection& c, StartOrderCommitInput in,
                                                                SettlementStores const& stores) {
  StartOrderCommitOutcome out = StartOrderAlreadyCommitted{};
  auto r = run_in_commit(c, [&]() -> Result<void> {
    std::optional<std::int64_t> journal_time;
    std::optional<std::string> runtime_session;
    if (in.pending_write_id) {
      // The session name has to be read first, because taking the pending write deletes the
      // journal row that holds it.
      VZ_TRY_ASSIGN(named, pw::journal_start_session(c, *in.pending_write_id));
      runtime_session = std::move(named);
      VZ_TRY_ASSIGN(taken, pw::take_pending_write(c, *in.pending_write_id));
      // The journal row is gone: the attempt that deleted it also wrote the
      // rows, in the same transaction.
      if (!taken) return {};
      // The rows of a replay get the time of the journal entry. If a later step fails, the
      // rollback brings the journal row back and the replay can be tried again.
      journal_time = *taken;
    }
    VZ_TRY_ASSIGN(facts, order_start_facts(c, in.order_id));
    if (!facts) return {in_error, std::string(ORDER_NOT_FOUND)};
    // Without a journal entry a repeated call is recognised by the order: closed and with a live
    // sale row means done. A closed order without such a row falls through to the error below.
    if (facts->status == "closed" && !in.pending_write_id) {
      VZ_DB_TRY_ASSIGN(booked, c.query_int64("SELECT EXISTS (SELECT 1 FROM transactions WHERE order_id = ?1 AND "
                                             "transaction_type = 'orders' AND is_refund = 0 AND deleted = 0)",
                                             in.order_id));
      if (booked.value_or(0) != 0) return {};
    }
    if (facts->status != "open") return {in_error, std::string(ORDER_NOT_OPEN_PREFIX) + facts->status};
    if (facts->tab_id) return {in_error, std::string(ORDER_BELONGS_TO_BILL)};
    VZ_TRY_ASSIGN(total, order_line_total(c, in.order_id));
    // The customer was charged the expected total, so an order changed since then is refused. The
    // error carries both numbers: with 1500 expected and 1800 found it ends in "1500:1800".
    if (total != in.expected_order_total_minor) {
      return {in_error, std::string(ORDER_TOTAL_CHANGED_PREFIX) + std::to_string(in.expected_order_total_minor) +
                            ":" + std::to_string(total)};
    }
    // A start row of type "orders" would look like a second sale of the order, and a refund is no
    // start.
    if (in.start_transaction.transaction_type == "orders" || in.start_transaction.is_refund) {
      return {in_error, std::string(START_SESSION_ROW_INVALID)};
    }
    VZ_TRY(require(stores.close_order_in_tx, "close_order_in_tx"));
    VZ_TRY(stores.close_order_in_tx(c, in.order_id));

    // The order id belongs on the order row alone, so the check for a booked order finds one sale
    // and not the start as well.
    in.start_transaction.order_id.reset();
    auto& order_row = in.order_transaction;
    order_row.transaction_type = "orders";
    order_row.order_id = in.order_id;
    order_row.session_id.reset();
    order_row.is_refund = false;
    // Mac and member come from the stored order, whatever the input says.
    order_row.mac = facts->mac;
    order_row.member_id = facts->member_id;

    StartOrderCommitted done;
    if (journal_time) {
      VZ_TRY_ASSIGN(a, pw::add_transaction_at_returning_id(c, in.start_transaction, *journal_time));
      VZ_TRY_ASSIGN(b, pw::add_transaction_at_returning_id(c, order_row, *journal_time));
      done = {a, b};
    } else {
      VZ_TRY_ASSIGN(a, tq::insert_transaction_row(c, in.start_transaction, std::nullopt));
      VZ_TRY_ASSIGN(b, tq::insert_transaction_row(c, order_row, std::nullopt));
      done = {a, b};
    }
    // The link is made only for a replay whose journal entry names a session; a direct call leaves
    // runtime_session empty.
    if (runtime_session) {
      VZ_TRY(tq::link_session_sale(c, done.start_transaction_id, in.start_transaction, *runtime_session));
    }
    out = done;
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return out;
}

// Moves the stale orders of a station to one new guest tab and returns its id. The orders stay
// open.
Result<std::optional<std::int64_t>> park_stale_open_orders_on_tab(Connection& c, std::string_view mac,
                                                                 std::int64_t cutoff, NewGuestTab const& tab,
                                                                 SettlementStores const& stores) {
  std::optional<std::int64_t> tab_id;
  auto r = run_in_commit(c, [&]() -> Result<void> {
    VZ_TRY_ASSIGN(ids, stale_open_order_ids(c, mac, cutoff));
    // Tested before the tab is made, so no empty tab appears when nothing is stale. The caller
    // sees an empty optional.
    if (ids.empty()) return {};
    VZ_TRY(require(stores.create_tab, "create_tab"));
    VZ_TRY_ASSIGN(id, stores.create_tab(c, tab));
    for (auto const order_id : ids) VZ_DB_TRY(c.exec("UPDATE orders SET tab_id = ?1 WHERE id = ?2", id, order_id));
    tab_id = id;
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return tab_id;
}

// Returns true when this call closed the order and false when it was not open any more, so calling
// again does no harm. An unknown order is an error.
Result<bool> retire_unbooked_start_order(Connection& c, std::int64_t order_id, std::string_view note,
                                         SettlementStores const& stores) {
  bool closed = false;
  auto r = run_in_commit(c, [&]() -> Result<void> {
    VZ_TRY_ASSIGN(status, order_status(c, order_id));
    if (!status) return {in_error, std::string(ORDER_NOT_FOUND)};
    if (*status != "open") return {};
    VZ_TRY(require(stores.close_order_in_tx, "close_order_in_tx"));
    VZ_TRY(stores.close_order_in_tx(c, order_id));
    // COALESCE keeps a note that the order already has; the given one only fills an empty column.
    VZ_DB_TRY(c.exec("UPDATE orders SET note = COALESCE(note, ?2) WHERE id = ?1", order_id, note));
    closed = true;
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return closed;
}

// Refunds and deleted rows do not count as a booking, so an open order whose sale row was deleted
// is unbooked again. A closed or unknown order gives false.
Result<bool> start_order_is_unbooked(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM orders o WHERE o.id = ?1 AND o.status = 'open' "
                                    "AND NOT EXISTS (SELECT 1 FROM transactions t WHERE t.order_id = o.id AND "
                                    "t.transaction_type = 'orders' AND t.is_refund = 0 AND t.deleted = 0))",
                                    order_id));
  return v.value_or(0) != 0;
}

// Marks the ledger rows of a reversed card payment as failed and deleted, then cancels the order
// in the same transaction. Returns how many rows were really voided, which can be fewer than the
// ids given.
Result<std::uint64_t> void_card_start_after_reversal(Connection& c, std::int64_t order_id,
                                                     std::vector<std::int64_t> const& transaction_ids,
                                                     std::string_view error_text, SettlementStores const& stores) {
  std::uint64_t voided = 0;
  auto r = run_in_commit(c, [&]() -> Result<void> {
    for (auto const id : transaction_ids) {
      // The conditions leave out rows already deleted, refunds and rows of other orders. The start
      // row has no order id and the order row has this one, so the pair gives 2; an id that does
      // not fit adds 0 and raises no error.
      VZ_DB_TRY(c.exec("UPDATE transactions SET settlement_state = 'failed', settlement_error = ?2, deleted = 1 "
                       "WHERE id = ?1 AND deleted = 0 AND is_refund = 0 AND (order_id IS NULL OR order_id = ?3)",
                       id, error_text, order_id));
      voided += static_cast<std::uint64_t>(c.changes());
    }
    // The order is cancelled even if no row was voided, for instance with an empty id list. If the
    // cancel fails, the rows above become live again.
    VZ_TRY(require(stores.cancel_settled_order_in_tx, "cancel_settled_order_in_tx"));
    VZ_TRY(stores.cancel_settled_order_in_tx(c, order_id));
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return voided;
}

}  // namespace veradazud_db::settlement::queries
