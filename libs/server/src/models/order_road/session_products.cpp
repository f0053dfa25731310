// Products put on a running session from the window, settled at once as a
// hand-over.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/order_road/session_products.hpp"

#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/order_road/common.hpp"
#include "veradazud_server/models/order_road/hand_over.hpp"
#include "veradazud_server/models/order_road/lines.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/order_locks.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::order_road {

namespace {

namespace asio = boost::asio;
namespace oq = veradazud_db::orders::queries;
namespace gt = veradazud_db::guest_tabs::queries;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace text = veradazud_types::text;
using veradazud_types::in_error;
using state::AppState;
using R = Result<gen::Order>;

R fail(std::string_view code) { return {in_error, std::string(code)}; }
R fail_db(veradazud_db::DbError const& e) { return {in_error, veradazud_db::to_text(e)}; }

// Text made up only of blanks counts as absent, the same as no value.
bool present(std::optional<std::string> const& v) { return v && !text::trim(*v).empty(); }

// The limit counts entries in the request, not units; exactly 100 entries still pass.
constexpr std::size_t ITEMS_MAX = 100;
constexpr std::size_t NOTE_CHARS = 500;
constexpr char CONSOLE_PREFIX[] = "console:";
constexpr std::string_view EMPTY_ORDER = "add_products.empty_order";
constexpr std::string_view TOO_MANY_ITEMS = "add_products.too_many_items";
constexpr std::string_view CLIENT_NOT_FOUND = "add_products.client_not_found";
constexpr std::string_view NO_ACTIVE_SESSION = "add_products.no_active_session";
constexpr std::string_view BILL_ATTACH_FAILED = "add_products.bill_attach_failed";
constexpr std::string_view ORDER_READ_BACK_FAILED = "add_products.order_not_found";
constexpr std::string_view APP_STATE_NOT_INITIALIZED = "appStateNotInitialized";

// The first `n` characters of UTF-8 text.
std::string cut_chars(std::string const& s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted, and the cut
    // falls just before character n + 1. With n = 2, "aéb" is cut at byte 3, which keeps both
    // bytes of "é". Text of n characters or fewer comes back whole.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
  }
  return s;
}

// A console's id after the exact prefix: decimal digits only, 32 bits.
std::optional<std::uint32_t> console_of_key(std::string_view key) {
  if (key.substr(0, sizeof(CONSOLE_PREFIX) - 1) != CONSOLE_PREFIX) return std::nullopt;
  auto rest = key.substr(sizeof(CONSOLE_PREFIX) - 1);
  // Ten digits are enough for any 32-bit value and keep the 64-bit sum below from overflowing.
  // Longer input is refused even when the extra digits are leading zeros.
  if (rest.empty() || rest.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 does not.
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Who the new order is for: the running session's member or ticket.
struct Target {
  std::optional<std::int64_t> tab;
  std::optional<std::string> member;
  std::optional<std::string> ticket;
};

// Turns the key into a target by trying a guest tab, then a console, then a connected client. An
// unknown key and a known one with nothing running give different error codes. The key is held by
// reference across suspension points, so the caller must keep it alive until the await is done.
asio::awaitable<Result<Target>> resolve_target(std::shared_ptr<AppState> state, std::string const& key) {
  using T = Result<Target>;
  Target out;
  if (key.starts_with("tab:")) {
    out.tab = tab_of_key(key);
    if (!out.tab) co_return T{in_error, std::string(CLIENT_NOT_FOUND)};
    auto conn = state->db->get_conn();
    auto tab = gt::get_tab(*conn, *out.tab);
    // Two levels are checked here: the outer result carries a database error, the inner optional
    // tells whether the tab exists.
    if (!tab) co_return T{in_error, tab.error()};
    if (!*tab) co_return T{in_error, std::string(CLIENT_NOT_FOUND)};
    if ((*tab)->status != "open") co_return T{in_error, std::string(NO_ACTIVE_SESSION)};
    co_return out;
  }
  if (key.starts_with(CONSOLE_PREFIX)) {
    auto const console = console_of_key(key);
    if (!console) co_return T{in_error, std::string(CLIENT_NOT_FOUND)};
    auto conn = state->db->get_conn();
    auto known = conn->query_int64("SELECT 1 FROM consoles WHERE id = ?1", static_cast<std::int64_t>(*console));
    if (!known) co_return T{in_error, veradazud_db::to_text(known.error())};
    if (!known->has_value()) co_return T{in_error, std::string(CLIENT_NOT_FOUND)};
    // If several unfinished sessions exist for the device, the one with the highest id is taken.
    auto running = conn->query_int64(
        "SELECT id FROM console_sessions WHERE device_id = ?1 AND completed = 0 AND end_time IS NULL "
        "ORDER BY id DESC LIMIT 1",
        static_cast<std::int64_t>(*console));
    if (!running) co_return T{in_error, veradazud_db::to_text(running.error())};
    if (!running->has_value()) co_return T{in_error, std::string(NO_ACTIVE_SESSION)};
    auto member = conn->query_text("SELECT member_id FROM console_sessions WHERE id = ?1", **running);
    if (member && *member && !text::trim(**member).empty()) out.member = **member;
    co_return out;
  }
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await state->server->lock();
    rec = g->get_client(key);
  }
  if (!rec) co_return T{in_error, std::string(CLIENT_NOT_FOUND)};
  auto r = co_await (*rec)->lock();
  if (!r->connection) co_return T{in_error, std::string(CLIENT_NOT_FOUND)};
  if (!r->session) co_return T{in_error, std::string(NO_ACTIVE_SESSION)};
  // The member takes precedence; a ticket is used only when no non-blank member id is present.
  if (r->member && present(r->member->id)) out.member = r->member->id;
  else if (present(r->ticket_id)) out.ticket = r->ticket_id;
  co_return out;
}

// Only the product id and quantity are copied from the request, so the price sent with an item
// never reaches the order. The first item that can't be priced fails the whole list.
Result<std::vector<gen::OrderItem>> priced_lines(veradazud_db::Connection& c,
                                                 std::vector<cs::PlaceOrderItem> const& items) {
  std::vector<gen::OrderItem> out;
  out.reserve(items.size());
  for (auto const& it : items) {
    gen::OrderItem sent;
    sent.product_id = static_cast<std::int64_t>(it.product_id);
    sent.qty = it.qty;
    auto priced = catalog_priced_order_item(c, sent);
    if (!priced) return {in_error, priced.error()};
    out.push_back(std::move(*priced));
  }
  return out;
}

// Writes the order, its lines and the optional tab link in one transaction. Commit is the last
// step, so every early return leaves the transaction uncommitted.
Result<gen::Order> store_products_order(veradazud_db::Connection& c, gen::Order order,
                                        std::vector<gen::OrderItem> lines, std::optional<std::int64_t> tab) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return fail_db(tx.error());
  auto created = oq::create_order(c, order);
  if (!created) return created;
  if (!created->id) return fail(ORDER_READ_BACK_FAILED);
  for (auto& line : lines) {
    // The lines were priced before the order existed, so the id it has just been given is filled
    // in here.
    line.order_id = *created->id;
    auto added = oq::add_order_item_in_tx(c, line);
    if (!added) return {in_error, added.error()};
  }
  if (tab) {
    auto attached = gt::attach_order_to_tab(c, *tab, *created->id);
    // A database error and a refused attachment both end in the same code.
    if (!attached || !*attached) return fail(BILL_ATTACH_FAILED);
  }
  // Read back inside the transaction, after the lines are added, so the caller gets the row as
  // stored rather than the object passed in.
  auto back = oq::get_order(c, *created->id);
  if (!back) return {in_error, back.error()};
  if (!*back) return fail(ORDER_READ_BACK_FAILED);
  auto committed = tx->commit();
  if (!committed) return fail_db(committed.error());
  return std::move(**back);
}

// The new open order of the target with one line per product, priced from
// the catalogue; nothing is stored when any step fails.
asio::awaitable<R> create_session_products_order(std::shared_ptr<AppState> state, std::string key,
                                                 std::vector<cs::PlaceOrderItem> items,
                                                 std::optional<std::string> cashier_id,
                                                 std::optional<std::string> note, HandOverGate const& cashier_gate) {
  if (items.empty()) co_return fail(EMPTY_ORDER);
  if (items.size() > ITEMS_MAX) co_return fail(TOO_MANY_ITEMS);
  for (auto const& it : items) {
    // Checked for every item before any lock or database work; the negated form also refuses NaN.
    if (!(it.qty > 0)) co_return fail(INVALID_QUANTITY);
    if (it.unit_price < 0) co_return fail(INVALID_PRICE);
  }
  {
    auto g = co_await state->server->lock();
    if (!g->app_state) co_return fail(APP_STATE_NOT_INITIALIZED);
  }
  auto resolve = resolve_target(state, key);
  auto target = co_await std::move(resolve);
  if (!target) co_return R{in_error, target.error()};

  auto gate_wait = srv::order_balance_gate().lock();
  // The guard lives to the end of this coroutine, so the total, the balance check and the stored
  // order all fall under one hold. Releasing it sooner would let another order holding the same
  // gate slip in between the check and the write.
  auto const gate = co_await std::move(gate_wait);
  std::int64_t total = 0;
  // Starts as an error only because a value is needed before the block; pricing overwrites it. It
  // is declared out here because the lines are needed again when the order is stored.
  Result<std::vector<gen::OrderItem>> lines{in_error, std::string()};
  {
    auto conn = state->db->get_conn();
    lines = priced_lines(*conn, items);
    if (!lines) co_return R{in_error, lines.error()};
    std::vector<oq::CartLine> cart;
    for (auto const& l : *lines) cart.push_back({l.product_id, l.unit_price, l.qty});
    std::optional<std::string_view> member;
    if (target->member) member = *target->member;
    // The quote takes the member into account when there is one. If it fails, total is still zero
    // and the gross amounts of the lines are summed instead, with an addition that stops at the
    // limit rather than overflowing.
    auto quote = oq::quote_member_cart_total(*conn, member, cart);
    if (quote) total = *quote;
    else
      for (auto const& l : *lines) total = veradazud_types::money::saturating_add(total, oq::line_gross(l.unit_price, l.qty));
  }
  // For a guest tab the key is not passed on to the check; consoles and clients are checked under
  // their own key.
  auto balance = srv::check_order_balance(state->server, target->member, target->tab ? std::string() : key, total,
                                          false);
  auto const allowed = co_await std::move(balance);
  if (!allowed) co_return R{in_error, allowed.error()};

  gen::Order order;
  order.cashier_id = cashier_id;
  order.member_id = target->member;
  order.ticket_id = target->ticket;
  order.mac = key;
  order.status = "open";
  // Counted in characters, not bytes, so a long note is shortened without splitting a multi-byte
  // character.
  if (note) order.note = cut_chars(*note, NOTE_CHARS);
  // The lambda confines the connection to the store step, so it is not held while the log entry is
  // awaited. The lines are moved out here and must not be used afterwards.
  R stored = [&] {
    auto conn = state->db->get_conn();
    return store_products_order(*conn, order, std::move(*lines), target->tab);
  }();
  if (!stored) co_return stored;
  // Lists the items as they were sent, while total_minor in the same entry comes from the stored
  // order.
  std::string summary;
  for (auto const& it : items) {
    if (!summary.empty()) summary += ",";
    summary += std::to_string(it.product_id) + "x" + std::to_string(it.qty);
  }
  auto const detail = "order_id=" + std::to_string(stored->id.value_or(0)) + " items=" + summary +
                      " total_minor=" + std::to_string(stored->total_amount);
  auto log = cashier_gate.log_activity(cashier_id.value_or(""), stored->member_id, key, "cashierAddedProducts",
                                       detail);
  co_await std::move(log);
  co_return stored;
}

}  // namespace

// Creates the order, announces it, then settles it, and passes on the first error it meets. The
// gate is taken by reference and used after suspension points, so it must outlive the whole
// operation; the other arguments are owned by the coroutine.
asio::awaitable<R> add_products_to_client_session(std::shared_ptr<AppState> state, std::string mac,
                                                  std::vector<cs::PlaceOrderItem> items, std::optional<std::string> note,
                                                  HandOverGate const& gate) {
  auto lock = money::acquire_money_write_lock();
  // Taken before the cashier check and kept until settling has finished, so no other holder of the
  // money write lock runs between creating the order and settling it. The order balance gate is
  // taken inside this lock; code needing both should keep that order to avoid a deadlock.
  auto const money_lock = co_await std::move(lock);
  auto check = gate.require_cashier();
  auto const access = co_await std::move(check);
  // No order is created without a cashier; the id obtained here is used for the order, the log
  // entry and the settlement.
  if (!access) co_return R{in_error, access.error()};
  std::optional<std::string> const cashier_id = *access;
  auto create = create_session_products_order(state, mac, std::move(items), cashier_id, std::move(note), gate);
  auto created = co_await std::move(create);
  if (!created) co_return created;
  auto const ex = co_await asio::this_coro::executor;
  // Sent once the order is committed and before it is settled, so the push comes while the order
  // has just been stored as open.
  push_open_orders_after_change(ex, *state, created->mac);
  // With neither a usable key nor a member the order is returned as created, without being
  // settled.
  if (!present(created->mac) && !present(created->member_id)) co_return created;
  if (!created->id) co_return fail(ORDER_ID_MISSING);
  auto settle = confirm_and_settle_order(state, *created->id, cashier_id, gate.log_activity);
  // The caller receives the outcome of settling, not the order as first stored. The order was
  // committed in an earlier transaction, so an error here does not mean that nothing was written.
  co_return co_await std::move(settle);
}

}  // namespace veradazud_server::models::order_road
