#pragma once
// The order store: orders and their lines, the stock their product lines take
// out of the catalogue, and the moves of an order between 'open', 'closed',
// 'cancelled' and 'refunded'.
//
// Every function runs on the connection (or the transaction open on it) that
// the caller holds and opens nothing of its own; the `_in_tx` ones belong
// inside the caller's transaction, which undoes their partial work on failure.
// Errors are the store's codes below or the database's message text.
//
// Stock is kept exact by `stock_deducted_qty` of each line: a movement only
// moves the difference between a target quantity and what the line already
// took, so closing or cancelling twice moves nothing more.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/cafeteria/table.hpp"
#include "veradazud_types/types/general/order.hpp"

namespace veradazud_db::orders::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Order;
using veradazud_types::types::general::OrderItem;
using veradazud_types::types::general::OrderItemPreview;
using veradazud_types::types::cafeteria::BillOrder;

inline constexpr std::string_view ORDER_NOT_FOUND = "orderNotFound";
inline constexpr std::string_view ORDER_NOT_OPEN_PREFIX = "orderNotOpen:";
// A line or an order total beyond what the ledger can book.
inline constexpr std::string_view AMOUNT_TOO_LARGE = "amountTooLarge";
inline constexpr std::string_view DELTA_ZERO = "delta must not be zero";
inline constexpr std::string_view QTY_NOT_POSITIVE = "resulting quantity must be greater than zero";
// The free part of a line paid with plan units keeps its quantity; only
// removing it gives the units back.
inline constexpr std::string_view ENTITLEMENT_LINE_FIXED = "entitlementLineFixed";
inline constexpr std::string_view LINE_GONE = "order item not found (possibly deleted concurrently)";
// The context type and the context of member pricing.
inline constexpr std::string_view PLAN_UNIT_CONTEXT = "order";
inline constexpr std::string_view MEMBER_PRICING_SCOPE = "cafeteria";
// The stock-log note of the sweep that closes a station's leftover orders
// when a new session starts.
inline constexpr std::string_view ORPHAN_ORDERS_SWEEP_NOTE = "orphan_orders_sweep";
// A movement smaller than this is rounding noise, not a movement.
inline constexpr double STOCK_EPSILON = 1e-9;

// ---- rows -------------------------------------------------------------------

// The order with that id; none when there is no such row.
[[nodiscard]] Result<std::optional<Order>> get_order(Connection& c, std::int64_t order_id);
// Maps a row of "SELECT * FROM orders" by column name. The columns later
// upgrades added (ticket_id, delivered_at, tab_id, source) are lenient: a
// missing or unreadable one gives none, and `source` then "cafeteria".
[[nodiscard]] Result<Order> map_order(Stmt const& row);

// Inserts an order: `cashier_id`, `member_id`, `ticket_id`, `mac` and `note`
// as given, the status when it is not blank ('open' else; a status outside
// the table's four fails on its check), the total (0 when absent), the
// source when it is one of the four known ones ('cafeteria' else). Returns
// the stored order; "orderNotFound" when it cannot be read back.
[[nodiscard]] Result<Order> create_order(Connection& c, Order const& order);
// Books the order on its member's account (a counter order settled later);
// no status test, an id without a row is no error.
[[nodiscard]] Result<void> mark_order_on_account(Connection& c, std::int64_t order_id);
// True only when the order's on-account mark is exactly 1; no row: false.
[[nodiscard]] Result<bool> is_order_on_account(Connection& c, std::int64_t order_id);
// "orderNotOpen:" and the status unless the order is 'open'; no row:
// "orderNotFound".
[[nodiscard]] Result<void> ensure_order_open(Connection& c, std::int64_t order_id);
// Sets the total to the sum of the lines (0 without lines).
[[nodiscard]] Result<void> refresh_order_total(Connection& c, std::int64_t order_id);

// ---- lines ------------------------------------------------------------------

// Maps a row of "SELECT * FROM order_items"; every column strict.
[[nodiscard]] Result<OrderItem> map_order_item(Stmt const& row);
// The order's lines in id order.
[[nodiscard]] Result<std::vector<OrderItem>> get_order_items(Connection& c, std::int64_t order_id);
// Quantity in thousandths: rounded half away from zero, 0 for anything not
// finite or below one thousandth, saturating at the 64-bit maximum.
std::int64_t qty_thousandths(double qty);
// Gross of a line: (unit price x thousandths + 500) / 1000, truncated.
std::int64_t line_gross(std::int64_t unit_price, double qty);
// Writes the line as given (no pricing, no status test), takes its stock and
// reads it back.
[[nodiscard]] Result<OrderItem> insert_order_item_row(Connection& c, OrderItem const& item);
// Member discount of a gross at `bps` basis points: gross x bps (saturating)
// / 10000, truncated toward zero.
std::int64_t member_discount(std::int64_t gross, std::int64_t bps);
// "order:<order>:item:<line>", the reference of a line's plan units.
std::string line_plan_unit_ref(std::int64_t order_id, std::int64_t line_id);
// Adds a line to an open order inside the caller's transaction. A line total
// of 0 becomes gross - discount. On a member's order a product line given
// without a discount is priced for the member: whole quantities draw the
// member's plan units first (a free "entitlement" line), the rest gets the
// member's cafeteria discount as a second line. Returns the line inserted
// last (the entitlement line when the units covered everything); the order's
// total is refreshed. A failure after the first line leaves the rollback to
// the caller.
[[nodiscard]] Result<OrderItem> add_order_item_in_tx(Connection& c, OrderItem& item);
// add_order_item_in_tx in a deferred transaction of its own.
[[nodiscard]] Result<OrderItem> add_order_item(Connection& c, OrderItem item);
// Changes a line's quantity by `delta` in its own transaction: the discount
// scales with the quantity, stock follows at once, the order total is
// refreshed. Refuses a zero delta, a result of 0 or less and an entitlement
// line.
[[nodiscard]] Result<OrderItem> increment_order_item_qty(Connection& c, std::int64_t line_id, double delta);
// Deletes a line of an open order in its own transaction, giving back its
// plan units and its stock; false when there was no such line.
[[nodiscard]] Result<bool> remove_order_item(Connection& c, std::int64_t line_id);

// One line of a cart to quote.
struct CartLine {
  std::optional<std::int64_t> product_id;
  std::int64_t unit_price = 0;
  double qty = 0;
};
// What the cart would cost the member (plan units first, then the member's
// cafeteria discount); without a member the plain sum of the gross amounts.
// Reads only.
[[nodiscard]] Result<std::int64_t> quote_member_cart_total(Connection& c, std::optional<std::string_view> member_id,
                                                          std::vector<CartLine> const& lines);

// ---- stock of order lines -------------------------------------------------------

// Moves the line's product stock so that the line has `target` out of stock:
// stock leaves only a product that counts it (reason 'sale'), and comes back
// whatever the product's counting says (reason 'return'); each movement
// writes one stock-log row with the order's cashier and the note.
[[nodiscard]] Result<void> sync_line_stock(Connection& c, std::int64_t line_id, std::optional<std::string_view> note,
                                           double target);
// (line id, quantity) of the order's lines that have a product.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, double>>> order_line_ids(Connection& c,
                                                                                  std::int64_t order_id);
// Takes whatever of each product line is still missing from stock.
[[nodiscard]] Result<void> apply_stock_for_closed_order(Connection& c, std::int64_t order_id,
                                                        std::optional<std::string_view> note);
// Gives back everything each product line took.
[[nodiscard]] Result<void> restore_stock_for_cancelled_order(Connection& c, std::int64_t order_id);

// ---- closing and cancelling -------------------------------------------------------

// Closes an open order: its missing stock is taken and its total fixed from
// its lines. A closed order is returned unchanged; any other status fails
// with "orderNotOpen:" and the status, no row with "orderNotFound".
[[nodiscard]] Result<Order> close_order_in_tx(Connection& c, std::int64_t order_id);
// Closes, in ascending id order, the open orders on no guest tab of the
// station, with a member (given and not empty) also the member's station-less
// orders that are not on account, created up to the bound when one is given.
// The note goes on the stock-log rows. Returns the ids closed, ascending.
[[nodiscard]] Result<std::vector<std::int64_t>> close_open_orders_in_tx(Connection& c, std::string_view mac,
                                                                        std::optional<std::string_view> member_id,
                                                                        std::optional<std::string_view> note,
                                                                        std::optional<std::int64_t> created_up_to);
// The open orders on no guest tab whose station key starts with `prefix`
// (compared as text, no pattern), their totals summed per station key.
[[nodiscard]] Result<std::map<std::string, std::int64_t>> sum_open_orders_totals_by_mac_prefix(Connection& c,
                                                                                            std::string_view prefix);
// Voids a closed order: its stock comes back and it becomes 'cancelled'. An
// order in any other status is returned unchanged; no row: "orderNotFound".
[[nodiscard]] Result<Order> cancel_settled_order_in_tx(Connection& c, std::int64_t order_id);

// Cancels an open, undelivered order with its stock given back (in its own
// transaction; none may be open on the connection). A delivered open order
// fails with "orderNotOpen:delivered"; any other status is returned
// unchanged; no row: "orderNotFound".
[[nodiscard]] Result<Order> cancel_order(Connection& c, std::int64_t order_id);
// Stamps an open order as handed over, keeping an earlier stamp
// ("orderNotOpen:" and the status otherwise, "orderNotFound"); the order after.
[[nodiscard]] Result<Order> mark_order_delivered(Connection& c, std::int64_t order_id);
// Clears the handed-over mark of an open order ("orderNotOpen:" and the
// status otherwise, "orderNotFound"); the order after.
[[nodiscard]] Result<Order> unmark_order_delivered(Connection& c, std::int64_t order_id);
// Cancels an open order with its stock given back, handed over or not (in
// its own transaction); "orderNotOpen:" and the status otherwise.
[[nodiscard]] Result<Order> void_delivered_order(Connection& c, std::int64_t order_id);
// In its own deferred transaction: 'open' becomes 'cancelled' and every
// product line's stock comes back; an order no longer open is left alone.
[[nodiscard]] Result<void> cancel_open_order_with_stock(Connection& c, std::int64_t order_id);

// ---- open orders of a session -------------------------------------------------------

// Ids, ascending, of the station's open orders on no guest tab; with a member
// (given and not empty) also the member's station-less orders not on account.
// Sees the caller's uncommitted changes.
[[nodiscard]] Result<std::vector<std::int64_t>> open_order_ids_for_session_in_tx(
    Connection& c, std::string_view mac, std::optional<std::string_view> member_id);

// The sum of the totals of the same orders as open_order_ids_for_session_in_tx
// (0 when none).
[[nodiscard]] Result<std::int64_t> sum_open_orders_total_for_session(Connection& c, std::string_view mac,
                                                                   std::optional<std::string_view> member_id);

// ---- reads for the window ---------------------------------------------------------

// The label and unit count of a service charge's note ('usb_copy': the
// copied folder and its megabytes; 'print': the document and its colour plus
// black-and-white pages); neither for any other source.
struct ServiceNote {
  std::optional<std::string> label;
  std::optional<std::int64_t> units;
};
ServiceNote parse_service_note(std::string_view note, std::string_view source);

// The order screen's list: cafeteria orders only (never service charges, AI
// chat or session payment transfers), newest first, 200 from 0 by default;
// the bounds on `created_at` are inclusive.
[[nodiscard]] Result<std::vector<Order>> get_orders(Connection& c, std::optional<std::string> const& status,
                                                    std::optional<std::uint32_t> limit,
                                                    std::optional<std::uint32_t> offset,
                                                    std::optional<std::int64_t> from, std::optional<std::int64_t> to);
// One preview per id asked for, in that order (repeats repeated; an id
// without an order gets an empty, not cancellable preview).
[[nodiscard]] Result<std::vector<OrderItemPreview>> get_order_item_previews(Connection& c,
                                                                          std::vector<std::int64_t> const& ids);
// The station's open orders on no guest tab, newest first.
[[nodiscard]] Result<std::vector<Order>> list_open_orders_for_mac(Connection& c, std::string_view mac);
// The session's open bill as bill records, newest first with their lines in
// line order; with a member (given and not empty) also the member's orders
// that belong to no station, on account or not.
[[nodiscard]] Result<std::vector<BillOrder>> list_open_bill_orders_for_session(
    Connection& c, std::string_view mac, std::optional<std::string_view> member_id, std::string const& currency);

}  // namespace veradazud_db::orders::queries
