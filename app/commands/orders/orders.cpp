// UI commands that open orders and change their lines from the manager
// window. The window decides only what it may: the cashier, status, total
// and source of a new order are the server's, and a line's name, price and
// VAT come from the catalogue. Line edits hold the order's settle lock, and
// additions the balance gate around the balance check and the write it
// allows; afterwards the station hears its new open-orders total.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <set>


#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/orders/tables.hpp"
#include "commands/members/member_text.hpp"
#include "commands/till/online_collection.hpp"
#include "commands/orders/orders_support.hpp"
#include "commands/till/payment_authorisations.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_db/held_baskets/queries.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/subscriptions/consumption.hpp"
#include "veradazud_db/transactions/lookups.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/order_road/hand_over.hpp"
#include "veradazud_server/models/order_road/till_close.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/order_locks.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace oq = veradazud_db::orders::queries;
namespace gt = veradazud_db::guest_tabs::queries;
namespace mq = veradazud_db::members::queries;
namespace tq = veradazud_db::transactions::queries;
namespace money = veradazud_server::money;
namespace srv = veradazud_server::models::server;
namespace gen = veradazud_types::types::general;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// Member area: book a counter order on a member's account.
constexpr std::uint64_t MEMBER_ON_ACCOUNT = 0x400;

constexpr char CONSOLE_PREFIX[] = "console:";

// Error codes are views here and are turned into a std::string where an error is built, because
// the result types own their error text.
constexpr std::string_view MEMBER_NOT_FOUND = "memberNotFound";
constexpr std::string_view MEMBER_LOGIN_DISABLED = "memberLoginDisabled";
constexpr std::string_view BILL_NOT_FOUND = "billNotFound";
// Covers two cases: the store gave the new order no id, and it reported that the order was not
// attached.
constexpr std::string_view BILL_ATTACH_FAILED = "billAttachOrderFailed";

}  // namespace

namespace orders_detail {

// The cashier's id out of the order area's write check.
asio::awaitable<Result<std::string>> order_cashier(std::shared_ptr<AppState> state, std::uint64_t bit) {
  // Keeps just the cashier's id from the access check, which is what the till close asks of its
  // gate. Value and error are both strings, so each return names the side it fills; a bare string
  // would not say which one is meant.
  auto check = require_cashier_write_access(*state, PermissionArea::Order, bit);
  auto access = co_await std::move(check);
  if (!access) co_return Result<std::string>{in_error, access.error()};
  co_return Result<std::string>{boost::system::in_place_value, access->cashier.id};
}

// Makes the callback through which the till close writes its activity lines. It holds its own
// share of the state, so it does not depend on the caller's pointer, and it hands back the log
// call for its user to await.
road::ActivityLine cashier_activity_line(std::shared_ptr<AppState> state) {
  return [state](std::string cashier_id, std::optional<std::string> member_id, std::optional<std::string> station,
                 std::string action, std::string message) {
    return log_cashier_activity(*state, std::move(cashier_id), std::move(member_id), std::move(station),
                                std::move(action), std::move(message));
  };
}

}  // namespace orders_detail

namespace {

using namespace orders_detail;

// Clears what the window may not set on a new order.
void reset_request_order_fields(gen::Order& o) {
  // The member goes too, so a caller that wants to honour the requested member has to read it
  // before this call, as create_order does. The total starts at zero whatever the window sent.
  o.member_id.reset();
  o.ticket_id.reset();
  o.source.reset();
  o.status = "open";
  o.total_amount = 0;
}

// Gives three outcomes: a mac, nothing because the order is missing or has none, and nothing with
// the error text set because the read failed. The caller passes in an empty error and tests that
// text, not the missing mac, to tell a failure from a plain absence.
std::optional<std::string> order_mac(veradazud_db::Connection& c, std::int64_t order_id, std::string& error) {
  auto o = oq::get_order(c, order_id);
  if (!o) {
    error = o.error();
    return std::nullopt;
  }
  if (!*o) return std::nullopt;
  return (*o)->mac;
}

// The amount a new line adds for the balance check: the member's quote, else
// the plain line arithmetic.
std::int64_t line_amount(veradazud_db::Connection& c, std::optional<std::string> const& member,
                         gen::OrderItem const& item) {
  // The line is quoted as a cart of its own, so other lines of the order do not enter this amount.
  std::vector<oq::CartLine> const cart = {{item.product_id, item.unit_price, item.qty}};
  auto quote = oq::quote_member_cart_total(c, member ? std::optional<std::string_view>(*member) : std::nullopt, cart);
  // A quote that fails is not passed on as an error. The line is then counted without member
  // terms: a gross of 500 less a discount of 50 gives 450.
  if (quote) return *quote;
  std::int64_t out = 0;
  auto const gross = oq::line_gross(item.unit_price, item.qty);
  // On overflow the result is pinned to the end it ran past. Taking away a negative discount can
  // only run over the top, and a positive one only under the bottom, so the sign of the discount
  // picks the limit.
  if (__builtin_sub_overflow(gross, item.discount_amount, &out))
    out = item.discount_amount < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Creates an order in four steps: access, clearing what the window may not set, one database
// transaction for the order with its account mark and its tab, and then the activity line and the
// station's new total. The last two run after the commit, so a refused order causes neither.
asio::awaitable<Result<Json>> create_order(Ctx&, std::shared_ptr<AppState> state, gen::Order order) {
  // The read side is held to the end of the call, so prices are not stored half-way through a
  // change of the money scale. The other two commands that write line amounts start the same way.
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Replaces whatever cashier the window put into the order.
  order.cashier_id = access->cashier.id;
  std::optional<std::string> requested_member;
  // Has to stand before the reset below, which clears the field. An id of blanks counts as no
  // member.
  if (order.member_id && !text::trim(*order.member_id).empty())
    requested_member = std::string(text::trim(*order.member_id));
  // The window's ticket is not trusted: a ticket is stored only by the
  // station order path, which knows the station's signed-in user.
  reset_request_order_fields(order);
  // A missing mac and a blank one both end up as the empty key, which below means an order without
  // a station or tab.
  std::string const key = order.mac ? std::string(text::trim(*order.mac)) : std::string();
  bool on_account = false;
  std::optional<std::int64_t> tab;

  // Runs as a plain lambda called on the spot: the VZ_TRY macros leave by an ordinary return,
  // which a coroutine does not allow. The connection is also given back when the lambda ends,
  // before the first wait that follows.
  Result<gen::Order> stored = [&]() -> Result<gen::Order> {
    auto conn = state->db->get_conn();
    auto& c = *conn;
    // A key takes precedence: the member is then the one active on that mac, possibly none, and a
    // member named by the window is ignored. Such an order is not marked as on account here.
    if (!key.empty()) {
      order.member_id = mq::member_active_id_by_mac(c, key);
    } else if (requested_member) {
      // Booking on a member's account needs this bit of the member area besides the order bit
      // checked above. It is asked before the member is looked up, so a cashier without it does
      // not learn whether the id exists.
      if (!access_context_has_permission(*access, PermissionArea::Member, MEMBER_ON_ACCOUNT))
        return {in_error, permission_denied_error()};
      auto member = mq::get_member_by_id(c, *requested_member);
      if (!member) return {in_error, std::string(MEMBER_NOT_FOUND)};
      // An inactive member is refused with a code of its own, apart from an unknown one.
      if (!member->active) return {in_error, std::string(MEMBER_LOGIN_DISABLED)};
      order.member_id = requested_member;
      on_account = true;
    }
    // A value here means that the key stands for a guest tab, and the new order is attached to it
    // below.
    tab = tab_of_key(key);
    // The order, its account mark and its place on a tab belong to one commit. Each error return
    // below leaves before commit() is reached, so an order for a closed tab is not kept as a loose
    // one.
    auto tx = veradazud_db::Transaction::begin(c);
    if (!tx) return {in_error, veradazud_db::to_text(tx.error())};
    VZ_TRY_ASSIGN(created, oq::create_order(c, order));
    if (on_account) {
      // The mark is set by id, so an order that came back without one cannot be booked on the
      // account and the whole creation fails.
      if (!created.id) return {in_error, std::string(oq::ORDER_NOT_FOUND)};
      VZ_TRY(oq::mark_order_on_account(c, *created.id));
    }
    if (tab) {
      if (!created.id) return {in_error, std::string(BILL_ATTACH_FAILED)};
      // The tab is read inside the transaction, and the cases get their own answers: no such tab,
      // a tab that is not open, and an attach that did not take.
      VZ_TRY_ASSIGN(row, gt::get_tab(c, *tab));
      if (!row) return {in_error, std::string(BILL_NOT_FOUND)};
      if (row->status != "open") return {in_error, std::string(gt::BILL_NOT_OPEN)};
      VZ_TRY_ASSIGN(attached, gt::attach_order_to_tab(c, *tab, *created.id));
      if (!attached) return {in_error, std::string(BILL_ATTACH_FAILED)};
    }
    auto committed = tx->commit();
    if (!committed) return {in_error, veradazud_db::to_text(committed.error())};
    return created;
  }();
  if (!stored) co_return Result<Json>{in_error, stored.error()};
  // Uses the stored order's member and not the requested one, since the member may have come from
  // the mac.
  auto log = log_cashier_activity(*state, access->cashier.id, stored->member_id, std::nullopt,
                                  "orderCreated", "orderCreatedByCashier");
  co_await std::move(log);
  auto const ex = co_await asio::this_coro::executor;
  // Called after the commit, so the total sent to the station can include the new order.
  push_open_orders_after_change(ex, *state, stored->mac);
  co_return ok(to_json(*stored));
}

// Adds a line at catalogue terms. The waits come in a fixed order: scale lock, the order's settle
// lock, balance gate. increment_order_item_qty keeps the same order, and a command that took two
// of them the other way round could deadlock with these.
asio::awaitable<Result<Json>> add_order_item(Ctx&, std::shared_ptr<AppState> state, gen::OrderItem item) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // From here on the priced line is used for the lock, the check and the write; the line from the
  // window is no longer looked at.
  Result<gen::OrderItem> priced = [&] {
    auto conn = state->db->get_conn();
    return catalog_priced_order_item(*conn, item);
  }();
  if (!priced) co_return Result<Json>{in_error, priced.error()};

  // Held to the end of the call. It is keyed by the order, so lines of other orders can be changed
  // meanwhile, while a close that takes the same lock has to wait until this line is in.
  auto settle_wait = srv::acquire_order_settle_lock(priced->order_id);
  auto const settle = co_await std::move(settle_wait);
  std::optional<std::string> mac;
  {
    // The gate covers the check and the write together. With 1000 available and two lines of 700
    // added at once, both would pass a check made without it; with it, the second check runs after
    // the first line is stored. The block ends before the push, so others do not wait for that.
    auto gate_wait = srv::order_balance_gate().lock();
    auto const gate = co_await std::move(gate_wait);
    std::optional<gen::Order> order;
    std::int64_t amount = 0;
    bool on_account = false;
    {
      // What the check needs is read in a block of its own, so that this connection is given back
      // before the balance check is awaited.
      auto conn = state->db->get_conn();
      auto read = oq::get_order(*conn, priced->order_id);
      if (!read) co_return Result<Json>{in_error, read.error()};
      order = std::move(*read);
      // A missing order is not answered here. It skips the balance check, and the write below
      // gives the verdict.
      if (order) {
        amount = line_amount(*conn, order->member_id, *priced);
        if (order->id) {
          auto flag = oq::is_order_on_account(*conn, *order->id);
          // A failed read of the flag counts as not on account.
          on_account = flag && *flag;
        }
      }
    }
    if (order) {
      // An order without a mac is checked with an empty one; the member and the account flag go
      // along as they were read.
      auto balance = srv::check_order_balance(state->server, order->member_id, order->mac.value_or(""), amount,
                                              on_account);
      auto const allowed = co_await std::move(balance);
      if (!allowed) co_return Result<Json>{in_error, allowed.error()};
    }
    auto conn = state->db->get_conn();
    auto stored = oq::add_order_item(*conn, *priced);
    if (!stored) co_return Result<Json>{in_error, stored.error()};
    std::string error;
    // The mac is taken from the order the stored line belongs to, and it tells the push which
    // station to inform.
    mac = order_mac(*conn, stored->order_id, error);
    if (!error.empty()) co_return Result<Json>{in_error, error};
    // The answer carries the line as the store returned it, with whatever the store filled in.
    item = std::move(*stored);
  }
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, mac);
  co_return ok(to_json(item));
}

// Takes a line off its order. It asks for the take-away bit, and it needs neither the scale lock
// nor the balance gate, since no new amount is priced or charged.
asio::awaitable<Result<Json>> remove_order_item(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_TAKE_AWAY);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  std::optional<std::int64_t> order_id;
  {
    auto conn = state->db->get_conn();
    // The window sends a line id but the lock is per order, so the order is looked up first. For
    // an unknown line there is nothing to lock, and the removal below is left to answer.
    auto row = conn->query_int64("SELECT order_id FROM order_items WHERE id = ?1", id);
    if (row) order_id = *row;
  }
  // An optional guard, because there may be no order to lock. Declared at this level, it keeps the
  // lock until the call ends and not just to the end of the if.
  std::optional<srv::OrderLockGuard> settle;
  if (order_id) {
    auto settle_wait = srv::acquire_order_settle_lock(*order_id);
    settle.emplace(co_await std::move(settle_wait));
  }
  std::optional<std::string> mac;
  Result<bool> removed = [&] {
    auto conn = state->db->get_conn();
    // Read before the line is removed: the join goes through the line's row, so afterwards it
    // would find nothing and the station would not be told.
    auto key = conn->query_text(
        "SELECT o.mac FROM order_items i JOIN orders o ON o.id = i.order_id WHERE i.id = ?1", id);
    if (key) mac = *key;
    return oq::remove_order_item(*conn, id);
  }();
  if (!removed) co_return Result<Json>{in_error, removed.error()};
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, mac);
  co_return ok(Json(*removed));
}

// Changes the quantity of a line by a step up or down. Both directions hold the order's settle
// lock; a step up also passes the balance gate, as add_order_item does, because it adds to what is
// owed.
asio::awaitable<Result<Json>> increment_order_item_qty(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                                       double delta) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  // The direction picks the right: a delta of -1 needs the take-away bit and 1 the add bit. A
  // delta of 0 goes with the add bit, though it does not enter the balance check.
  auto check = require_cashier_write_access(*state, PermissionArea::Order, delta < 0 ? ORDER_TAKE_AWAY : ORDER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // As in remove_order_item, the order has to be found from the line before its lock can be taken.
  std::optional<std::int64_t> order_id;
  {
    auto conn = state->db->get_conn();
    auto row = conn->query_int64("SELECT order_id FROM order_items WHERE id = ?1", id);
    if (row) order_id = *row;
  }
  std::optional<srv::OrderLockGuard> settle;
  if (order_id) {
    auto settle_wait = srv::acquire_order_settle_lock(*order_id);
    settle.emplace(co_await std::move(settle_wait));
  }
  // Declared outside the if on purpose: the gate has to stay held past the check until the
  // quantity is written. It stays empty when nothing is added.
  std::optional<veradazud_server::sync::AsyncMutex<std::monostate>::Guard> gate;
  if (delta > 0) {
    auto gate_wait = srv::order_balance_gate().lock();
    gate.emplace(co_await std::move(gate_wait));
    std::optional<gen::Order> order;
    std::int64_t extra = 0;
    bool on_account = false;
    {
      auto conn = state->db->get_conn();
      // The line is read again under the lock and the gate, so the amount added is worked out from
      // its present quantity and total.
      auto st = conn->prepare("SELECT order_id, unit_price, discount_amount, qty, line_total FROM order_items "
                              "WHERE id = ?1");
      if (!st) co_return Result<Json>{in_error, veradazud_db::to_text(st.error())};
      st->bind(1, id);
      auto has = st->step();
      if (!has) co_return Result<Json>{in_error, veradazud_db::to_text(has.error())};
      // If the line has gone, no order is set and no balance is checked; the change below then
      // meets the missing line itself.
      if (*has) {
        // The columns are copied out before the statement is reset, because they cannot be read
        // from it afterwards.
        auto const line_order = st->int64(0);
        auto const unit_price = st->int64(1);
        auto const discount = st->int64(2);
        auto const qty = st->real(3);
        auto const line_total = st->int64(4);
        st->reset();
        auto read = oq::get_order(*conn, line_order);
        if (!read) co_return Result<Json>{in_error, read.error()};
        order = std::move(*read);
        std::int64_t net = 0;
        // The extra amount is the new net less the present line total. At 300 apiece with a
        // discount of 100, going from 2 to 3 gives a net of 900 - 100 = 800; with a stored total
        // of 500 the extra is 300. An overflow is pinned to the end it ran past, as in
        // line_amount.
        if (__builtin_sub_overflow(oq::line_gross(unit_price, qty + delta), discount, &net))
          net = discount < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        if (__builtin_sub_overflow(net, line_total, &extra)) extra = 0;
        // If the stored total is already as high as the new net, the step adds nothing: a net of
        // 800 against a total of 850 gives -50, which counts as 0. The balance check below still
        // runs, with that zero.
        if (extra < 1) extra = 0;
        if (order && order->id) {
          auto flag = oq::is_order_on_account(*conn, *order->id);
          on_account = flag && *flag;
        }
      }
    }
    if (order) {
      auto balance =
          srv::check_order_balance(state->server, order->member_id, order->mac.value_or(""), extra, on_account);
      auto const allowed = co_await std::move(balance);
      if (!allowed) co_return Result<Json>{in_error, allowed.error()};
    }
  }
  std::optional<std::string> mac;
  // The write and the read of the mac share one connection, which is given back when the lambda
  // returns.
  Result<gen::OrderItem> changed = [&]() -> Result<gen::OrderItem> {
    auto conn = state->db->get_conn();
    VZ_TRY_ASSIGN(line, oq::increment_order_item_qty(*conn, id, delta));
    std::string error;
    mac = order_mac(*conn, line.order_id, error);
    if (!error.empty()) return {in_error, error};
    return line;
  }();
  // Let go as soon as the write is done, and before the error is looked at, so both outcomes free
  // it early. The settle lock stays until the call returns.
  gate.reset();
  if (!changed) co_return Result<Json>{in_error, changed.error()};
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, mac);
  co_return ok(to_json(*changed));
}


// ---- close_order ------------------------------------------------------------------

Json close_outcome(gen::Order const& order, bool printing) {
  // The order's own fields with one more beside them, so the window gets the order and the
  // printing flag in a single object.
  Json out = to_json(order);
  out["fiscal_receipt_printing"] = printing;
  return out;
}

// "close_order": takes the payment of an open order that is on no guest tab
// and closes it. The amount must be exactly what the order costs (after the
// payment method's discount); the order's close and its one money row are one
// database transaction, so a kill leaves the order open without a row or
// closed with exactly one.
asio::awaitable<Result<Json>> close_order(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                          std::optional<gen::TransactionDraft> tx,
                                          std::optional<std::int64_t> expected_total,
                                          std::optional<std::int64_t> method_discount_bps_override,
                                          std::optional<std::int64_t> /*cash_tendered*/,
                                          std::optional<bool> /*print_receipt*/) {
  // Shared by two callbacks of the gate: collect_online fills it and after_commit reads it. Both
  // hold it by reference, so it has to outlive the close, which it does because the close is
  // awaited in this function.
  std::optional<online_pay::Collected> collected;
  // The close itself lives in the road model. The gate hands it what belongs to the till's command
  // side: who the cashier is, whether a discount override is allowed, the online collection, and
  // the activity log.
  road::TillGate gate;
  gate.require_cashier = [state] { return order_cashier(state, ORDER_CLOSE); };
  // The order's id is captured so that an authorisation is tied to this order; the other values
  // come from the close when it asks.
  gate.authorize_discount_override = [state, id](std::optional<std::int64_t> override_bps,
                                                 std::optional<std::string> method, bool applies) {
    return authorize_method_discount_override_if(override_bps, *state, "order", std::to_string(id), std::move(method),
                                                 applies);
  };
  // Gets the money row by reference before the commit. It answers true if an online collection
  // came of it and false if there was nothing to collect, while an error refuses the payment.
  gate.collect_online = [&collected](gen::Transaction& row) -> Result<bool> {
    auto online = online_pay::collect_rows({&row}, online_pay::CheckoutKind::Order);
    if (!online) return {in_error, online.error()};
    collected = std::move(*online);
    return collected.has_value();
  };
  // Passes the outcome of the commit on together with what was collected, so that a failed commit
  // is reported too.
  gate.after_commit = [&state, &collected](Result<void> const& commit) {
    online_pay::after_commit(*state, collected, commit);
  };
  gate.log_activity = cashier_activity_line(state);
  // The draft is moved into the request and must not be used after this. The expected total and
  // the override go along unchecked, for the close to judge.
  road::TillClose request{id, std::move(tx), expected_total, method_discount_bps_override};
  auto close = road::close_order(state, std::move(request), gate);
  auto closed = co_await std::move(close);
  if (!closed) co_return Result<Json>{in_error, closed.error()};
  // The flag is false because this command starts no print.
  co_return ok(close_outcome(*closed, false));
}


// ---- reads ---------------------------------------------------------------------

// Every read of the order screen needs the order area's read bit; the store
// answers with the records as they stand.
template <class F>
asio::awaitable<Result<Json>> read_orders(std::shared_ptr<AppState> const& state, F&& read) {
  // The connection is taken after the check, so a refused cashier costs no database work, and
  // nothing is awaited while it is held. The callers' lambdas refer to their own parameters; that
  // holds because each caller awaits this call on the spot.
  auto check = require_cashier_access(*state, PermissionArea::Order, ORDER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(read(*conn));
}

asio::awaitable<Result<Json>> get_orders(Ctx&, std::shared_ptr<AppState> state, std::optional<std::string> status,
                                         std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
                                         std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  // Filters and paging are handed to the store as they came, absent ones included. The window
  // calls the two ends of the period fromTs and toTs.
  co_return co_await read_orders(state, [&](veradazud_db::Connection& c) {
    return oq::get_orders(c, status, limit, offset, from, to);
  });
}

asio::awaitable<Result<Json>> get_order(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  co_return co_await read_orders(state, [&](veradazud_db::Connection& c) { return oq::get_order(c, id); });
}

asio::awaitable<Result<Json>> get_order_items(Ctx&, std::shared_ptr<AppState> state, std::int64_t order_id) {
  co_return co_await read_orders(state,
                                 [&](veradazud_db::Connection& c) { return oq::get_order_items(c, order_id); });
}

// Takes the ids of several orders, so a list can be filled with one call and one access check.
asio::awaitable<Result<Json>> get_order_item_previews(Ctx&, std::shared_ptr<AppState> state,
                                                      std::vector<std::int64_t> order_ids) {
  co_return co_await read_orders(
      state, [&](veradazud_db::Connection& c) { return oq::get_order_item_previews(c, order_ids); });
}

asio::awaitable<Result<Json>> get_open_orders_for_mac(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  co_return co_await read_orders(state,
                                 [&](veradazud_db::Connection& c) { return oq::list_open_orders_for_mac(c, mac); });
}

asio::awaitable<Result<Json>> get_open_bill_orders_for_mac(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                           std::optional<std::string> member_id) {
  std::string currency;
  {
    // The settings lock belongs to a temporary and is released at the end of the statement below.
    // The symbol is copied out, so the lock is not held during the wait that follows.
    auto const& live = veradazud_types::types::settings::global_settings();
    currency = live->lock()->pricing.currency_symbol;
  }
  // A view into member_id, which is this coroutine's own parameter and so lives until the read is
  // done. A blank id counts as no member.
  std::optional<std::string_view> member;
  if (member_id && !text::trim(*member_id).empty()) member = text::trim(*member_id);
  co_return co_await read_orders(state, [&](veradazud_db::Connection& c) {
    return oq::list_open_bill_orders_for_session(c, mac, member, currency);
  });
}


// ---- cancel_order, unmark_order_delivered ------------------------------------------------


// What a member was charged for the order comes back: wallet spends, the
// plan units it drew (unless the order was handed over before it was
// voided) and the debt it added. Failures are reported, not returned: the
// order is cancelled already.
void refund_member_order_if_any(veradazud_db::DbConn& db, std::optional<std::string> const& member_id,
                                std::int64_t order_id, std::optional<std::string> const& cashier_id,
                                bool allowance) {
  // An order without a member was not charged to an account, so there is nothing to give back.
  if (!member_id || member_id->empty()) return;
  namespace ms = veradazud_db::members::membership_service;
  auto const id = std::to_string(order_id);
  std::int64_t wallet = 0;
  std::int64_t debt = 0;
  {
    // The three reversals are separate steps on one connection. A failure in one is printed and
    // the next still runs, so a trouble with the plan units does not keep the member's debt from
    // being taken back.
    auto conn = db.get_conn();
    auto w = ms::reverse_order_wallet_spend(*conn, *member_id, order_id, cashier_id, "order:" + id + " reversal");
    if (w) wallet = *w;
    else std::fprintf(stderr, "[order_refund] wallet reversal failed member=%s order=%s: %s\n", member_id->c_str(),
                      id.c_str(), w.error().c_str());
    // The units are found by the reference "order:" and the id, such as "order:42".
    // cancel_member_wallet_order restores them under the same reference, so the two have to change
    // together.
    if (allowance) {
      auto units = veradazud_db::subscriptions::consumption::restore_product_units(*conn, "order:" + id);
      if (!units)
        std::fprintf(stderr, "[order_refund] allowance restore failed member=%s order=%s: %s\n", member_id->c_str(),
                     id.c_str(), units.error().c_str());
    }
    auto d = ms::reverse_order_debt(*conn, *member_id, order_id, cashier_id, "order:" + id + " debt reversal");
    if (d) debt = *d;
    else std::fprintf(stderr, "[order_refund] debt reversal failed member=%s order=%s: %s\n", member_id->c_str(),
                      id.c_str(), d.error().c_str());
  }
  // Printed when money moved. Plan units are not part of this line, so an order that drew nothing
  // else ends without a message.
  if (wallet > 0 || debt > 0)
    std::fprintf(stderr, "[order_refund] reversed member=%s order=%s wallet=%lld debt=%lld\n", member_id->c_str(),
                 id.c_str(), static_cast<long long>(wallet), static_cast<long long>(debt));
}

// A settled order paid from the member's account: its refund row (once), the
// order cancelled with its stock back, and the member's wallet, debt and plan
// units given back, in one transaction.
Result<gen::Order> cancel_member_wallet_order(AppState const& state, gen::Order const& order, std::int64_t id,
                                              std::optional<std::string> const& cashier_id) {
  // Read before the transaction starts; the refund row is built from this one copy.
  auto const settings = live_pricing();
  auto const note = "order:" + std::to_string(id) + " member wallet sale cancelled";
  auto conn = state.db->get_conn();
  auto& c = *conn;
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return {in_error, veradazud_db::to_text(tx.error())};
  // Looks for a live refund row of this order. Finding one means the refund is booked already, so
  // the step below is passed over and the order does not get a second one.
  auto refunded = c.query_int64(
      "SELECT 1 FROM transactions WHERE order_id = ?1 AND transaction_type = 'orders' AND payment_method = "
      "'on_account' AND is_refund = 1 AND deleted = 0 LIMIT 1",
      id);
  if (!refunded) return {in_error, veradazud_db::to_text(refunded.error())};
  // Two layers are told apart: the query itself may fail, which was answered above, and it may
  // find no row, which is the case that needs a refund row.
  if (!refunded->has_value()) {
    // Built from the order as the caller read it before the cancel, so it speaks of the sale as it
    // was settled.
    VZ_TRY_ASSIGN(row, road::reversal_row_for_cancelled_order(c, settings, id, ON_ACCOUNT, order, note, cashier_id));
    VZ_TRY(tq::add_transaction(c, row));
  }
  VZ_TRY_ASSIGN(cancelled, oq::cancel_settled_order_in_tx(c, id));
  // The member's money and plan units come back in the same commit: a cancel
  // cut short after the order is voided would otherwise leave the wallet
  // short for good, since a later run finds the order cancelled already.
  if (cancelled.member_id && !cancelled.member_id->empty()) {
    // If the member's record is gone there is no account to pay back to. The reversals are skipped
    // and the cancel still goes through.
    auto known = c.query_int64("SELECT 1 FROM members WHERE id = ?1", *cancelled.member_id);
    if (!known) return {in_error, veradazud_db::to_text(known.error())};
    if (known->has_value()) {
      namespace ms = veradazud_db::members::membership_service;
      auto const ref = "order:" + std::to_string(id);
      // These are the variants for use inside an open transaction. Unlike in
      // refund_member_order_if_any, a failure here ends the whole cancel before the commit, so the
      // refund row and the cancelled order do not stand without the member's money.
      VZ_TRY(ms::reverse_order_wallet_spend_in_tx(c, *cancelled.member_id, id, cashier_id, ref + " reversal"));
      VZ_TRY(veradazud_db::subscriptions::consumption::restore_product_units_in_tx(c, ref));
      VZ_TRY(ms::reverse_order_debt_in_tx(c, *cancelled.member_id, id, cashier_id, ref + " debt reversal"));
    }
  }
  auto committed = tx->commit();
  if (!committed) return {in_error, veradazud_db::to_text(committed.error())};
  std::fprintf(stderr, "[order_cancel] member wallet sale cancelled order=%lld amount=%lld\n",
               static_cast<long long>(id), static_cast<long long>(order.total_amount));
  return cancelled;
}

// "cancel_order": takes an order back: an open one (a handed-over one only
// with "voidDelivered"), or a settled one paid from a member's account.
// What a member was charged comes back, and the station's open-orders total
// is refreshed.
asio::awaitable<Result<Json>> cancel_order(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                           std::optional<bool> void_delivered) {
  // Taken before the order is read, so another command under this lock cannot settle or cancel it
  // between the read and the cancel.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_CANCEL);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  std::optional<std::string> const cashier_id = access->cashier.id;

  // The order as it stood before the cancel. It is needed afterwards to tell whether the order had
  // been handed over, and the refund row is built from it.
  gen::Order before;
  std::optional<std::string> sale_method;
  {
    auto conn = state->db->get_conn();
    auto read = oq::get_order(*conn, id);
    if (!read) co_return Result<Json>{in_error, read.error()};
    if (!*read) co_return Result<Json>{in_error, std::string(oq::ORDER_NOT_FOUND)};
    before = std::move(**read);
    // Only a closed order can have been settled, so only then is the sale looked up. The query
    // knows two methods, prepaid time and on account. An order closed with another one leaves
    // sale_method empty and goes the plain way below.
    if (before.status == "closed") {
      auto method = conn->query_text(
          "SELECT payment_method FROM transactions WHERE order_id = ?1 AND transaction_type = 'orders' AND "
          "payment_method IN ('prepaid_time', 'on_account') AND is_refund = 0 AND deleted = 0 LIMIT 1",
          id);
      if (!method) co_return Result<Json>{in_error, veradazud_db::to_text(method.error())};
      sale_method = *method;
    }
  }
  // Starts as an error because the result needs some value before a branch is chosen; both
  // branches replace it.
  Result<gen::Order> after{in_error, std::string(oq::ORDER_NOT_FOUND)};
  // Kept apart from the lambda below because this cancel has to be awaited, which a plain lambda
  // cannot do.
  if (sale_method == PREPAID_TIME) {
    auto cancel = road::cancel_prepaid_time_order(state, before, id, cashier_id);
    after = co_await std::move(cancel);
  } else {
    after = [&]() -> Result<gen::Order> {
      // The choice in short: a sale on account goes through its refund transaction, and the rest
      // goes to the store, where the flag picks the void of a handed-over order. Without the flag
      // the ordinary cancel runs.
      if (sale_method == ON_ACCOUNT) return cancel_member_wallet_order(*state, before, id, cashier_id);
      auto conn = state->db->get_conn();
      return void_delivered.value_or(false) ? oq::void_delivered_order(*conn, id) : oq::cancel_order(*conn, id);
    }();
  }
  if (!after) co_return Result<Json>{in_error, after.error()};
  // The store may answer without an error and yet return an order that is not cancelled. That
  // counts as a refusal, and the order's status is put at the end of the message, for example
  // "closed".
  if (after->status != "cancelled")
    co_return Result<Json>{in_error, std::string(oq::ORDER_NOT_OPEN_PREFIX) + after->status};

  // Judged by the order before the cancel. An order that was open and had a delivery time gives
  // true; a settled one gives false even if it has a delivery time, because its status was not
  // open.
  bool const handed_over = before.status == "open" && before.delivered_at.has_value();
  // For a handed-over order the units are not restored: they stay used, while wallet and debt are
  // still reversed. A sale on account has been through the same reversals inside its own
  // transaction and comes by here again, so they must stay harmless when repeated for one order.
  refund_member_order_if_any(*state->db, after->member_id, id, cashier_id, !handed_over);
  auto log = log_cashier_activity(*state, access->cashier.id, after->member_id, std::nullopt,
                                  handed_over ? "orderVoidedAfterDelivery" : "orderCancelled",
                                  handed_over ? "orderVoidedAfterDeliveryByCashier" : "orderCancelledByCashier");
  co_await std::move(log);
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, after->mac);
  co_return ok(to_json(*after));
}

// "unmark_order_delivered": an open order is no longer handed over; what a
// member was charged at the hand-over comes back (not the plan units).
asio::awaitable<Result<Json>> unmark_order_delivered(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  // The money lock covers the change of the order and the refund after it, so another money
  // command under this lock does not see the one without the other.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_CLOSE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // A refused change ends the call before the refund, so a member is not paid back for an order
  // that stays handed over.
  Result<gen::Order> order = [&] {
    auto conn = state->db->get_conn();
    return oq::unmark_order_delivered(*conn, id);
  }();
  if (!order) co_return Result<Json>{in_error, order.error()};
  // The last argument leaves the plan units alone; wallet and debt are reversed.
  refund_member_order_if_any(*state->db, order->member_id, id, access->cashier.id, false);
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, order->mac);
  auto log = log_cashier_activity(*state, access->cashier.id, order->member_id, std::nullopt, "orderDeliveryCleared",
                                  "orderDeliveryClearedByCashier");
  co_await std::move(log);
  co_return ok(to_json(*order));
}

// ---- held baskets ----------------------------------------------------------------------

// Parking a till sale: payment area bit 0x2.
constexpr std::uint64_t PAYMENT_TILL = 0x2;
// Counted before the lines are walked through, which also keeps the product lookups of one save to
// 500 at most.
constexpr std::size_t BASKET_LINES_MAX = 500;
// The highest quantity for one line; the lowest is 1, so a line of zero or less is refused too.
constexpr std::int32_t BASKET_QTY_MAX = 9999;
// Counted after the blanks around the label are trimmed. A longer label is cut, not refused.
constexpr std::size_t BASKET_LABEL_CHARS = 40;
// One answer for too many lines, a quantity out of range, a product listed twice and an unknown
// product.
constexpr char INVALID_BASKET[] = "invalidBasket";

namespace hb = veradazud_db::held_baskets::queries;

// Reading asks for the same bit as saving and deleting, but through the plain access check and not
// the one for writes.
asio::awaitable<Result<Json>> list_held_baskets(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Payment, PAYMENT_TILL);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  auto baskets = hb::list_held_baskets(*conn);
  if (!baskets) co_return Result<Json>{in_error, baskets.error()};
  co_return ok(to_json(*baskets));
}

// Saves a basket once its lines have passed the checks. The tests that need no database come first
// and the connection is taken after them. The optional id goes to the store as it came.
asio::awaitable<Result<Json>> save_held_basket(Ctx&, std::shared_ptr<AppState> state, std::optional<std::int64_t> id,
                                               std::optional<std::string> label,
                                               std::vector<gen::HeldBasketLine> lines) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_TILL);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  if (lines.size() > BASKET_LINES_MAX) co_return Result<Json>{in_error, std::string(INVALID_BASKET)};
  for (auto const& l : lines)
    if (l.qty < 1 || l.qty > BASKET_QTY_MAX) co_return Result<Json>{in_error, std::string(INVALID_BASKET)};
  if (label) {
    // A label of blanks becomes no label, so the list does not show an empty name.
    label = member_text::trim_cut(*label, BASKET_LABEL_CHARS);
    if (label->empty()) label.reset();
  }
  // One line per product, and only products the catalogue has: the till
  // recalls the basket by product, so a line it cannot price or a product
  // counted on two lines would come back wrong.
  std::set<std::int64_t> seen;
  // The insert reports false for a product already in the set. Product 7 on two lines is refused,
  // not added up, so the window has to send the sum itself.
  for (auto const& l : lines)
    if (!seen.insert(l.product_id).second) co_return Result<Json>{in_error, std::string(INVALID_BASKET)};
  auto conn = state->db->get_conn();
  // A failed query gives the database's own error, while a product that is not found makes the
  // basket invalid. One unknown product refuses the whole basket, and nothing has been saved yet.
  for (auto const product : seen) {
    auto known = conn->query_int64("SELECT 1 FROM products WHERE id = ?1", product);
    if (!known) co_return Result<Json>{in_error, veradazud_db::to_text(known.error())};
    if (!known->has_value()) co_return Result<Json>{in_error, std::string(INVALID_BASKET)};
  }
  // The cashier stored with the basket comes from the access check and not from the window.
  auto saved = hb::save_held_basket(*conn, id, label, lines, access->cashier.id);
  if (!saved) co_return Result<Json>{in_error, saved.error()};
  co_return ok(to_json(*saved));
}

asio::awaitable<Result<Json>> delete_held_basket(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_TILL);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  // Only a failure of the store is passed on; otherwise the answer is null.
  auto deleted = hb::delete_held_basket(*conn, id);
  if (!deleted) co_return Result<Json>{in_error, deleted.error()};
  co_return ok(Json());
}

}  // namespace

// The table of this file's commands. The argument names are those the window sends and stand in
// the order of the handler's parameters, so a swap of two entries with the same type would still
// compile and mix up their values. It is static because the returned span points into it.
std::span<CommandRow const> order_commands() {
  static CommandRow const ROWS[] = {
      async_row<create_order>("create_order", STATE, arg<gen::Order>("order")),
      async_row<add_order_item>("add_order_item", STATE, arg<gen::OrderItem>("item")),
      async_row<remove_order_item>("remove_order_item", STATE, arg<std::int64_t>("id")),
      async_row<increment_order_item_qty>("increment_order_item_qty", STATE, arg<std::int64_t>("id"),
                                          arg<double>("delta")),
      async_row<close_order>("close_order", STATE, arg<std::int64_t>("id"), opt<gen::TransactionDraft>("tx"),
                             opt<std::int64_t>("expectedTotal"), opt<std::int64_t>("methodDiscountBpsOverride"),
                             opt<std::int64_t>("cashTendered"), opt<bool>("printReceipt")),
      async_row<get_orders>("get_orders", STATE, opt<std::string>("status"), opt<std::uint32_t>("limit"),
                            opt<std::uint32_t>("offset"), opt<std::int64_t>("fromTs"), opt<std::int64_t>("toTs")),
      async_row<get_order>("get_order", STATE, arg<std::int64_t>("id")),
      async_row<get_order_items>("get_order_items", STATE, arg<std::int64_t>("orderId")),
      async_row<get_order_item_previews>("get_order_item_previews", STATE,
                                         arg<std::vector<std::int64_t>>("orderIds")),
      async_row<get_open_orders_for_mac>("get_open_orders_for_mac", STATE, arg<std::string>("mac")),
      async_row<get_open_bill_orders_for_mac>("get_open_bill_orders_for_mac", STATE, arg<std::string>("mac"),
                                              opt<std::string>("memberId")),
      async_row<cancel_order>("cancel_order", STATE, arg<std::int64_t>("id"), opt<bool>("voidDelivered")),
      async_row<unmark_order_delivered>("unmark_order_delivered", STATE, arg<std::int64_t>("id")),
      async_row<list_held_baskets>("list_held_baskets", STATE),
      async_row<save_held_basket>("save_held_basket", STATE, opt<std::int64_t>("id"), opt<std::string>("label"),
                                  arg<std::vector<gen::HeldBasketLine>>("lines")),
      async_row<delete_held_basket>("delete_held_basket", STATE, arg<std::int64_t>("id")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
