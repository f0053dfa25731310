// UI commands that open orders and change their lines from the manager
// window. The window decides only what it may: the cashier, status, total
// and source of a new order are the server's, and a line's name, price and
// VAT come from the catalogue. Line edits hold the order's settle lock, and
// additions the balance gate around the balance check and the write it
// allows; afterwards the station hears its new open-orders total.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/cashier_access.hpp"
#include "commands/commands.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/products/queries.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/open_orders.hpp"
#include "veradazud_server/models/server/order_locks.hpp"
#include "veradazud_server/models/server/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace oq = veradazud_db::orders::queries;
namespace gt = veradazud_db::guest_tabs::queries;
namespace mq = veradazud_db::members::queries;
namespace pq = veradazud_db::products::queries;
namespace srv = veradazud_server::models::server;
namespace gen = veradazud_types::types::general;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::json_codec::to_json;

// Order area bits.
constexpr std::uint64_t ORDER_ADD = 0x2;
// Asked for by remove_order_item and by increment_order_item_qty with a negative delta, so a
// cashier can be allowed to add lines without being allowed to reduce them.
constexpr std::uint64_t ORDER_TAKE_AWAY = 0x4;
// Member area: book a counter order on a member's account.
constexpr std::uint64_t MEMBER_ON_ACCOUNT = 0x400;

// Kept as a char array so that sizeof gives its length at compile time; it counts the closing NUL,
// hence the "- 1" in tab_of_key.
constexpr char TAB_PREFIX[] = "tab:";
constexpr char CONSOLE_PREFIX[] = "console:";
// Bounds for a stored quantity. Positive values outside them are pulled to the nearer bound, while
// zero and negative ones are refused before that.
constexpr double QTY_MIN = 0.01;
constexpr double QTY_MAX = 9999;
// The largest 32-bit unsigned value, so an id that passes this limit survives the cast to uint32_t
// unchanged.
constexpr std::int64_t CATALOGUE_ID_MAX = 4294967295;

// These texts are returned as the error itself, so changing one changes what the caller receives.
constexpr std::string_view INVALID_QUANTITY = "add_products.invalid_quantity";
constexpr std::string_view PRODUCT_NOT_FOUND = "add_products.product_not_found";
constexpr std::string_view INVALID_PRICE = "add_products.invalid_price";
constexpr std::string_view MEMBER_NOT_FOUND = "memberNotFound";
constexpr std::string_view MEMBER_LOGIN_DISABLED = "memberLoginDisabled";
constexpr std::string_view BILL_NOT_FOUND = "billNotFound";
constexpr std::string_view BILL_ATTACH_FAILED = "billAttachOrderFailed";

// The guest tab a "tab:" key names: a signed 64-bit decimal after the exact
// prefix (optional sign, digits, nothing else); anything else is no tab.
std::optional<std::int64_t> tab_of_key(std::string_view key) {
  // On a key shorter than the prefix substr just returns what there is, and the comparison fails.
  // The match is case-sensitive: "Tab:5" is no tab.
  if (key.substr(0, sizeof(TAB_PREFIX) - 1) != TAB_PREFIX) return std::nullopt;
  auto rest = key.substr(sizeof(TAB_PREFIX) - 1);
  // std::from_chars takes a minus sign but not a plus, so a plus is removed by hand. Without the
  // second test "+-5" would then be read as -5.
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '-') return std::nullopt;
  }
  // Covers "tab:" and "tab:+", which hold no digits.
  if (rest.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto const* end = rest.data() + rest.size();
  auto [p, ec] = std::from_chars(rest.data(), end, v);
  // The first test refuses text without a leading number and values beyond 64 bits; the second
  // refuses leftovers, as in "tab:12a", where parsing stops at the "a". "tab:12" gives 12.
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// Clears what the window may not set on a new order.
void reset_request_order_fields(gen::Order& o) {
  // The member is cleared too, so create_order must copy the requested one before it calls this;
  // it sets the final member later, after its own checks.
  o.member_id.reset();
  o.ticket_id.reset();
  o.source.reset();
  o.status = "open";
  o.total_amount = 0;
}

// The line that is stored: the window's order, product and quantity, the
// rest from the catalogue.
Result<gen::OrderItem> catalog_priced_order_item(veradazud_db::Connection& c, gen::OrderItem const& sent) {
  // Written as a negated comparison so that NaN is refused as well: comparisons with NaN are
  // false, and "qty <= 0" would let it through.
  if (!(sent.qty > 0)) return {in_error, std::string(INVALID_QUANTITY)};
  // The range is tested before the cast below, which would otherwise wrap a larger or negative id
  // onto some other product.
  if (!sent.product_id || *sent.product_id < 0 || *sent.product_id > CATALOGUE_ID_MAX)
    return {in_error, std::string(PRODUCT_NOT_FOUND)};
  auto product = pq::get_product_by_id(c, static_cast<std::uint32_t>(*sent.product_id));
  if (!product) return {in_error, std::string(PRODUCT_NOT_FOUND)};
  // A price of zero is accepted; only negative prices are refused.
  if (product->sale_price < 0) return {in_error, std::string(INVALID_PRICE)};
  // Starts from an empty line instead of a copy of sent, so a name, price, VAT rate or discount
  // put there by the window is not carried over.
  gen::OrderItem item;
  item.order_id = sent.order_id;
  item.product_id = sent.product_id;
  item.product_name = product->name;
  item.unit_price = product->sale_price;
  // Quantities are adjusted here, not refused: 0.004 becomes 0.01 and 12000 becomes 9999.
  item.qty = std::clamp(sent.qty, QTY_MIN, QTY_MAX);
  item.vat_rate = product->vat_rate();
  return item;
}

// Tells the station its new open-orders total, then refreshes its tile.
asio::awaitable<void> push_and_refresh_tile(srv::ServerHandle server, std::string mac) {
  // Both arguments are this coroutine's own copies, because the command that started it may have
  // ended already. The total is awaited before the tile is begun, which keeps the two in order.
  auto push = srv::push_open_orders_total(server, mac);
  co_await std::move(push);
  auto tile = srv::client_callback(server, mac);
  co_await std::move(tile);
}

// The new open-orders total goes to the station from a task of its own; the
// command does not wait for it.
void push_open_orders_after_change(asio::any_io_executor ex, AppState const& state,
                                   std::optional<std::string> const& mac) {
  // An order without a station, or with a blank key, has nobody to tell.
  if (!mac || text::trim(*mac).empty()) return;
  // The key is copied into the new task, so the caller's optional may go away. The outcome is
  // dropped: a failed push does not turn a stored change into an error.
  asio::co_spawn(ex, push_and_refresh_tile(state.server, *mac), asio::detached);
}

// Has two ways to return nullopt: with error filled when the read failed, and with error untouched
// when there is no such order or it has no station. Callers therefore start with an empty error
// and test that, not the optional.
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
  // The quote works on carts, so the single line is wrapped as a cart of one.
  std::vector<oq::CartLine> const cart = {{item.product_id, item.unit_price, item.qty}};
  auto quote = oq::quote_member_cart_total(c, member ? std::optional<std::string_view>(*member) : std::nullopt, cart);
  // A failed quote does not stop the command; the arithmetic below takes over.
  if (quote) return *quote;
  std::int64_t out = 0;
  auto const gross = oq::line_gross(item.unit_price, item.qty);
  // Gross 1500 less a discount of 200 gives 1300. When the subtraction overflows the result is
  // pinned to the end it ran past: the maximum for a negative discount, which raises the amount,
  // and the minimum for a positive one.
  if (__builtin_sub_overflow(gross, item.discount_amount, &out))
    out = item.discount_amount < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Checks access, replaces the fields the window may not choose, then stores the order with its
// account mark and tab link in one transaction. Logging and the push to the station follow only
// once that has been committed.
asio::awaitable<Result<Json>> create_order(Ctx&, std::shared_ptr<AppState> state, gen::Order order) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  // The guard needs a name: it holds the read side until the coroutine ends, whereas a temporary
  // would let go at once.
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  order.cashier_id = access->cashier.id;
  std::optional<std::string> requested_member;
  // A member id of blanks counts as none, so it does not lead into the on-account branch.
  if (order.member_id && !text::trim(*order.member_id).empty())
    requested_member = std::string(text::trim(*order.member_id));
  // The window's ticket is not trusted: a ticket is stored only by the
  // station order path, which knows the station's signed-in user.
  reset_request_order_fields(order);
  std::string const key = order.mac ? std::string(text::trim(*order.mac)) : std::string();
  bool on_account = false;
  std::optional<std::int64_t> tab;

  // The database work sits in a plain lambda so that the connection is given back before the
  // awaits that follow, and so that each failure can leave with a simple return.
  Result<gen::Order> stored = [&]() -> Result<gen::Order> {
    auto conn = state->db->get_conn();
    auto& c = *conn;
    // With a station key the member comes from who is active there, and a member requested by the
    // window is ignored. Only an order without a key can be booked on a requested account, and
    // only that path needs MEMBER_ON_ACCOUNT.
    if (!key.empty()) {
      order.member_id = mq::member_active_id_by_mac(c, key);
    } else if (requested_member) {
      if (!access_context_has_permission(*access, PermissionArea::Member, MEMBER_ON_ACCOUNT))
        return {in_error, permission_denied_error()};
      auto member = mq::get_member_by_id(c, *requested_member);
      if (!member) return {in_error, std::string(MEMBER_NOT_FOUND)};
      if (!member->active) return {in_error, std::string(MEMBER_LOGIN_DISABLED)};
      order.member_id = requested_member;
      on_account = true;
    }
    // Guest tabs arrive in the same field as station keys: "tab:12" means tab 12, and an ordinary
    // key gives no tab.
    tab = tab_of_key(key);
    // From here to commit, each early return leaves the transaction uncommitted, so an order is
    // not kept without the account mark or tab link it needs.
    auto tx = veradazud_db::Transaction::begin(c);
    if (!tx) return {in_error, veradazud_db::to_text(tx.error())};
    VZ_TRY_ASSIGN(created, oq::create_order(c, order));
    if (on_account) {
      if (!created.id) return {in_error, std::string(oq::ORDER_NOT_FOUND)};
      VZ_TRY(oq::mark_order_on_account(c, *created.id));
    }
    if (tab) {
      if (!created.id) return {in_error, std::string(BILL_ATTACH_FAILED)};
      // The tab is read inside the transaction, and a missing or closed one refuses the whole
      // order.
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
  // Uses the member of the stored order, which may differ from the one the window asked for. The
  // log's outcome is not examined, as the order already stands.
  auto log = log_cashier_activity(*state, access->cashier.id, stored->member_id, std::nullopt,
                                  "orderCreated", "orderCreatedByCashier");
  co_await std::move(log);
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, stored->mac);
  co_return ok(to_json(*stored));
}

// Prices the line, waits for the order's settle lock and then for the balance gate, checks the
// balance and writes. increment_order_item_qty takes its locks in the same sequence (money scale,
// settle, gate); keep it so, as opposite sequences could leave two commands waiting for each
// other.
asio::awaitable<Result<Json>> add_order_item(Ctx&, std::shared_ptr<AppState> state, gen::OrderItem item) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // The connection is borrowed for the pricing alone and returned before the waits for the locks.
  Result<gen::OrderItem> priced = [&] {
    auto conn = state->db->get_conn();
    return catalog_priced_order_item(*conn, item);
  }();
  if (!priced) co_return Result<Json>{in_error, priced.error()};

  auto settle_wait = srv::acquire_order_settle_lock(priced->order_id);
  auto const settle = co_await std::move(settle_wait);
  std::optional<std::string> mac;
  {
    // Check and write must share one hold of the gate. With 1000 available, two lines of 700 would
    // each pass alone; held apart, the second is checked after the first has been written.
    auto gate_wait = srv::order_balance_gate().lock();
    auto const gate = co_await std::move(gate_wait);
    std::optional<gen::Order> order;
    std::int64_t amount = 0;
    bool on_account = false;
    {
      // This inner block ends before check_order_balance is awaited, so no connection is tied up
      // while the coroutine is suspended.
      auto conn = state->db->get_conn();
      auto read = oq::get_order(*conn, priced->order_id);
      if (!read) co_return Result<Json>{in_error, read.error()};
      order = std::move(*read);
      if (order) {
        amount = line_amount(*conn, order->member_id, *priced);
        if (order->id) {
          auto flag = oq::is_order_on_account(*conn, *order->id);
          // A failed read of the flag counts as not on account.
          on_account = flag && *flag;
        }
      }
    }
    // Without an order there is no balance to check; the write below then decides the outcome.
    if (order) {
      auto balance = srv::check_order_balance(state->server, order->member_id, order->mac.value_or(""), amount,
                                              on_account);
      auto const allowed = co_await std::move(balance);
      if (!allowed) co_return Result<Json>{in_error, allowed.error()};
    }
    auto conn = state->db->get_conn();
    auto stored = oq::add_order_item(*conn, *priced);
    if (!stored) co_return Result<Json>{in_error, stored.error()};
    std::string error;
    mac = order_mac(*conn, stored->order_id, error);
    if (!error.empty()) co_return Result<Json>{in_error, error};
    // Reuses the parameter to carry the stored line out of the block, whose end frees the gate
    // before the push and the answer.
    item = std::move(*stored);
  }
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, mac);
  co_return ok(to_json(item));
}

// Makes no balance check and takes no balance gate, since removing a line asks for no further
// money.
asio::awaitable<Result<Json>> remove_order_item(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Order, ORDER_TAKE_AWAY);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  std::optional<std::int64_t> order_id;
  {
    auto conn = state->db->get_conn();
    // The request names only the line, but the settle lock belongs to an order, so the order has
    // to be found first.
    auto row = conn->query_int64("SELECT order_id FROM order_items WHERE id = ?1", id);
    if (row) order_id = *row;
  }
  // Declared outside the branch so that the lock lasts to the end of the command. An unknown line
  // takes no lock and is left to the query's own remove_order_item.
  std::optional<srv::OrderLockGuard> settle;
  if (order_id) {
    auto settle_wait = srv::acquire_order_settle_lock(*order_id);
    settle.emplace(co_await std::move(settle_wait));
  }
  std::optional<std::string> mac;
  Result<bool> removed = [&] {
    auto conn = state->db->get_conn();
    // Must be read before the removal: the join starts from the line, and once that is gone it
    // finds no station to notify.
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

// A positive delta goes through the balance check under the gate; a negative or zero one goes
// straight to the write. The settle lock covers both cases when the line is found.
asio::awaitable<Result<Json>> increment_order_item_qty(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                                       double delta) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  // The sign picks the permission: -1 needs ORDER_TAKE_AWAY, while +1 and 0 need ORDER_ADD.
  auto check = require_cashier_write_access(*state, PermissionArea::Order, delta < 0 ? ORDER_TAKE_AWAY : ORDER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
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
  // Held in an optional outside the branch because it must outlive the check and still be in force
  // at the write further down.
  std::optional<veradazud_server::sync::AsyncMutex<std::monostate>::Guard> gate;
  if (delta > 0) {
    auto gate_wait = srv::order_balance_gate().lock();
    gate.emplace(co_await std::move(gate_wait));
    std::optional<gen::Order> order;
    std::int64_t extra = 0;
    bool on_account = false;
    {
      auto conn = state->db->get_conn();
      auto st = conn->prepare("SELECT order_id, unit_price, discount_amount, qty, line_total FROM order_items "
                              "WHERE id = ?1");
      if (!st) co_return Result<Json>{in_error, veradazud_db::to_text(st.error())};
      st->bind(1, id);
      auto has = st->step();
      if (!has) co_return Result<Json>{in_error, veradazud_db::to_text(has.error())};
      // For a line that is not there, order stays empty, the balance check is skipped and the
      // write below reports the outcome.
      if (*has) {
        auto const line_order = st->int64(0);
        auto const unit_price = st->int64(1);
        auto const discount = st->int64(2);
        auto const qty = st->real(3);
        auto const line_total = st->int64(4);
        // The columns are copied out above because they are not valid after the reset, which ends
        // this read before the next query on the same connection.
        st->reset();
        auto read = oq::get_order(*conn, line_order);
        if (!read) co_return Result<Json>{in_error, read.error()};
        order = std::move(*read);
        std::int64_t net = 0;
        // Prices the whole line at its new quantity with its discount taken off once, and pins an
        // overflow as line_amount does.
        if (__builtin_sub_overflow(oq::line_gross(unit_price, qty + delta), discount, &net))
          net = discount < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        if (__builtin_sub_overflow(net, line_total, &extra)) extra = 0;
        // Only the growth over the stored total is checked. If the new net is 1400 and line_total
        // is 900, extra is 500; a line that does not grow counts as 0, never as a credit.
        if (extra < 1) extra = 0;
        if (order && order->id) {
          auto flag = oq::is_order_on_account(*conn, *order->id);
          on_account = flag && *flag;
        }
      }
    }
    if (order) {
      // Runs even when extra is 0, so an order that the check refuses outright is refused here
      // too.
      auto balance =
          srv::check_order_balance(state->server, order->member_id, order->mac.value_or(""), extra, on_account);
      auto const allowed = co_await std::move(balance);
      if (!allowed) co_return Result<Json>{in_error, allowed.error()};
    }
  }
  std::optional<std::string> mac;
  Result<gen::OrderItem> changed = [&]() -> Result<gen::OrderItem> {
    auto conn = state->db->get_conn();
    // The query receives the delta, not the quantity read for the check, and runs while the settle
    // lock and, for increases, the gate are still held.
    VZ_TRY_ASSIGN(line, oq::increment_order_item_qty(*conn, id, delta));
    std::string error;
    mac = order_mac(*conn, line.order_id, error);
    if (!error.empty()) return {in_error, error};
    return line;
  }();
  // Opens the gate for other additions as soon as the write is over, whether it succeeded or not.
  // Moving this above the write would separate it from the check that allowed it.
  gate.reset();
  if (!changed) co_return Result<Json>{in_error, changed.error()};
  auto const ex = co_await asio::this_coro::executor;
  push_open_orders_after_change(ex, *state, mac);
  co_return ok(to_json(*changed));
}

}  // namespace

// The table is a function-local static: it is built on the first call and lasts until the program
// ends, so the returned span stays valid.
std::span<CommandRow const> order_commands() {
  static CommandRow const ROWS[] = {
      async_row<create_order>("create_order", STATE, arg<gen::Order>("order")),
      async_row<add_order_item>("add_order_item", STATE, arg<gen::OrderItem>("item")),
      async_row<remove_order_item>("remove_order_item", STATE, arg<std::int64_t>("id")),
      async_row<increment_order_item_qty>("increment_order_item_qty", STATE, arg<std::int64_t>("id"),
                                          arg<double>("delta")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
