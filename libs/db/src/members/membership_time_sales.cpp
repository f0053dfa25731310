// Minutes sold at the till and minutes of play billed in one go.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace {

// 60 minutes times 10000 basis points. An hourly rate multiplied by a basis point factor and by
// minutes, divided by this, gives minor units.
constexpr std::int64_t BILLING_UNIT = 600000;
using u128 = unsigned __int128;

}  // namespace

// Sells minutes at an hourly rate: prices them, takes off the payment method discount, then books
// purchase, lots, ledger row, loyalty event and log entry. All checks and the pricing run before
// the savepoint, so a refused request has written nothing.
Result<MembershipActionResult> sell_time_paid_discounted(Connection& c, TimeSaleRequest const& r) {
  if (r.minutes < 1 || r.minutes > MAX_MANUAL_TIME_MINUTES) return {in_error, std::string(INVALID_SELL_TIME_MINUTES)};
  if (r.hourly_rate_minor < 1) return {in_error, std::string(INVALID_HOURLY_RATE_MINOR)};
  VZ_TRY(validate_member_exists(c, r.member_id));
  std::int64_t product = 0;
  // The overflow test comes first because the later comparisons need a valid product. The product
  // is still 60 times the price, hence the bound times 60.
  if (__builtin_mul_overflow(r.minutes, r.hourly_rate_minor, &product) || product < 1 ||
      product > MAX_ACTION_AMOUNT_MINOR * 60) {
    // The money ledger cannot book more than its bound.
    return {in_error, std::string(INVALID_TOP_UP_AMOUNT)};
  }
  // Rounds up to a whole minor unit: 50 minutes at 125 an hour is 6250, and (6250 + 59) / 60 gives
  // 105 rather than 104.
  std::int64_t const list_price = (product + 59) / 60;
  std::int64_t discount_minor = 0;
  std::int64_t applied_bps = 0;
  // Internal payment methods get no method discount, whatever rate the request carries.
  bool const internal_method =
      r.payment_method && veradazud_db::transactions::collection::is_internal_payment_method(*r.payment_method);
  if (r.method_discount_bps > 0 && !internal_method) {
    auto const bps = std::min<std::int64_t>(r.method_discount_bps, 10000);
    // Rounds half up, with a 128-bit intermediate so the multiplication cannot overflow. A list
    // price of 105 at 1000 basis points gives (105000 + 5000) / 10000 = 11, so 94 is paid.
    auto const d = static_cast<std::int64_t>((static_cast<u128>(list_price) * bps + 5000) / 10000);
    discount_minor = std::min(d, list_price);
    // A discount that rounds to 0 also records a rate of 0, as with a list price of 4 at 1000
    // basis points. Snapshot and ledger row thus never show a rate without an amount.
    applied_bps = discount_minor > 0 ? bps : 0;
  }
  auto const payment = list_price - discount_minor;
  auto const now = now_epoch();
  // From here on the steps stand or fall together. The purchase must come before the lots, which
  // carry its id, and the ledger row before the link that joins it to the purchase.
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_time_sale"));
  VZ_TRY_ASSIGN(bonus, topup_bonus_on_tx(c, BonusSaleKind::TimeSale, r.minutes, payment,
                                         r.payment_method ? std::optional<std::string_view>(*r.payment_method)
                                                          : std::nullopt));
  // Keeps the terms of the sale as they were applied: the capped rate rather than the requested
  // one, and JSON null when no payment method was given.
  nlohmann::json snap = {{"created_at_epoch", now},
                         {"entitlement_bonus_minor", 0},
                         {"entitlement_bonus_minutes", bonus},
                         {"entitlement_paid_minor", 0},
                         {"entitlement_paid_minutes", r.minutes},
                         {"hourly_rate_minor", r.hourly_rate_minor},
                         {"kind", "time_sale"},
                         {"method_discount_bps", applied_bps},
                         {"method_discount_minor", discount_minor},
                         {"minutes", r.minutes},
                         {"name", "Time Sale"},
                         {"payment_method", r.payment_method ? nlohmann::json(*r.payment_method) : nlohmann::json()},
                         {"payment_minor", payment}};
  NewPurchase p;
  p.member_id = r.member_id;
  p.purchased_at = now;
  p.starts_at = now;
  p.payment_minor = payment;
  p.entitlement_paid_minutes = r.minutes;
  p.entitlement_bonus_minutes = bonus;
  p.currency = r.currency;
  p.snapshot_json = snap.dump();
  p.cashier_id = r.cashier_id;
  p.note = r.note;
  VZ_TRY_ASSIGN(purchase_id, insert_membership_purchase(c, p));
  // ?5 is bound to both total and remaining minutes, so a new lot starts full. Sold time fits both
  // device kinds and has no expiry.
  static constexpr char INSERT_LOT[] =
      "INSERT INTO member_time_lots (id, member_id, purchase_id, source_kind, device_scope, total_minutes, "
      "remaining_minutes, expires_at, status, cashier_id, note) VALUES (?1, ?2, ?3, ?4, 'both', ?5, ?5, NULL, 'active', "
      "?6, ?7)";
  // The id is kept in a variable because the loyalty event below refers to this lot.
  auto const paid_lot = veradazud_types::new_uuid_v4();
  VZ_DB_TRY(c.exec(INSERT_LOT, paid_lot, r.member_id, purchase_id, "paid", r.minutes, r.cashier_id, r.note));
  // Bonus minutes get a lot of their own, so later draws can be counted against the purchase by
  // source kind. No bonus means no row rather than an empty lot.
  if (bonus >= 1) {
    VZ_DB_TRY(c.exec(INSERT_LOT, veradazud_types::new_uuid_v4(), r.member_id, purchase_id, "bonus", bonus,
                     r.cashier_id, "topup_bonus"));
  }
  LedgerRowRequest row;
  row.transaction_type = "member_time_sale";
  row.amount_minor = payment;
  row.currency = r.currency;
  row.vat_rate = r.vat_rate;
  row.payment_method = r.payment_method;
  row.cashier_id = r.cashier_id;
  row.note = r.note;
  row.member_id = r.member_id;
  row.discount_minor = discount_minor;
  row.discount_bps = applied_bps;
  VZ_TRY_ASSIGN(row_id, insert_transaction_row_linked(c, row));
  VZ_TRY(link_purchase_sale(c, purchase_id, row_id));
  // Loyalty is based on the discounted payment, not on the list price.
  VZ_TRY(add_loyalty_event(c, r.member_id, "spend", payment, "member_time_lots", paid_lot, r.cashier_id, r.note,
                           read_earn_toggles(c).on_spend));
  VZ_TRY(add_membership_log(c, "memberTimeSold", r.member_id, r.cashier_id,
                            "minutes=" + std::to_string(r.minutes) + " hourly_rate_minor=" +
                                std::to_string(r.hourly_rate_minor) + " total_minor=" + std::to_string(payment) +
                                " bonus_minutes=" + std::to_string(bonus)));
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());
  MembershipActionResult res;
  res.action = "sell_time_paid";
  res.member_id = r.member_id;
  res.purchase_id = std::move(purchase_id);
  // The consumed fields carry the sale here: the amount paid and the minutes bought, without the
  // bonus.
  res.consumed_minor = payment;
  res.consumed_minutes = r.minutes;
  res.summary = std::move(summary);
  return res;
}

// Bills played minutes in one go: time lots first, then the rest is priced and drawn from the
// wallet, and what neither covers is returned as uncovered money and minutes. A shortage is not an
// error, so the caller has to look at the uncovered fields.
Result<MembershipActionResult> consume_session_time(Connection& c, SessionTimeRequest const& r) {
  if (r.requested_minutes < 1 || r.requested_minutes > MAX_MANUAL_TIME_MINUTES) {
    return {in_error, std::string(INVALID_REQUESTED_MINUTES)};
  }
  VZ_TRY(validate_member_exists(c, r.member_id));
  auto const now = r.now_epoch.value_or(now_epoch());
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_session_time"));
  MembershipActionResult res;
  res.action = "consume_session_time";
  res.member_id = r.member_id;
  std::set<std::string> purchases;
  // Set once a lot that belongs to a purchase and is paid or bonus has been drawn; it switches off
  // the member discount for the remaining minutes.
  bool bought_time = false;
  std::int64_t left = r.requested_minutes;
  {
    VZ_TRY_ASSIGN(lots, load_active_time_lots(c, r.member_id, now));
    std::erase_if(lots, [&](TimeLot const& l) { return !scope_fits(l.device_scope, r.device_scope); });
    sort_time_lots_for_consumption(lots);
    for (auto const& l : lots) {
      if (left <= 0) break;
      if (l.remaining_minutes <= 0) continue;
      auto const take = std::min(l.remaining_minutes, left);
      // A lot with no more than the minutes still needed is emptied by this draw and marked
      // consumed.
      VZ_DB_TRY(c.exec("UPDATE member_time_lots SET remaining_minutes = ?2, status = ?3 WHERE id = ?1", l.id,
                       l.remaining_minutes - take, l.remaining_minutes <= left ? "consumed" : "active"));
      VZ_DB_TRY(c.exec("INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, consumed_at, "
                       "context_type, context_ref, cashier_id, note) VALUES (?1, ?2, ?3, ?4, ?5, 'session_time', ?6, "
                       "?7, ?8)",
                       veradazud_types::new_uuid_v4(), r.member_id, l.id, take, now, r.context_ref, r.cashier_id,
                       r.note));
      if (l.purchase_id) {
        purchases.insert(*l.purchase_id);
        VZ_TRY(update_purchase_consumed_from_time(c, *l.purchase_id, l.source_kind, take));
        if (l.source_kind == "paid" || l.source_kind == "bonus") bought_time = true;
      }
      res.allocations.push_back(MembershipAllocationLine{l.id, l.source_kind, 0, take, l.expires_at});
      left -= take;
    }
  }
  VZ_TRY_ASSIGN(discount, billing_discount_bps(c, r.member_id, "session"));
  std::int64_t factor = 10000;
  // Both clamps keep the factor between 0 and 10000: a negative discount cannot raise the price,
  // and one above 100 percent cannot make it negative.
  if (r.apply_member_discount && !bought_time) factor = std::max<std::int64_t>(10000 - std::max<std::int64_t>(discount, 0), 0);
  // The rate scaled by the factor, held at 1 or more because it is the divisor when money is
  // turned back into minutes below.
  auto const rf = std::max<std::int64_t>(
      veradazud_types::money::saturating_mul(std::max<std::int64_t>(r.standard_rate_minor_per_hour, 0), factor), 1);
  std::int64_t due = 0;
  if (left > 0) {
    // Rounds up once for the whole remainder, not per minute. 25 minutes at 1000 an hour without
    // discount is 10000000 * 25 / 600000 = 416.67, so 417 is due.
    due = static_cast<std::int64_t>((static_cast<u128>(rf) * static_cast<u128>(left) + BILLING_UNIT - 1) / BILLING_UNIT);
  }
  std::int64_t drawn = 0;
  if (due > 0) {
    WalletSpendRequest spend;
    spend.member_id = r.member_id;
    spend.requested_minor = due;
    spend.device_scope = r.device_scope;
    // Passes on the same moment used for the time lots, so both kinds of lot are tested for expiry
    // against one clock.
    spend.now_epoch = now;
    spend.context_ref = r.context_ref;
    spend.cashier_id = r.cashier_id;
    spend.note = r.note;
    spend.vat_rate = r.vat_rate;
    spend.record_vat_rate = true;
    spend.cross_category_spend = true;
    spend.context_type = "session_time";
    // Uses the core directly because the savepoint opened above already covers it. With
    // require_full not set here, a wallet that is too small gives what it has.
    VZ_TRY_ASSIGN(w, consume_wallet_spend_core(c, spend));
    drawn = w.consumed_minor;
    for (auto& line : w.allocations) res.allocations.push_back(std::move(line));
  }
  // Covers the purchases behind the time lots; the core has already synced those behind the wallet
  // lots.
  for (auto const& p : purchases) VZ_TRY(sync_purchase_status(c, p));
  auto const uncovered_minor = due - drawn;
  std::int64_t uncovered_minutes = 0;
  if (uncovered_minor > 0) {
    // Turns unpaid money back into minutes, rounding up. If 200 of the 417 was drawn, 217 * 600000
    // / 10000000 = 13.02 becomes 14 uncovered minutes, and 11 of the 25 count as consumed. The cap
    // keeps the 128-bit result within the 64-bit field.
    uncovered_minutes = static_cast<std::int64_t>(std::min<u128>(
        (static_cast<u128>(uncovered_minor) * BILLING_UNIT + static_cast<u128>(rf) - 1) / static_cast<u128>(rf),
        static_cast<u128>(std::numeric_limits<std::int64_t>::max())));
  }
  res.consumed_minor = drawn;
  // Rounding up twice can overshoot: with nothing drawn, 417 converts back to 26 minutes for a
  // request of 25, so the difference is held at 0.
  res.consumed_minutes = std::max<std::int64_t>(r.requested_minutes - uncovered_minutes, 0);
  res.remaining_uncovered_minor = uncovered_minor;
  res.remaining_uncovered_minutes = uncovered_minutes;
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());
  res.summary = std::move(summary);
  return res;
}

}  // namespace veradazud_db::members::membership_service
