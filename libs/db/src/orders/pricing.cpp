// Pricing and changing the lines of an open order: a member's plan units
// first, then the member's cafeteria discount. Each change moves stock at
// once and keeps the order's total at the sum of its lines.

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/subscriptions/consumption.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::orders::queries {

namespace ms = veradazud_db::members::membership_service;
namespace subs = veradazud_db::subscriptions::consumption;

namespace {

// Adds, changes and removes order lines and quotes a cart by the same pricing rules. The public
// edits run inside in_own_tx, so line, stock, plan units and order total change together or not at
// all; add_order_item_in_tx serves callers that already hold a transaction. An edit of an existing
// line checks that the order is open before it writes, and refreshes the total last.
// quote_member_cart_total repeats the pricing without writing, so a change to the rules has to be
// made in both places.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // A subtraction can overflow upward only when b is negative and downward only when it is
  // positive, so the sign of b picks the limit.
  return b < 0 ? I64_MAX : I64_MIN;
}

// Runs `body` in a deferred transaction of its own, rolled back on any error.
template <class F>
auto in_own_tx(Connection& c, F&& body) -> decltype(body()) {
  // SQLite refuses a BEGIN inside an open transaction, so code that already holds one must not
  // come through here.
  VZ_DB_TRY(c.execute("BEGIN DEFERRED"));
  auto r = body();
  if (r) {
    auto committed = c.execute("COMMIT");
    // A failed COMMIT can leave the transaction open, and it has to be rolled back before the
    // connection is used again.
    if (!committed) {
      if (c.in_transaction()) (void)c.execute("ROLLBACK");
      return {veradazud_types::in_error, to_text(committed.error())};
    }
    return r;
  }
  if (c.in_transaction()) (void)c.execute("ROLLBACK");
  return r;
}

// Plan units are counted in whole pieces, so quantities such as 0.5 or 1.5 never draw on them.
bool whole_at_least_one(double qty) { return std::isfinite(qty) && qty >= 1.0 && std::floor(qty) == qty; }

// The order's member, trimmed; none for a member-less order.
Result<std::optional<std::string>> order_member(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(member, c.query_text("SELECT member_id FROM orders WHERE id = ?1", order_id));
  if (!member) return std::optional<std::string>{};
  auto const trimmed = veradazud_types::text::trim(*member);
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(trimmed)};
}

Result<OrderItem> read_line(Connection& c, std::int64_t line_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT * FROM order_items WHERE id = ?1"));
  st.bind(1, line_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, std::string(detail::NO_ROWS)};
  return map_order_item(st);
}

}  // namespace

// The rate is in ten-thousandths: a gross of 999 at 550 gives 549450 / 10000 = 54, with the
// fraction dropped. An overflowing product is clamped by sign before the division.
std::int64_t member_discount(std::int64_t gross, std::int64_t bps) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(gross, bps, &product)) product = ((gross < 0) != (bps < 0)) ? I64_MIN : I64_MAX;
  return product / 10000;
}

std::string line_plan_unit_ref(std::int64_t order_id, std::int64_t line_id) {
  return "order:" + std::to_string(order_id) + ":item:" + std::to_string(line_id);
}

// May store two lines but returns one. With 2 plan units available and a quantity of 5, it stores
// a free line of 2 and a priced line of 3, and returns the priced one. The caller's item is
// modified along the way and ends up describing the remainder.
Result<OrderItem> add_order_item_in_tx(Connection& c, OrderItem& item) {
  // A total of 0 is taken as not yet worked out. Any other total from the caller is kept unless
  // the member pricing below replaces it.
  if (item.line_total == 0) item.line_total = saturating_sub(line_gross(item.unit_price, item.qty), item.discount_amount);
  VZ_TRY(ensure_order_open(c, item.order_id));
  // A discount already set by the caller, or a line without a product, bypasses both plan units
  // and the member discount.
  if (item.discount_amount == 0 && item.product_id) {
    VZ_TRY_ASSIGN(member, order_member(c, item.order_id));
    if (member) {
      auto const product_id = *item.product_id;
      if (whole_at_least_one(item.qty)) {
        VZ_TRY_ASSIGN(available, subs::available_product_units(c, *member, product_id));
        if (available >= 1) {
          // The cap lies below 2^63, so the cast stays in range for any finite quantity.
          auto const whole = static_cast<std::int64_t>(std::min(item.qty, 9.0e18));
          auto const units = std::min(available, whole);
          OrderItem free_line = item;
          free_line.qty = static_cast<double>(units);
          // The free line carries its full price as discount. increment_order_item_qty later
          // recognises it by a discount that reaches the gross, and refuses to change its
          // quantity.
          free_line.discount_amount = line_gross(item.unit_price, free_line.qty);
          free_line.line_total = 0;
          // The line goes in before the units are consumed, because the reference needs its id.
          VZ_TRY_ASSIGN(entitled, insert_order_item_row(c, free_line));
          auto const ref = line_plan_unit_ref(item.order_id, entitled.id.value_or(0));
          VZ_TRY(subs::consume_product_units_in_tx(c, *member, product_id, units, PLAN_UNIT_CONTEXT, ref,
                                                   item.unit_price, std::nullopt));
          double const remaining = item.qty - static_cast<double>(units);
          if (remaining <= 0) {
            VZ_TRY(refresh_order_total(c, item.order_id));
            return entitled;
          }
          item.qty = remaining;
        }
      }
      VZ_TRY_ASSIGN(bps, ms::billing_discount_bps(c, *member, MEMBER_PRICING_SCOPE));
      // Prices only what the plan did not cover, replacing the total computed above for the full
      // quantity.
      auto const gross = line_gross(item.unit_price, item.qty);
      item.discount_amount = member_discount(gross, bps);
      item.line_total = saturating_sub(gross, item.discount_amount);
    }
  }
  VZ_TRY_ASSIGN(stored, insert_order_item_row(c, item));
  VZ_TRY(refresh_order_total(c, item.order_id));
  return stored;
}

Result<OrderItem> add_order_item(Connection& c, OrderItem item) {
  return in_own_tx(c, [&]() { return add_order_item_in_tx(c, item); });
}

Result<OrderItem> increment_order_item_qty(Connection& c, std::int64_t line_id, double delta) {
  if (delta == 0.0) return {in_error, std::string(DELTA_ZERO)};
  return in_own_tx(c, [&]() -> Result<OrderItem> {
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT order_id, unit_price, discount_amount, qty FROM order_items WHERE id = ?1"));
    st.bind(1, line_id);
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return {in_error, std::string(detail::NO_ROWS)};
    auto const order_id = st.int64(0);
    auto const unit_price = st.int64(1);
    auto discount = st.int64(2);
    auto const old_qty = st.real(3);
    st.reset();
    VZ_TRY(ensure_order_open(c, order_id));
    double const new_qty = old_qty + delta;
    // Written as a negation so that a NaN quantity is refused along with zero and negative ones.
    if (!(new_qty > 0)) return {in_error, std::string(QTY_NOT_POSITIVE)};
    if (discount > 0) {
      if (discount >= line_gross(unit_price, old_qty)) return {in_error, std::string(ENTITLEMENT_LINE_FIXED)};
      if (old_qty > 0) {
        // The discount grows and shrinks with the quantity: 100 off a quantity of 2 becomes 3 / 2
        // * 100 = 150 at a quantity of 3.
        double const scaled = std::round(new_qty / old_qty * static_cast<double>(discount));
        if (std::isnan(scaled)) discount = 0;
        else if (scaled >= 9223372036854775807.0) discount = I64_MAX;
        else discount = static_cast<std::int64_t>(scaled);
      }
    }
    auto const line_total = saturating_sub(line_gross(unit_price, new_qty), discount);
    VZ_DB_TRY(c.exec("UPDATE order_items SET discount_amount = ?1 WHERE id = ?2", discount, line_id));
    VZ_DB_TRY(c.exec("UPDATE order_items SET qty = ?1, line_total = ?2 WHERE id = ?3", new_qty, line_total, line_id));
    if (c.changes() == 0) return {in_error, std::string(LINE_GONE)};
    VZ_TRY(sync_line_stock(c, line_id, std::nullopt, new_qty));
    VZ_TRY(refresh_order_total(c, order_id));
    return read_line(c, line_id);
  });
}

Result<bool> remove_order_item(Connection& c, std::int64_t line_id) {
  return in_own_tx(c, [&]() -> Result<bool> {
    VZ_DB_TRY_ASSIGN(order_id, c.query_int64("SELECT order_id FROM order_items WHERE id = ?1", line_id));
    // An unknown line is not an error: these steps are skipped, the delete matches nothing and the
    // result is false. For a known line, units and stock are given back while its row still
    // exists.
    if (order_id) {
      VZ_TRY(ensure_order_open(c, *order_id));
      VZ_TRY(subs::restore_product_units_in_tx(c, line_plan_unit_ref(*order_id, line_id)));
      VZ_TRY(sync_line_stock(c, line_id, std::nullopt, 0.0));
    }
    VZ_DB_TRY(c.exec("DELETE FROM order_items WHERE id = ?1", line_id));
    bool const deleted = c.changes() > 0;
    if (order_id) VZ_TRY(refresh_order_total(c, *order_id));
    return deleted;
  });
}

Result<std::int64_t> quote_member_cart_total(Connection& c, std::optional<std::string_view> member_id,
                                            std::vector<CartLine> const& lines) {
  std::string member;
  if (member_id) member = std::string(veradazud_types::text::trim(*member_id));
  std::int64_t total = 0;
  auto add = [&](std::int64_t v) {
    // The running total stops at the 64-bit limit instead of wrapping round.
    if (__builtin_add_overflow(total, v, &total)) total = v < 0 ? I64_MIN : I64_MAX;
  };
  if (member.empty()) {
    for (auto const& l : lines) add(line_gross(l.unit_price, l.qty));
    return total;
  }
  VZ_TRY_ASSIGN(bps, ms::billing_discount_bps(c, member, MEMBER_PRICING_SCOPE));
  // Lines for the same product share its units. With 3 available and two lines of 2, the first
  // takes 2 and the second takes 1, leaving 1 to be paid for.
  std::map<std::int64_t, std::int64_t> units_left;
  for (auto const& l : lines) {
    double remaining = l.qty;
    if (l.product_id && l.qty > 0 && std::isfinite(l.qty) && std::floor(l.qty) == l.qty) {
      auto it = units_left.find(*l.product_id);
      if (it == units_left.end()) {
        VZ_TRY_ASSIGN(avail, subs::available_product_units(c, member, *l.product_id));
        it = units_left.emplace(*l.product_id, avail).first;
      }
      auto const whole = static_cast<std::int64_t>(std::min(l.qty, 9.0e18));
      auto const used = std::min(it->second, whole);
      if (used > 0) {
        it->second -= used;
        remaining = l.qty - static_cast<double>(used);
      }
    }
    // Skips a line fully covered by the plan, and also one whose quantity is zero, negative or
    // NaN.
    if (!(remaining > 0)) continue;
    auto const gross = line_gross(l.unit_price, remaining);
    add(saturating_sub(gross, member_discount(gross, bps)));
  }
  return total;
}

}  // namespace veradazud_db::orders::queries
