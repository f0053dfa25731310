// The till close of an order. The amount must be exactly what the order
// costs (after the payment method's discount); the order's close and its one
// money row are one database transaction, so a kill leaves the order open
// without a row or closed with exactly one. The cashier's checks and grants
// and the QR collection come through the gate, at the steps where they stand.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/order_road/till_close.hpp"

#include <algorithm>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/order_road/common.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::order_road {

namespace {

namespace asio = boost::asio;
namespace oq = veradazud_db::orders::queries;
namespace tq = veradazud_db::transactions::queries;
namespace sp = veradazud_server::models::session_pricing;
namespace fiscal = veradazud_server::models::fiscal;
namespace money = veradazud_server::money;
namespace srv = veradazud_server::models::server;
namespace gen = veradazud_types::types::general;
namespace text = veradazud_types::text;
using veradazud_types::in_error;
using R = Result<gen::Order>;

// The payment method of the order's sale when it is booked already (by the
// till, by a hand-over, or by the recovery of a hand-over after a crash).
Result<std::optional<std::string>> sale_method(veradazud_db::Connection& c, std::int64_t order_id) {
  auto v = c.query_text(
      "SELECT COALESCE(payment_method, '') FROM transactions WHERE order_id = ?1 AND transaction_type = ?2 AND "
      "is_refund = 0 AND deleted = 0 ORDER BY id DESC LIMIT 1",
      order_id, std::string(ORDERS_TRANSACTION_TYPE));
  if (!v) return {in_error, veradazud_db::to_text(v.error())};
  return std::move(*v);
}

// Whether the till must refuse the order because it was paid already: an
// open order whose sale is on the books, or a closed one paid at the
// hand-over (from a wallet or a station's prepaid time). Taking the till's
// payment as well would charge the guest twice; a repeated till close of an
// order the till itself settled answers with the order instead.
Result<bool> paid_without_the_till(veradazud_db::Connection& c, std::int64_t order_id, bool closed) {
  VZ_TRY_ASSIGN(method, sale_method(c, order_id));
  if (!method) return false;
  if (!closed) return true;
  return *method == PREPAID_TIME || *method == ON_ACCOUNT;
}

// The sum of the order's line totals.
Result<std::int64_t> order_line_sum(veradazud_db::Connection& c, std::int64_t order_id) {
  auto v = c.query_int64("SELECT COALESCE((SELECT SUM(line_total) FROM order_items WHERE order_id = ?1), 0)",
                         order_id);
  if (!v) return {in_error, veradazud_db::to_text(v.error())};
  return v->value_or(0);
}

// The amount checks against the order's current line sum: the total the
// cashier saw, a payment where something is owed, and a charged amount that
// is the total or the total after the method's discount.
Result<void> check_close_amounts(sp::PricingSettingsView const& settings, CloseRequest const& r,
                                 std::int64_t current) {
  if (r.expected_total && *r.expected_total != current)
    return {in_error, std::string(ORDER_TOTAL_CHANGED) + std::to_string(*r.expected_total) + ":" +
                          std::to_string(current)};
  // The ledger holds no amount above its bound: such an order is refused,
  // never booked short.
  if (current > tq::MAX_BUILD_AMOUNT || (r.charged && *r.charged > tq::MAX_BUILD_AMOUNT))
    return {in_error, std::string(oq::AMOUNT_TOO_LARGE)};
  if (current <= 0) return {};
  if (!r.charged) return {in_error, std::string(PAYMENT_REQUIRED)};
  auto const mismatch = [&] {
    return Result<void>{in_error, std::string(PAYMENT_AMOUNT_MISMATCH) + std::to_string(current) + ":" +
                                      std::to_string(*r.charged)};
  };
  if (*r.charged != current) {
    auto const due = sp::resolve_method_discount(settings, r.method, current, r.override_bps);
    if (*r.charged != due.net) return mismatch();
  }
  if (current != r.first_sum) return mismatch();
  return {};
}

}  // namespace

Result<ClosedOrder> close_and_book(veradazud_db::Connection& c, std::int64_t order_id,
                                   sp::PricingSettingsView const& settings, CloseRequest const& request,
                                   std::optional<gen::Transaction>& row, bool payment_taken_outside) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return {in_error, veradazud_db::to_text(tx.error())};
  auto st = c.prepare("SELECT status, tab_id FROM orders WHERE id = ?1");
  if (!st) return {in_error, veradazud_db::to_text(st.error())};
  st->bind(1, order_id);
  auto has = st->step();
  if (!has) return {in_error, veradazud_db::to_text(has.error())};
  if (!*has) return {in_error, std::string(oq::ORDER_NOT_FOUND)};
  auto const status = st->text(0);
  bool const on_tab = !st->is_null(1);
  st->reset();
  if (on_tab) return {in_error, std::string(ORDER_BELONGS_TO_BILL)};
  bool const closed_meanwhile = status == "closed";
  if (closed_meanwhile && payment_taken_outside) return {in_error, std::string(ORDER_ALREADY_CLOSED)};
  VZ_TRY_ASSIGN(paid, paid_without_the_till(c, order_id, closed_meanwhile));
  if (paid) return {in_error, std::string(ORDER_ALREADY_CLOSED)};
  VZ_TRY_ASSIGN(current, order_line_sum(c, order_id));
  if (!closed_meanwhile) VZ_TRY(check_close_amounts(settings, request, current));
  VZ_TRY_ASSIGN(closed, oq::close_order_in_tx(c, order_id));
  if (row) {
    row->mac = closed.mac;
    row->member_id = closed.member_id;
    row->order_id = order_id;
    row->transaction_type = ORDERS_TRANSACTION_TYPE;
    row->session_id.reset();
    row->currency = settings.pricing.currency_symbol;
    // One money row of an order's sale, whoever closed it.
    auto booked = c.query_int64(
        "SELECT 1 FROM transactions\n"
        "WHERE order_id = ?1\n"
        "AND transaction_type = ?2\n"
        "AND is_refund = 0\n"
        "AND deleted = 0\n"
        "LIMIT 1",
        order_id, std::string(ORDERS_TRANSACTION_TYPE));
    if (!booked) return {in_error, veradazud_db::to_text(booked.error())};
    if (!booked->has_value()) VZ_TRY(tq::add_transaction(c, *row));
  }
  auto committed = tx->commit();
  if (!committed) return {in_error, veradazud_db::to_text(committed.error())};
  return ClosedOrder{std::move(closed), closed_meanwhile};
}

asio::awaitable<R> close_order(std::shared_ptr<state::AppState> state, TillClose call, TillGate const& gate) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto const id = call.order_id;
  auto const& tx = call.tx;
  if (tx && (tx->discount_amount != 0 || tx->adjustment_amount != 0))
    co_return R{in_error, std::string(BILL_DISCOUNT_UNSUPPORTED)};
  auto check = gate.require_cashier();
  auto const cashier_id = co_await std::move(check);
  if (!cashier_id) co_return R{in_error, cashier_id.error()};

  std::optional<std::string> method;
  if (tx) method = tx->payment_method;
  bool const discount_applies =
      method && !text::trim(*method).empty() && !sp::is_internal_payment_method(*method);
  auto authorize = gate.authorize_discount_override(call.method_discount_bps_override, method, discount_applies);
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return R{in_error, authorized.error()};

  CloseRequest request;
  request.expected_total = call.expected_total;
  request.method = method;
  request.override_bps = *authorized;
  if (tx) request.charged = tx->charged_amount;
  {
    // A failed read counts as 0: the checks then refuse a paid order whose
    // lines cost something.
    auto conn = state->db->get_conn();
    auto first = order_line_sum(*conn, id);
    request.first_sum = first ? *first : 0;
  }
  auto const settings = live_pricing();

  // The money row, priced on the server from the order's lines.
  std::optional<gen::Transaction> row;
  if (tx) {
    auto const base = request.first_sum > 0 ? request.first_sum : tx->charged_amount;
    sp::MethodDiscount discount{0, 0, std::max<std::int64_t>(tx->charged_amount, 0)};
    if (request.first_sum > 0)
      discount = sp::resolve_method_discount(settings, method, request.first_sum, *authorized);
    auto draft = *tx;
    draft.charged_amount = base;
    auto const ctx = sp::build_compute_context_with_method_discount(settings, base, method, *cashier_id, discount);
    row = tq::build_vat_included_transaction_from_draft(draft, ctx);
    row->order_id = id;
  }

  // The order as the cashier may close it: not on a guest tab, still open,
  // and costing what was charged.
  std::optional<gen::Order> order;
  {
    auto conn = state->db->get_conn();
    auto tab = conn->query_int64("SELECT tab_id FROM orders WHERE id = ?1", id);
    if (!tab) co_return R{in_error, veradazud_db::to_text(tab.error())};
    if (tab->has_value()) co_return R{in_error, std::string(ORDER_BELONGS_TO_BILL)};
    auto read = oq::get_order(*conn, id);
    if (!read) co_return R{in_error, read.error()};
    if (!*read) co_return R{in_error, std::string(oq::ORDER_NOT_FOUND)};
    order = std::move(**read);
    auto paid = paid_without_the_till(*conn, id, order->status == "closed");
    if (!paid) co_return R{in_error, paid.error()};
    if (*paid) co_return R{in_error, std::string(ORDER_ALREADY_CLOSED)};
    // A repeated close is harmless: the closed order as it stands.
    if (order->status == "closed") co_return std::move(*order);
    auto current = order_line_sum(*conn, id);
    if (!current) co_return R{in_error, current.error()};
    auto checked = check_close_amounts(settings, request, *current);
    if (!checked) co_return R{in_error, checked.error()};
  }
  if (row) {
    row->transaction_type = ORDERS_TRANSACTION_TYPE;
    row->mac = order->mac;
    row->member_id = order->member_id;
    row->session_id.reset();
    row->currency = settings.pricing.currency_symbol;
  }

  // Payments taken outside the database before the commit: a QR payment
  // that asks for money and a card terminal are refused here (this server
  // has no link to either), so nothing is ever taken that the commit could
  // then fail to record.
  bool payment_taken_outside = false;
  if (row) {
    auto online = gate.collect_online(*row);
    if (!online) co_return R{in_error, online.error()};
    payment_taken_outside = *online;
    std::vector<gen::Transaction> const basket{*row};
    auto required = fiscal::settlement_required(*state->db, basket);
    if (!required) co_return R{in_error, required.error()};
    if (fiscal::basket_involves_card(*state->db, basket, settings.payment_methods))
      co_return R{in_error, std::string(CARD_TERMINAL_UNSUPPORTED)};
  }

  Result<ClosedOrder> closed = [&]() -> Result<ClosedOrder> {
    auto conn = state->db->get_conn();
    auto r = close_and_book(*conn, id, settings, request, row, payment_taken_outside);
    if (!r && conn->in_transaction()) (void)conn->execute("ROLLBACK");
    return r;
  }();
  gate.after_commit(closed ? Result<void>{} : Result<void>{in_error, closed.error()});
  if (!closed) co_return R{in_error, closed.error()};
  if (closed->closed_meanwhile) co_return std::move(closed->order);

  auto const label = srv::payment_method_label(settings, method.value_or("cash"));
  auto log = gate.log_activity(*cashier_id, closed->order.member_id, closed->order.mac, "orderClosed",
                               "order_id=" + std::to_string(id) +
                                   " total_minor=" + std::to_string(closed->order.total_amount) +
                                   " method=" + label);
  co_await std::move(log);
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, closed->order.mac);
  co_return std::move(closed->order);
}

}  // namespace veradazud_server::models::order_road
