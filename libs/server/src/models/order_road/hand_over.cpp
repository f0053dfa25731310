// Orders settled at their hand-over, without the till: a member's order is
// paid from the wallet (the shortfall booked as the member's debt) or a
// walk-in station's order from the prepaid session's time, or the order is
// only stamped as handed over. Cancelling an order paid from prepaid time
// gives the seconds back.
//
// Time taken from or given back to a station cannot be undone by a rollback,
// so the order's money row is written to the money-write journal before the
// station is told and armed once it has answered; the commit that closes (or
// voids) the order books the journaled row and ends the entry together. A
// retry after a failed commit books the armed entry and tells the station
// nothing again; start-up recovery books it after a crash; an entry whose
// outcome is unknown waits for an operator and blocks the retry.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/order_road/hand_over.hpp"

#include <algorithm>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/lookups.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/order_road/common.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/order_locks.hpp"
#include "veradazud_server/models/server/sessions/prepaid_orders.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/orders.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::order_road {

namespace {

namespace asio = boost::asio;
namespace oq = veradazud_db::orders::queries;
namespace mq = veradazud_db::members::queries;
namespace ms = veradazud_db::members::membership_service;
namespace tq = veradazud_db::transactions::queries;
namespace pw = veradazud_db::transactions::pending_writes;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
namespace cs = veradazud_types::types::client_server;
namespace text = veradazud_types::text;
namespace gen = veradazud_types::types::general;
using veradazud_types::in_error;
using state::AppState;
using R = Result<gen::Order>;
using Change = srv::PrepaidTimeChange::Outcome;

// The journal scopes of an order's prepaid-time sale and of its give-back.
constexpr char DEDUCT_SCOPE[] = "order_prepaid_time|";
// Sale and give-back have scopes of their own, so cancelling an order never picks up a leftover
// entry of its sale. Order 42 uses "order_prepaid_time|42|" and "order_prepaid_restore|42|"; a
// changed spelling would no longer find entries already stored.
constexpr char RESTORE_SCOPE[] = "order_prepaid_restore|";

R fail(std::string_view code) { return {in_error, std::string(code)}; }
R fail_db(veradazud_db::DbError const& e) { return {in_error, veradazud_db::to_text(e)}; }

// A text of blanks counts as absent, so an order with a blank member id is treated as a walk-in
// order.
bool present(std::optional<std::string> const& v) { return v && !text::trim(*v).empty(); }

// Holds the settings lock for this one read. Callers fetch the value once and use it both for
// reading old journal entries and for writing new ones, so the amounts share one scale.
std::uint8_t live_digits() {
  auto const& live = veradazud_types::types::settings::global_settings();
  return live->lock()->pricing.fraction_digits;
}

// Order 42 becomes "order:42". Wallet consumptions are stored and looked up under this text, so
// changing it would make a retry miss what the wallet has already paid.
std::string order_ref(std::int64_t id) { return "order:" + std::to_string(id); }

// The ledger row of a settlement, priced as every other order row.
gen::Transaction settlement_row(sp::PricingSettingsView const& settings, gen::Order const& order, std::int64_t id,
                                std::string const& method, std::optional<std::string> member,
                                std::string const& note, std::optional<std::string> const& cashier_id) {
  gen::TransactionDraft draft;
  draft.transaction_type = ORDERS_TRANSACTION_TYPE;
  draft.payment_method = method;
  draft.currency = settings.pricing.currency_symbol;
  draft.charged_amount = order.total_amount;
  draft.order_id = id;
  draft.member_id = std::move(member);
  draft.mac = order.mac;
  draft.note = note;
  // Priced from the order's full total, with the settings the caller read; the draft builder
  // treats that total as including VAT.
  auto const ctx = sp::build_compute_context_ad_hoc(settings, order.total_amount, method, cashier_id);
  return tq::build_vat_included_transaction_from_draft(draft, ctx);
}

// Tells a retry that the sale is already in the ledger. Rows of every payment method count, but
// refunds and deleted rows do not.
Result<bool> has_sale_row(veradazud_db::Connection& c, std::int64_t id) {
  auto v = c.query_int64(
      "SELECT 1 FROM transactions WHERE order_id = ?1 AND transaction_type = 'orders' AND is_refund = 0 AND "
      "deleted = 0 LIMIT 1",
      id);
  if (!v) return {in_error, veradazud_db::to_text(v.error())};
  return v->has_value();
}

// Looks only for a refund paid as prepaid time, which is the one row a cancelled prepaid order may
// have once.
Result<bool> has_prepaid_refund_row(veradazud_db::Connection& c, std::int64_t id) {
  auto v = c.query_int64(
      "SELECT 1 FROM transactions WHERE order_id = ?1 AND transaction_type = 'orders' AND payment_method = "
      "'prepaid_time' AND is_refund = 1 AND deleted = 0 LIMIT 1",
      id);
  if (!v) return {in_error, veradazud_db::to_text(v.error())};
  return v->has_value();
}

// The journal entry of an order's time change, when one is left.
struct JournalEntry {
  std::string id;
  std::string status;
  gen::Transaction row;
};

// Finds the oldest entry under the exact scope, or an empty optional when none is left. A row that
// cannot be brought to the wanted number of digits is an error and not an empty result; otherwise
// the caller would go on and change the station's time again.
Result<std::optional<JournalEntry>> journal_entry(veradazud_db::Connection& c, std::string const& scope,
                                                  std::uint8_t digits) {
  auto st = c.prepare(
      "SELECT id, scope_key, transaction_json, fraction_digits, status, boot_id FROM pending_monetary_writes "
      "WHERE scope_key = ?1 ORDER BY created_at, id LIMIT 1");
  if (!st) return {in_error, veradazud_db::to_text(st.error())};
  st->bind(1, scope);
  auto has = st->step();
  if (!has) return {in_error, veradazud_db::to_text(has.error())};
  if (!*has) return std::optional<JournalEntry>{};
  // The columns are copied out before the reset, which ends the row they are read from.
  pw::JournalTuple t{st->text(0), st->text(1), st->text(2), st->int64(3), st->text(4), st->text(5)};
  st->reset();
  auto row = pw::transaction_at_scale(t, digits);
  if (!row) return {in_error, row.error()};
  return std::optional<JournalEntry>{JournalEntry{t.id, t.status, std::move(*row)}};
}

// Books the row: through its journal entry when there is one (nothing when
// the entry was settled meanwhile), else plainly.
Result<void> book_row(veradazud_db::Connection& c, gen::Transaction const& row,
                      std::optional<std::string> const& write_id) {
  if (write_id) {
    auto r = pw::insert_transaction_resolving(c, row, write_id);
    if (!r) return {in_error, r.error()};
    return {};
  }
  auto r = tq::add_transaction(c, row);
  if (!r) return {in_error, r.error()};
  return {};
}

// The cashier's activity line, through the gate.
asio::awaitable<void> log_activity(ActivityLine const& line, std::optional<std::string> cashier,
                                   std::optional<std::string> member, std::string action, std::string message) {
  // The callback is only referenced and has to outlive the wait. A missing cashier is logged as an
  // empty name.
  auto log = line(cashier.value_or(""), std::move(member), std::nullopt, std::move(action), std::move(message));
  co_await std::move(log);
}

// ---- the four steps of a settlement ------------------------------------------------

// Under the settle lock: the order again. None: nothing to charge (an open
// order of no value).
Result<std::optional<gen::Order>> order_to_settle_under_lock(AppState const& state, std::int64_t id) {
  // The connection goes back when this function returns, so no caller holds it while waiting for a
  // station.
  auto conn = state.db->get_conn();
  auto read = oq::get_order(*conn, id);
  if (!read) return {in_error, read.error()};
  if (!*read) return {in_error, std::string(oq::ORDER_NOT_FOUND)};
  // Only an open order takes this way out. One that was closed in the meantime is returned and
  // goes through the settlement again, where the checks for existing rows prevent a second
  // booking.
  if ((*read)->status == "open" && (*read)->total_amount <= 0) return std::optional<gen::Order>{};
  return std::optional<gen::Order>{std::move(**read)};
}

asio::awaitable<R> deliver_without_charge(std::shared_ptr<AppState> state, std::int64_t id) {
  // The lambda limits how long the connection is held: it is given up before the station is
  // pushed.
  R delivered = [&] {
    auto conn = state->db->get_conn();
    return oq::mark_order_delivered(*conn, id);
  }();
  if (!delivered) co_return delivered;
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, delivered->mac);
  co_return delivered;
}

// The wallet pays what it holds; the rest becomes the member's debt (a
// counter order on account only when the member may run a debt). The
// consumption, the debt, the stamp, the close and the one ledger row are one
// database transaction.
R wallet_settlement_in_tx(veradazud_db::Connection& c, gen::Order const& order, std::int64_t id,
                          std::string const& member, std::optional<std::string> const& cashier_id,
                          gen::Transaction const& row) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return fail_db(tx.error());
  auto const ref = order_ref(id);
  std::int64_t const amount = order.total_amount;
  // Asks whether the wallet has already paid towards this order. A row is looked for rather than a
  // sum, because a sum of 0 would not tell a missing consumption from one of nothing.
  auto consumed = c.query_int64(
      "SELECT 1 FROM member_wallet_consumptions WHERE member_id = ?1 AND context_ref = ?2 AND context_type = "
      "'wallet_spend' LIMIT 1",
      member, ref);
  if (!consumed) return fail_db(consumed.error());
  std::int64_t shortfall = 0;
  if (consumed->has_value()) {
    auto sum = c.query_int64(
        "SELECT COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions WHERE member_id = ?1 AND "
        "context_ref = ?2 AND context_type = 'wallet_spend'",
        member, ref);
    if (!sum) return fail_db(sum.error());
    // On a repeat the shortfall follows from what was consumed before: with a total of 1000 and
    // 600 consumed it is 400. It never drops below 0, even when more than the total was consumed.
    shortfall = std::max<std::int64_t>(amount - sum->value_or(0), 0);
  } else {
    ms::WalletSpendRequest spend;
    spend.member_id = member;
    spend.requested_minor = amount;
    spend.cross_category_spend = true;
    spend.context_ref = ref;
    spend.cashier_id = cashier_id;
    spend.note = ref + " paid from member wallet";
    auto spent = ms::consume_wallet_spend_in_tx(c, spend);
    if (!spent) return {in_error, spent.error()};
    // On the first attempt the wallet reports the part it could not cover. An order of 1000
    // against 250 in the wallet leaves 750 to book as debt.
    shortfall = std::max<std::int64_t>(spent->remaining_uncovered_minor, 0);
  }
  auto on_account = oq::is_order_on_account(c, id);
  if (!on_account) return {in_error, on_account.error()};
  // Refusing here, after the spend, still costs the member nothing, because the transaction has
  // not been committed. The permission matters only for on-account orders; other member orders
  // book their shortfall without asking for it.
  if (shortfall != 0 && *on_account) {
    auto debt = mq::member_allows_debt(c, member);
    if (!debt) return {in_error, debt.error()};
    if (!*debt) return fail(INSUFFICIENT_WALLET_BALANCE);
  }
  std::optional<std::string_view> cashier;
  if (cashier_id) cashier = *cashier_id;
  auto const debt_note = ref + " member debt (wallet short)";
  auto debt = ms::record_order_debt_if_absent_on_tx(c, member, id, shortfall, cashier, debt_note);
  if (!debt) return {in_error, debt.error()};
  // COALESCE keeps an earlier hand-over time, so repeating the settlement does not move it.
  auto stamped = c.exec("UPDATE orders SET delivered_at = COALESCE(delivered_at, strftime('%s','now')) WHERE id = ?1",
                        id);
  if (!stamped) return fail_db(stamped.error());
  auto closed = oq::close_order_in_tx(c, id);
  if (!closed) return closed;
  auto sold = has_sale_row(c, id);
  if (!sold) return {in_error, sold.error()};
  // A retry that finds the sale row adds no second one. The row carries the whole total, not just
  // the part the wallet paid.
  if (!*sold) {
    auto added = tq::add_transaction(c, row);
    if (!added) return {in_error, added.error()};
  }
  auto committed = tx->commit();
  if (!committed) return fail_db(committed.error());
  return closed;
}

// Waits for the order's settle lock, reads the order again and then settles in one transaction.
// The caller's earlier checks were made without the lock, so only the order read here counts for
// the amount.
asio::awaitable<R> charge_member_order_to_wallet(std::shared_ptr<AppState> state, std::int64_t id, std::string member,
                                                 std::optional<std::string> cashier_id, ActivityLine const& line) {
  auto const settings = live_pricing();
  auto lock = srv::acquire_order_settle_lock(id);
  // Kept in an optional so that the lock can be released before the coroutine ends.
  std::optional<srv::OrderLockGuard> guard(co_await std::move(lock));
  auto again = order_to_settle_under_lock(*state, id);
  if (!again) co_return R{in_error, again.error()};
  if (!*again) {
    // Nothing is charged on this path, so the lock is let go before the order is stamped and the
    // station is told.
    guard.reset();
    auto deliver = deliver_without_charge(state, id);
    co_return co_await std::move(deliver);
  }
  auto const& order = **again;
  auto const row = settlement_row(settings, order, id, ON_ACCOUNT, member, order_ref(id) + " member wallet", cashier_id);
  // The connection is held for the transaction only and is back before the log and the push.
  R closed = [&] {
    auto conn = state->db->get_conn();
    return wallet_settlement_in_tx(*conn, order, id, member, cashier_id, row);
  }();
  // Released on success and failure alike before the slower follow-up work, which needs no
  // protection against another settlement.
  guard.reset();
  if (!closed) co_return closed;
  std::fprintf(stderr, "[mark_delivered] member wallet sale member=%s order=%lld amount=%lld\n", member.c_str(),
               static_cast<long long>(id), static_cast<long long>(order.total_amount));
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, order.mac);
  auto log = log_activity(line, cashier_id, member, "orderPaidFromWallet", "orderPaidFromWalletByCashier");
  co_await std::move(log);
  // The member snapshot push waits for the member snapshot sync loop.
  co_return closed;
}

// Server, MAC and data are taken by value because this runs detached and may outlast the
// settlement. The answer is dropped: the time is already taken, and this command only informs the
// station.
asio::awaitable<void> notify_prepaid_deduction(srv::ServerHandle server, std::string mac, cs::PrepaidOrderDeductedData d) {
  auto send = srv::send_command(server, mac, srv::Command{cs::command::PrepaidOrderDeducted{std::move(d)}});
  (void)co_await std::move(send);
}

// The stamp, the close and the one ledger row of a prepaid-time sale, in one
// transaction; the row goes in through its journal entry when it has one.
R prepaid_settlement_in_tx(veradazud_db::Connection& c, std::int64_t id, gen::Transaction const& row,
                           std::optional<std::string> const& write_id) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return fail_db(tx.error());
  auto stamped = c.exec("UPDATE orders SET delivered_at = COALESCE(delivered_at, strftime('%s','now')) WHERE id = ?1",
                        id);
  if (!stamped) return fail_db(stamped.error());
  auto closed = oq::close_order_in_tx(c, id);
  if (!closed) return closed;
  // With a sale row present the journal entry is just removed, since booking it as well would
  // count the sale twice. Without one, the row and the end of its entry are committed together
  // with the close.
  auto sold = has_sale_row(c, id);
  if (!sold) return {in_error, sold.error()};
  if (!*sold) {
    auto booked = book_row(c, row, write_id);
    if (!booked) return {in_error, booked.error()};
  } else if (write_id) {
    auto forgotten = pw::forget_pending_write(c, *write_id);
    if (!forgotten) return {in_error, forgotten.error()};
  }
  auto committed = tx->commit();
  if (!committed) return fail_db(committed.error());
  return closed;
}

// Takes the order's value out of the station's running prepaid session. Remaining seconds and hour
// price come from the caller's snapshot, taken before the lock; the order, its sale row and its
// journal entry are read again under it. The lock is held across the station's answer, so two
// attempts cannot both take time for one order.
asio::awaitable<R> charge_prepaid_order_to_time(std::shared_ptr<AppState> state, std::int64_t id,
                                                std::optional<std::string> cashier_id, std::int64_t remaining,
                                                std::int64_t hour_price, ActivityLine const& line) {
  auto const settings = live_pricing();
  auto const digits = live_digits();
  auto lock = srv::acquire_order_settle_lock(id);
  std::optional<srv::OrderLockGuard> guard(co_await std::move(lock));
  auto again = order_to_settle_under_lock(*state, id);
  if (!again) co_return R{in_error, again.error()};
  if (!*again) {
    guard.reset();
    auto deliver = deliver_without_charge(state, id);
    co_return co_await std::move(deliver);
  }
  auto const order = std::move(**again);
  auto const mac = order.mac.value_or("");
  auto row = settlement_row(settings, order, id, PREPAID_TIME, std::nullopt,
                            order_ref(id) + " paid from prepaid session time", cashier_id);
  std::string const scope = DEDUCT_SCOPE + std::to_string(id) + "|";

  // When a sale row already exists, both branches below are skipped: the station is not asked
  // again and the transaction merely stamps and closes the order.
  bool charged = false;
  std::optional<JournalEntry> left;
  {
    auto conn = state->db->get_conn();
    auto sold = has_sale_row(*conn, id);
    if (!sold) co_return R{in_error, sold.error()};
    charged = *sold;
    auto entry = journal_entry(*conn, scope, digits);
    if (!entry) co_return R{in_error, entry.error()};
    left = std::move(*entry);
  }

  std::optional<std::string> write_id;
  if (!charged && left) {
    // An earlier attempt's entry. Armed: the station gave the time and only
    // the booking failed, so this attempt books that row and takes nothing
    // again. Otherwise the station may or may not have taken it: an operator
    // decides first.
    if (left->status != pw::STATUS_ARMED) {
      std::fprintf(stderr, "[mark_delivered] order=%lld waits for an operator: its prepaid time write is %s\n",
                   static_cast<long long>(id), left->status.c_str());
      co_return fail(PREPAID_TIME_DEDUCT_FAILED);
    }
    // The station gave time for the journaled amount, so a total edited since then cannot be
    // booked silently. Going from 500 to 700 returns "orderTotalChanged:500:700", and the entry
    // stays.
    if (left->row.gross_amount != row.gross_amount)
      co_return R{in_error, "orderTotalChanged:" + std::to_string(left->row.gross_amount) + ":" +
                                std::to_string(row.gross_amount)};
    // The journaled row replaces the freshly built one, so the ledger gets the amounts the station
    // was charged for and not ones from newer settings.
    row = left->row;
    write_id = left->id;
  } else if (!charged) {
    // Checked before anything is journaled, so an order the remaining time cannot cover leaves no
    // entry behind.
    if (order.total_amount > srv::prepaid_order_cap(remaining, hour_price)) co_return fail(INSUFFICIENT_PREPAID_BALANCE);
    // The stamp is read first and sent along with the deduction. Without an active session there
    // is none, and the attempt ends before the journal is touched.
    auto stamp_task = srv::active_session_stamp(state->server, mac);
    auto const stamp = co_await std::move(stamp_task);
    if (!stamp) co_return fail(PREPAID_TIME_DEDUCT_FAILED);
    // Durable before the station is told.
    auto prepared = money::PreparedMonetaryWrite::prepare(state->db, scope, row, digits);
    if (!prepared) co_return R{in_error, prepared.error()};
    auto deduct = srv::deduct_prepaid_time(state->server, mac, *stamp, order.total_amount, hour_price);
    auto const change = co_await std::move(deduct);
    // The station may have taken the time although no clear answer came. Keeping the entry blocks
    // the next attempt; dropping it would let a retry take the same time twice.
    if (change.outcome == Change::Unknown) {
      std::fprintf(stderr, "[mark_delivered] prepaid time deduction of order=%lld unknown: %s\n",
                   static_cast<long long>(id), change.why.c_str());
      (void)std::move(*prepared).keep_for_operator();
      co_return fail(PREPAID_TIME_DEDUCT_FAILED);
    }
    if (change.outcome == Change::NotDone) {
      std::fprintf(stderr, "[mark_delivered] prepaid time not taken for order=%lld: %s\n", static_cast<long long>(id),
                   change.why.c_str());
      co_return fail(PREPAID_TIME_DEDUCT_FAILED);  // the guard discards the entry
    }
    // Arms the entry. From here on a failed commit can be repeated without the station, and the id
    // lets the transaction settle exactly this entry.
    write_id = std::move(*prepared).effect_applied(scope, row, digits);
    cs::PrepaidOrderDeductedData notice;
    notice.amount_minor = order.total_amount;
    notice.seconds = change.seconds;
    notice.currency = settings.pricing.currency_symbol;
    auto const ex = co_await asio::this_coro::executor;
    // Sent detached so that the settle lock does not wait for the station to take the notice.
    asio::co_spawn(ex, notify_prepaid_deduction(state->server, mac, std::move(notice)), asio::detached);
  }

  // If this fails, the armed entry stays in the journal and the next attempt enters the branch for
  // leftover entries above.
  R closed = [&] {
    auto conn = state->db->get_conn();
    return prepaid_settlement_in_tx(*conn, id, row, write_id);
  }();
  guard.reset();
  if (!closed) co_return closed;
  std::fprintf(stderr, "[mark_delivered] prepaid time sale mac=%s order=%lld amount=%lld\n", mac.c_str(),
               static_cast<long long>(id), static_cast<long long>(order.total_amount));
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, order.mac);
  auto log = log_activity(line, cashier_id, std::nullopt, "orderPaidFromPrepaid", "orderPaidFromPrepaidByCashier");
  co_await std::move(log);
  co_return closed;
}

// The refund row (once) and the order voided with its stock back.
R prepaid_cancel_in_tx(veradazud_db::Connection& c, std::int64_t id, gen::Transaction const& row,
                       std::optional<std::string> const& write_id) {
  // Refund and cancellation share one transaction: if cancelling the order fails, the refund row
  // is not committed and the journal entry is still there for a retry.
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return fail_db(tx.error());
  auto refunded = has_prepaid_refund_row(c, id);
  if (!refunded) return {in_error, refunded.error()};
  // A refund row already in the ledger is not booked again; a journal entry passed in is then only
  // removed.
  if (!*refunded) {
    auto booked = book_row(c, row, write_id);
    if (!booked) return {in_error, booked.error()};
  } else if (write_id) {
    auto forgotten = pw::forget_pending_write(c, *write_id);
    if (!forgotten) return {in_error, forgotten.error()};
  }
  auto cancelled = oq::cancel_settled_order_in_tx(c, id);
  if (!cancelled) return cancelled;
  auto committed = tx->commit();
  if (!committed) return fail_db(committed.error());
  return cancelled;
}

}  // namespace

// Chooses how a handed-over order is settled. A member's order goes to the wallet when the setting
// is on or the order is on account, a walk-in order with a station goes to its prepaid time, and
// whatever remains is only stamped. This first read is made without the settle lock and serves the
// choice alone; the two charging functions read the order again.
asio::awaitable<R> confirm_and_settle_order(std::shared_ptr<AppState> state, std::int64_t id,
                                            std::optional<std::string> cashier_id, ActivityLine const& line) {
  gen::Order order;
  bool on_account = false;
  {
    auto conn = state->db->get_conn();
    auto read = oq::get_order(*conn, id);
    if (!read) co_return R{in_error, read.error()};
    if (!*read) co_return fail(oq::ORDER_NOT_FOUND);
    order = std::move(**read);
  }
  bool const has_member = present(order.member_id);
  bool const on_tab = order.tab_id.has_value();
  bool wallet_pay = false;
  bool time_pay = false;
  {
    // Both switches are copied so that the settings lock is gone before the first wait.
    auto const& live = veradazud_types::types::settings::global_settings();
    auto doc = live->lock();
    wallet_pay = doc->sessions.enable_member_order_wallet_pay;
    time_pay = doc->sessions.enable_prepaid_order_time_pay;
  }
  // A member's order that is already closed comes back unchanged, with no log line and no push, so
  // confirming it again has no effect.
  if (order.status == "closed" && has_member) co_return order;
  if (has_member) {
    auto conn = state->db->get_conn();
    auto flag = oq::is_order_on_account(*conn, id);
    if (!flag) co_return R{in_error, flag.error()};
    on_account = *flag;
  }
  // Orders on a tab, orders that are not open and orders without value are never charged here;
  // they go on to the plain stamp below.
  bool const chargeable = !on_tab && order.status == "open" && order.total_amount > 0;
  // Stops before a ledger row is built from a total above the builder's limit. An order that will
  // only be stamped passes whatever its total.
  if (chargeable && order.total_amount > tq::MAX_BUILD_AMOUNT) co_return fail(oq::AMOUNT_TOO_LARGE);
  if (chargeable && has_member && (wallet_pay || on_account)) {
    auto charge =
        charge_member_order_to_wallet(state, id, std::string(text::trim(*order.member_id)), cashier_id, line);
    co_return co_await std::move(charge);
  }
  if (chargeable && time_pay && !has_member && present(order.mac)) {
    auto snapshot_task = srv::prepaid_session_snapshot(state->server, *order.mac);
    auto const snapshot = co_await std::move(snapshot_task);
    // Without a snapshot there is no prepaid time to charge, so the order falls through and is
    // only marked as delivered, with no payment booked.
    if (snapshot) {
      auto charge = charge_prepaid_order_to_time(state, id, cashier_id, snapshot->remaining_seconds,
                                                 snapshot->hour_price, line);
      co_return co_await std::move(charge);
    }
  }
  R delivered = [&] {
    auto conn = state->db->get_conn();
    return oq::mark_order_delivered(*conn, id);
  }();
  if (!delivered) co_return delivered;
  auto log = log_activity(line, cashier_id, delivered->member_id, "orderDelivered", "orderMarkedDeliveredByCashier");
  co_await std::move(log);
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, delivered->mac);
  co_return delivered;
}

// Gives the station its seconds back and then books the refund and voids the order. The steps
// mirror the sale: look for a refund row, then for a leftover entry, and only then contact the
// station. The order comes by value from the caller and is not read again here.
asio::awaitable<R> cancel_prepaid_time_order(std::shared_ptr<AppState> state, gen::Order order, std::int64_t id,
                                             std::optional<std::string> cashier_id) {
  auto const digits = live_digits();
  auto lock = srv::acquire_order_settle_lock(id);
  // Held until the coroutine returns, so the station's answer and the final transaction both fall
  // under the lock.
  auto const guard = co_await std::move(lock);
  std::string const scope = RESTORE_SCOPE + std::to_string(id) + "|";
  auto const settings = live_pricing();
  auto const note = order_ref(id) + " prepaid time restored on cancel";

  bool refunded = false;
  std::optional<JournalEntry> left;
  std::optional<std::int64_t> sale_time;
  // Starts as an error with an empty text only because a value is needed; the block below replaces
  // it or returns.
  Result<gen::Transaction> row{in_error, std::string()};
  {
    auto conn = state->db->get_conn();
    auto r = has_prepaid_refund_row(*conn, id);
    if (!r) co_return R{in_error, r.error()};
    refunded = *r;
    auto entry = journal_entry(*conn, scope, digits);
    if (!entry) co_return R{in_error, entry.error()};
    left = std::move(*entry);
    auto t = conn->query_int64(
        "SELECT timestamp FROM transactions WHERE order_id = ?1 AND transaction_type = 'orders' AND payment_method = "
        "'prepaid_time' AND is_refund = 0 AND deleted = 0 ORDER BY id LIMIT 1",
        id);
    if (!t) co_return R{in_error, veradazud_db::to_text(t.error())};
    sale_time = *t;
    // Built before the station is contacted, so a failure to build the refund row leaves the
    // station's time unchanged.
    row = reversal_row_for_cancelled_order(*conn, settings, id, PREPAID_TIME, order, note, cashier_id);
    if (!row) co_return R{in_error, row.error()};
  }

  std::optional<std::string> write_id;
  if (!refunded && left) {
    // Armed: the station has the seconds back and only the booking failed.
    if (left->status != pw::STATUS_ARMED) {
      std::fprintf(stderr, "[order_cancel] order=%lld waits for an operator: its prepaid time give-back is %s\n",
                   static_cast<long long>(id), left->status.c_str());
      co_return fail(PREPAID_TIME_RESTORE_FAILED);
    }
    *row = left->row;
    write_id = left->id;
  } else if (!refunded) {
    // A station, a running prepaid session and the time of the sale are all required, and they are
    // checked before the journal entry is written, so failing here leaves nothing to clean up.
    if (!present(order.mac)) co_return fail(PREPAID_TIME_RESTORE_FAILED);
    auto snapshot_task = srv::prepaid_session_snapshot(state->server, *order.mac);
    auto const snapshot = co_await std::move(snapshot_task);
    if (!snapshot || !sale_time) co_return fail(PREPAID_TIME_RESTORE_FAILED);
    auto prepared = money::PreparedMonetaryWrite::prepare(state->db, scope, *row, digits);
    if (!prepared) co_return R{in_error, prepared.error()};
    auto restore = srv::restore_prepaid_time(state->server, *order.mac, order.total_amount, snapshot->hour_price,
                                             *sale_time);
    auto const change = co_await std::move(restore);
    // As with the deduction, an unclear answer keeps the entry and so blocks a second give-back
    // until an operator has decided.
    if (change.outcome == Change::Unknown) {
      (void)std::move(*prepared).keep_for_operator();
      co_return fail(PREPAID_TIME_RESTORE_FAILED);
    }
    // The station changed nothing. The prepared write goes out of scope without being armed or
    // kept, which discards its entry.
    if (change.outcome == Change::NotDone) co_return fail(PREPAID_TIME_RESTORE_FAILED);
    // The order in which things happen matters: the entry is armed only after the station has
    // confirmed, and the transaction below then ends it.
    write_id = std::move(*prepared).effect_applied(scope, *row, digits);
    std::fprintf(stderr, "[order_cancel] prepaid time restored mac=%s order=%lld amount=%lld seconds=%u\n",
                 order.mac->c_str(), static_cast<long long>(id), static_cast<long long>(order.total_amount),
                 change.seconds);
  }
  // Taken only now, after the last wait, so that no connection is held while the station answers.
  auto conn = state->db->get_conn();
  co_return prepaid_cancel_in_tx(*conn, id, *row, write_id);
}

// The refund row of a cancelled settled order: the reversal of its sale, or
// a row built as the settlement built the sale when that row is gone.
Result<gen::Transaction> reversal_row_for_cancelled_order(veradazud_db::Connection& c,
                                                         sp::PricingSettingsView const& settings,
                                                         std::int64_t order_id, std::string const& method,
                                                         gen::Order const& order, std::string const& note,
                                                         std::optional<std::string> const& cashier_id) {
  namespace lk = veradazud_db::transactions::queries;
  VZ_TRY_ASSIGN(sale, lk::find_order_sale_row(c, order_id, method));
  // Reversing the stored sale keeps the refund tied to what was really booked, even if prices or
  // tax settings have changed since.
  if (sale) return lk::reversal_row_from_sale(*sale, cashier_id, note);
  gen::TransactionDraft draft;
  draft.transaction_type = ORDERS_TRANSACTION_TYPE;
  draft.charged_amount = order.total_amount;
  draft.order_id = order_id;
  draft.mac = order.mac;
  draft.member_id = order.member_id;
  draft.payment_method = method;
  draft.currency = settings.pricing.currency_symbol;
  draft.note = note;
  // With the sale row gone, the current settings and the order's total are the only source, so
  // this refund can differ from the sale if the settings have changed.
  auto const ctx = sp::build_compute_context_ad_hoc(settings, order.total_amount, method, cashier_id);
  auto row = tq::build_vat_included_transaction_from_draft(draft, ctx);
  // The row is built like a sale and turned into a refund by this flag, which is also what
  // has_prepaid_refund_row looks for.
  row.is_refund = true;
  return row;
}

// Takes the money-write lock first and holds it until the settlement is over; the order's settle
// lock is taken inside it. Code that needs both must keep this order, or two tasks could wait for
// each other. The gate is only referenced and must outlive the coroutine.
asio::awaitable<R> mark_order_delivered(std::shared_ptr<AppState> state, std::int64_t id, HandOverGate const& gate) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  // A refused cashier check ends the call before the order is read or changed.
  auto check = gate.require_cashier();
  auto const cashier_id = co_await std::move(check);
  if (!cashier_id) co_return R{in_error, cashier_id.error()};
  auto settle = confirm_and_settle_order(state, id, *cashier_id, gate.log_activity);
  co_return co_await std::move(settle);
}

}  // namespace veradazud_server::models::order_road
