// Money given back for a purchase. The preview and the refund value the
// purchase with the same reads and the same rule, so the cashier is shown
// exactly what a refund would give back.

#include <algorithm>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;
using veradazud_types::money::saturating_add;

namespace {

using u128 = unsigned __int128;

// Everything a refund of one purchase is valued from.
struct RefundBasis {
  // What the member paid for the purchase; `refunded` below is the running total of earlier
  // refunds against it.
  std::int64_t payment = 0;
  std::int64_t refunded = 0;
  // The four entitlements are what was granted at the sale and serve as the divisors when the
  // unused share is valued.
  std::int64_t entitlement_paid_minor = 0;
  std::int64_t entitlement_bonus_minor = 0;
  std::int64_t entitlement_paid_minutes = 0;
  std::int64_t entitlement_bonus_minutes = 0;
  std::string snapshot;
  std::string currency;
  // Empty when no ledger row is linked to the purchase; the refund row then names no transaction
  // to reverse.
  std::optional<std::int64_t> sale_transaction_id;
  // The four remainders are summed over the purchase's lots whatever their status or expiry date.
  std::int64_t paid_minor_left = 0;
  std::int64_t bonus_minor_left = 0;
  std::int64_t paid_minutes_left = 0;
  std::int64_t bonus_minutes_left = 0;
  std::optional<std::string> kind;
  // Paid wallet money of this purchase that already left as a membership withdrawal. It lowers the
  // full refund, so the same money is not paid out twice.
  std::int64_t withdrawn = 0;

  bool is_debt_payment() const { return kind == "debt_payment"; }
  // Everything paid less what already went back, regardless of how much was used. A payment of
  // 10000 with 2000 refunded and 3000 withdrawn leaves 5000.
  std::int64_t full_refund() const {
    return std::max<std::int64_t>(payment - saturating_add(refunded, withdrawn), 0);
  }
  // Values only the unused part. Money and minutes are added into one figure, which works for a
  // campaign package because each side of it has a single type and the other unit is 0. A debt
  // payment is valued by its payment alone.
  std::int64_t remainder_refund() const {
    if (is_debt_payment()) return full_refund();
    return purchase_refundable_minor(kind, payment, refunded, paid_minor_left + paid_minutes_left,
                                     entitlement_paid_minor + entitlement_paid_minutes,
                                     bonus_minor_left + bonus_minutes_left,
                                     entitlement_bonus_minor + entitlement_bonus_minutes);
  }
};

// Collects all the figures in one place for both the preview and the refund. The member is part of
// the lookup, so a purchase that belongs to someone else is reported as not found.
Result<RefundBasis> read_refund_basis(Connection& c, std::string_view member_id, std::string_view purchase_id) {
  RefundBasis b;
  {
    // The purchase and its lot sums come from a single statement, so they describe the same
    // moment. The reads below go by column position.
    VZ_DB_TRY_ASSIGN(st, c.prepare(
                             "SELECT payment_minor, refunded_paid_minor, entitlement_paid_minor, entitlement_bonus_minor, "
                             "entitlement_paid_minutes, entitlement_bonus_minutes, snapshot_json, currency, "
                             "sale_transaction_id, "
                             "(SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE purchase_id = ?1 "
                             "AND source_kind = 'paid'), "
                             "(SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE purchase_id = ?1 "
                             "AND source_kind = 'bonus'), "
                             "(SELECT COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots WHERE purchase_id = ?1 "
                             "AND source_kind = 'paid'), "
                             "(SELECT COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots WHERE purchase_id = ?1 "
                             "AND source_kind = 'bonus') "
                             "FROM member_campaign_purchases WHERE id = ?1 AND member_id = ?2 LIMIT 1"));
    st.bind(1, purchase_id).bind(2, member_id);
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return {in_error, std::string(PURCHASE_NOT_FOUND)};
    // The order of these targets must match the first six columns of the query.
    std::int64_t* const ints[] = {&b.payment, &b.refunded, &b.entitlement_paid_minor, &b.entitlement_bonus_minor,
                                  &b.entitlement_paid_minutes, &b.entitlement_bonus_minutes};
    for (int i = 0; i < 6; ++i) {
      VZ_TRY_ASSIGN(v, rows::int64(st, i));
      *ints[i] = v;
    }
    VZ_TRY_ASSIGN(snapshot, rows::text(st, 6));
    VZ_TRY_ASSIGN(currency, rows::text(st, 7));
    VZ_TRY_ASSIGN(sale, rows::opt_int64(st, 8));
    b.snapshot = std::move(snapshot);
    b.currency = std::move(currency);
    b.sale_transaction_id = sale;
    b.paid_minor_left = st.int64(9);
    b.bonus_minor_left = st.int64(10);
    b.paid_minutes_left = st.int64(11);
    b.bonus_minutes_left = st.int64(12);
  }
  b.kind = snapshot_kind(b.snapshot);
  VZ_TRY_ASSIGN(withdrawn, withdrawn_paid_minor_for_purchase(c, purchase_id));
  b.withdrawn = withdrawn;
  return b;
}

// Takes back loyalty points earned through the purchase: all that remain for a full refund,
// otherwise a share in step with the money. It writes nothing when there was no payment, nothing
// was earned or no points are left to take.
Result<void> reverse_loyalty_points_for_refund(Connection& c, std::string_view member_id, std::string_view purchase_id,
                                               std::int64_t refund, std::int64_t payment, bool full,
                                               std::optional<std::string> const& cashier_id) {
  if (refund <= 0 || payment <= 0) return {};
  // Points may have been booked against the purchase itself or against one of its lots, so all
  // three sources are summed.
  VZ_DB_TRY_ASSIGN(earned_row, c.query_int64(
                                   "SELECT COALESCE(SUM(points_delta), 0) FROM member_loyalty_events e "
                                   "WHERE e.member_id = ?1 AND e.points_delta > 0 AND ("
                                   "(e.source_entity = 'member_campaign_purchases' AND e.source_entity_id = ?2) OR "
                                   "(e.source_entity = 'member_time_lots' AND e.source_entity_id IN (SELECT id FROM "
                                   "member_time_lots WHERE purchase_id = ?2 AND member_id = ?1)) OR "
                                   "(e.source_entity = 'member_wallet_lots' AND e.source_entity_id IN (SELECT id FROM "
                                   "member_wallet_lots WHERE purchase_id = ?2 AND member_id = ?1)))",
                                   member_id, purchase_id));
  auto const earned = earned_row.value_or(0);
  if (earned <= 0) return {};
  // Negated so that points taken back earlier read as a positive number. The filter must keep
  // matching the row inserted at the end, or earlier reversals would be missed and points taken
  // twice.
  VZ_DB_TRY_ASSIGN(already_row, c.query_int64(
                                    "SELECT COALESCE(-SUM(points_delta), 0) FROM member_loyalty_events WHERE member_id = "
                                    "?1 AND points_delta < 0 AND event_type = 'adjustment' AND source_entity = "
                                    "'member_campaign_purchases' AND source_entity_id = ?2",
                                    member_id, purchase_id));
  auto const already = already_row.value_or(0);
  // The share is rounded down and computed in 128 bits. With 100 points earned on a payment of
  // 1000, a refund of 300 targets 30. A full refund targets all 100, so with 30 already taken it
  // removes the other 70.
  auto const target = full ? earned
                           : static_cast<std::int64_t>(static_cast<__int128>(earned) * std::min(refund, payment) /
                                                       payment);
  auto const d = target - already;
  if (d < 0) return {};
  auto const points = std::min(d, std::max<std::int64_t>(earned - already, 0));
  if (points == 0) return {};
  std::int64_t per_point = 100;
  // A failed or empty read keeps 100 and does not stop the refund, unlike the other queries here.
  // A configured value below 1 is raised to 1.
  if (auto v = c.query_int64("SELECT minor_per_point FROM loyalty_config WHERE id = 1"); v && *v) {
    per_point = std::max<std::int64_t>(**v, 1);
  }
  VZ_DB_TRY(c.exec("INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta, amount_minor, "
                   "source_entity, source_entity_id, cashier_id, note) VALUES (?1, ?2, 'adjustment', ?3, ?4, "
                   "'member_campaign_purchases', ?5, ?6, 'loyaltyReversalRefund')",
                   veradazud_types::new_uuid_v4(), member_id, -points,
                   -veradazud_types::money::saturating_mul(points, per_point), purchase_id, cashier_id));
  return {};
}

}  // namespace

// Values the unused part of a purchase out of the money not yet refunded. Time sales and top-ups
// that came with a bonus are charged for the bonus used; other purchases get the smaller of the
// paid and the bonus share left. Divisions round against the refund, and the result stays between
// 0 and that money.
std::int64_t purchase_refundable_minor(std::optional<std::string_view> kind, std::int64_t payment_minor,
                                       std::int64_t refunded_paid_minor, std::int64_t paid_left,
                                       std::int64_t paid_granted, std::int64_t bonus_left,
                                       std::int64_t bonus_granted) {
  auto const p = payment_minor;
  auto const e = paid_granted;
  auto const net = p - refunded_paid_minor;
  // Also guards the divisions below: past this line the paid grant is above zero.
  if (p <= 0 || e <= 0 || net <= 0) return 0;
  // Unsigned 128 bits hold the product of any two non-negative 64-bit amounts, so the
  // multiplications can come before the divisions without losing precision. Negative remainders
  // must be raised to 0 before the cast.
  auto const c = static_cast<u128>(std::max<std::int64_t>(paid_left, 0));
  if ((kind == "time_sale" || kind == "wallet_topup") && bonus_granted > 0) {
    auto const used_bonus = static_cast<u128>(std::max<std::int64_t>(bonus_granted - bonus_left, 0));
    auto const value = c * static_cast<u128>(net) / static_cast<u128>(e);
    // Used bonus is charged at the price of a paid unit and rounded up by adding e - 1. Take 1000
    // paid for 100 units plus 20 bonus, with 60 paid and 5 bonus left: the value is 600, the 15
    // used bonus units cost 150, and 450 goes back.
    auto const charge = (used_bonus * static_cast<u128>(p) + static_cast<u128>(e) - 1) / static_cast<u128>(e);
    // The values are unsigned, so without this check a charge above the value would wrap to a huge
    // refund.
    if (value < charge) return 0;
    return static_cast<std::int64_t>(std::min<u128>(value - charge, static_cast<u128>(net)));
  }
  auto const h = static_cast<u128>(net) * c / static_cast<u128>(e);
  // Starts at the whole net amount, so a purchase without a bonus is limited by its paid share
  // alone. With 1000 net, 60 of 100 paid and 5 of 20 bonus left, the shares are 600 and 250, and
  // 250 goes back.
  u128 l = static_cast<u128>(net);
  if (bonus_granted > 0) {
    l = static_cast<u128>(net) * static_cast<u128>(std::max<std::int64_t>(bonus_left, 0)) /
        static_cast<u128>(bonus_granted);
  }
  return static_cast<std::int64_t>(std::min({h, l, static_cast<u128>(net)}));
}

// Sums what withdrawals drew from the purchase's paid lots; bonus lots are left out. The prefix is
// compared by its exact 22 characters, so changing the text means changing that length too.
Result<std::int64_t> withdrawn_paid_minor_for_purchase(Connection& c, std::string_view purchase_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(c.consumed_minor), 0) FROM member_wallet_consumptions c "
                                    "JOIN member_wallet_lots l ON l.id = c.lot_id WHERE l.purchase_id = ?1 AND "
                                    "l.source_kind = 'paid' AND substr(c.context_ref, 1, 22) = 'membership_withdrawal:'",
                                    purchase_id));
  return v.value_or(0);
}

// Pays back either the whole unreturned payment or, without `full`, the value of the unused part.
// The rights are taken away, the purchase is marked, and the money row, loyalty reversal and log
// are written under one savepoint.
Result<MembershipActionResult> refund_purchase_partial(Connection& c, std::string_view member_id,
                                                       std::string_view purchase_id,
                                                       std::optional<std::string> const& cashier_id,
                                                       std::optional<std::string> const& note, bool full) {
  VZ_TRY(validate_member_exists(c, member_id));
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_refund"));
  // Must come before the lots are emptied: afterwards their remainders would read 0 and the unused
  // part would be worth nothing.
  VZ_TRY_ASSIGN(b, read_refund_basis(c, member_id, purchase_id));
  auto const refund = (full || b.is_debt_payment()) ? b.full_refund() : b.remainder_refund();
  if (refund <= 0) return {in_error, std::string(NOTHING_REFUNDABLE)};
  if (b.is_debt_payment()) {
    // Giving back a debt payment makes the debt exist again, so the refund is booked as a debit: a
    // balance of 0 and a refund of 500 leave 500 owed. Its source is the refund and not an order,
    // so order reversals do not count it.
    VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, member_id));
    VZ_DB_TRY(c.exec("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor, balance_after_minor, "
                     "source_entity, source_entity_id, cashier_id, note) VALUES (?1, ?2, 'debit', ?3, ?4, "
                     "'membership_refund', ?5, ?6, ?7)",
                     veradazud_types::new_uuid_v4(), member_id, refund, saturating_add(balance, refund), purchase_id,
                     cashier_id, note));
  } else {
    // A refund of only the remainder empties the lots as well, since what was left in them has
    // just been paid out. Lots that are no longer active keep their status and lose only their
    // balance.
    VZ_DB_TRY(c.exec("UPDATE member_wallet_lots SET remaining_minor = 0, status = CASE WHEN status = 'active' THEN "
                     "'cancelled' ELSE status END WHERE purchase_id = ?1 AND remaining_minor > 0",
                     purchase_id));
    VZ_DB_TRY(c.exec("UPDATE member_time_lots SET remaining_minutes = 0, status = CASE WHEN status = 'active' THEN "
                     "'cancelled' ELSE status END WHERE purchase_id = ?1 AND remaining_minutes > 0",
                     purchase_id));
  }
  // Withdrawn money counts towards a full return. With 10000 paid, 3000 withdrawn, 2000 refunded
  // earlier and 5000 now, the purchase is marked as fully refunded. The figures are those read
  // before the update below.
  bool const now_full = saturating_add(saturating_add(b.withdrawn, b.refunded), refund) >= b.payment;
  VZ_DB_TRY(c.exec("UPDATE member_campaign_purchases SET refunded_paid_minor = refunded_paid_minor + ?2, status = ?3 "
                   "WHERE id = ?1",
                   purchase_id, refund, now_full ? "refunded_full" : "refunded_partial"));
  LedgerRowRequest row;
  row.transaction_type = refund_transaction_type(b.kind);
  row.amount_minor = refund;
  // A blank currency on the purchase leaves the request's default in place.
  if (!txt::trim(b.currency).empty()) row.currency = b.currency;
  row.payment_method = snapshot_payment_method(b.snapshot);
  row.cashier_id = cashier_id;
  row.note = note;
  row.member_id = std::string(member_id);
  row.reverses_transaction_id = b.sale_transaction_id;
  VZ_TRY(insert_refund_transaction_at_rate(c, row));
  // Skipped for a debt payment, so points are taken back only for purchases whose rights were
  // cancelled above.
  if (!b.is_debt_payment()) {
    VZ_TRY(reverse_loyalty_points_for_refund(c, member_id, purchase_id, refund, b.payment, now_full, cashier_id));
  }
  auto const message = "purchase_id=" + std::string(purchase_id) + " refund_minor=" + std::to_string(refund) +
                       " note=" + note.value_or(std::string());
  VZ_TRY(add_membership_log(c, "refundIssued", member_id, cashier_id, message));
  // Read while the savepoint is still open, so it already reflects the refund, and a failure here
  // returns before the refund is released.
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, member_id));
  VZ_DB_TRY(sp.release());
  MembershipActionResult res;
  res.action = "refund_purchase_partial";
  res.member_id = std::string(member_id);
  res.purchase_id = std::string(purchase_id);
  res.refund_minor = refund;
  res.summary = std::move(summary);
  return res;
}

// Works out the refund without writing anything. `refund_full_minor` and `refund_remaining_minor`
// are what refund_purchase_partial would pay with `full` set or not, as long as the purchase does
// not change in between; for a debt payment the two are equal.
Result<PurchaseRefundPreview> get_purchase_refund_preview(Connection& c, std::string_view member_id,
                                                          std::string_view purchase_id) {
  VZ_TRY(validate_member_exists(c, member_id));
  VZ_TRY_ASSIGN(b, read_refund_basis(c, member_id, purchase_id));
  PurchaseRefundPreview p;
  p.purchase_id = std::string(purchase_id);
  p.payment_minor = b.payment;
  p.refunded_paid_minor = b.refunded;
  p.entitlement_paid_minor = b.entitlement_paid_minor;
  p.entitlement_paid_minutes = b.entitlement_paid_minutes;
  p.remaining_paid_minor = b.paid_minor_left;
  p.remaining_paid_minutes = b.paid_minutes_left;
  // Held at 0 in case more is left than was granted.
  p.used_paid_minor = std::max<std::int64_t>(b.entitlement_paid_minor - b.paid_minor_left, 0);
  p.used_paid_minutes = std::max<std::int64_t>(b.entitlement_paid_minutes - b.paid_minutes_left, 0);
  p.refund_full_minor = b.full_refund();
  p.refund_remaining_minor = b.remainder_refund();
  // Looks at paid rights only, so a purchase with nothing but bonus spent still shows as unused,
  // even though that bonus can lower the remaining refund.
  p.is_used = p.used_paid_minor > 0 || p.used_paid_minutes > 0;
  p.is_debt_payment = b.is_debt_payment();
  return p;
}

}  // namespace veradazud_db::members::membership_service
