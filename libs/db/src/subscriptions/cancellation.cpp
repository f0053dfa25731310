// Ending a member subscription before its term: what a refund could be, and
// the cancellation that burns what the subscription still holds and pays the
// chosen refund back into the wallet or as a refund row of the ledger, in one
// transaction.

#include <algorithm>
#include <charconv>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::subscriptions::member {

namespace {

namespace sub = veradazud_types::types::subscriptions;
namespace ms = veradazud_db::members::membership_service;
using veradazud_types::in_error;

// (paid, refunded) of the subscription's payments.
Result<std::pair<std::int64_t, std::int64_t>> settled_totals(Connection& c, std::string_view id) {
  // Refunds are stored as negative amounts, so their sum is negated and both totals come back
  // positive: rows of 10000 paid and -2500 refunded give (10000, 2500). A row whose sign doesn't
  // fit its status is ignored.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(SUM(CASE WHEN status = 'paid' AND amount_minor > 0 THEN amount_minor END), "
                           "0), -COALESCE(SUM(CASE WHEN status = 'refunded' AND amount_minor < 0 THEN amount_minor "
                           "END), 0) FROM subscription_payments WHERE subscription_id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY(st.step());
  // An aggregate without GROUP BY yields exactly one row, and COALESCE turns missing payments into
  // 0, so the result of the step needs no row check.
  return std::pair{st.int64(0), st.int64(1)};
}

// Per benefit kind of the period: what was granted and what is left of it.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> period_use(Connection& c, std::string_view period_id) {
  // For 'time' and 'money' benefits what is left lives in the linked lot, not in remaining_qty,
  // and a lot that is gone or no longer active counts as 0. Grouping by kind keeps minutes, money
  // and item counts from being added together: two product benefits of 10 and 5 with 4 and 5 left
  // give one pair (15, 9).
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT SUM(b.total_qty), SUM(CASE b.kind "
                           "WHEN 'time' THEN COALESCE((SELECT l.remaining_minutes FROM member_time_lots l WHERE l.id = "
                           "b.time_lot_id AND l.status = 'active'), 0) "
                           "WHEN 'money' THEN COALESCE((SELECT w.remaining_minor FROM member_wallet_lots w WHERE w.id = "
                           "b.wallet_lot_id AND w.status = 'active'), 0) "
                           "ELSE b.remaining_qty END) FROM member_subscription_benefits b WHERE b.period_id = ?1 AND "
                           "b.total_qty > 0 GROUP BY b.kind"));
  st.bind(1, period_id);
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.emplace_back(st.int64(0), st.int64(1));
  }
  return out;
}

// Builds the preview from payments, periods and remaining benefits without writing anything. The
// caller passes the time in, so a cancellation can use one timestamp for both the calculation and
// the rows it writes. An unknown id is an error, while a subscription without payments gives zero
// amounts.
Result<SubscriptionRefundPreview> preview_at(Connection& c, std::string_view id, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT starts_at, ends_at FROM member_subscriptions WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(found, st.step());
  if (!found) return {in_error, std::string(SUBSCRIPTION_NOT_FOUND)};
  auto const starts_at = st.int64(0);
  auto const ends_at = st.int64(1);
  st.reset();
  SubscriptionRefundPreview p;
  p.subscription_id = std::string(id);
  VZ_TRY_ASSIGN(totals, settled_totals(c, id));
  p.paid_minor = totals.first;
  p.refunded_minor = std::max<std::int64_t>(totals.second, 0);
  // What can still be paid back is the paid sum less earlier refunds, never below zero: 10000 paid
  // and 2500 refunded leave 7500.
  p.refund_full_minor = std::max<std::int64_t>(p.paid_minor - p.refunded_minor, 0);

  VZ_DB_TRY_ASSIGN(ps, c.prepare_cached("SELECT id, status, starts_at, ends_at FROM member_subscription_periods WHERE "
                                        "subscription_id = ?1 ORDER BY period_index ASC"));
  ps.bind(1, id);
  // The periods are collected before their benefits are queried, so the cached statement can be
  // reset before period_use runs its own.
  std::vector<std::pair<std::string, sub::RefundPeriodUse>> periods;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, ps.step());
    if (!has) break;
    sub::RefundPeriodUse use;
    use.granted = ps.text(1) == "granted";
    use.starts_at = ps.int64(2);
    // Keeps each period at least one second long, so an end at or before the start can't give a
    // zero or negative length: 1000 to 1000 becomes 1000 to 1001.
    use.ends_at = std::max(ps.int64(3), use.starts_at + 1);
    periods.emplace_back(ps.text(0), std::move(use));
  }
  ps.reset();
  std::vector<sub::RefundPeriodUse> uses;
  for (auto& [period_id, use] : periods) {
    // One granted period is enough to mark the subscription as used, even if nothing was drawn
    // from it. Periods not granted are still passed on, with no benefit totals.
    if (use.granted) {
      p.is_used = true;
      VZ_TRY_ASSIGN(kinds, period_use(c, period_id));
      use.total_and_remaining = std::move(kinds);
    }
    uses.push_back(std::move(use));
  }
  p.refund_remaining_minor = sub::refund_remaining_minor(p.paid_minor, p.refund_full_minor, uses, now);
  p.total_days = sub::total_days(starts_at, ends_at);
  p.used_days = sub::used_days(starts_at, ends_at, now);
  return p;
}

// The sale's ledger row: of the newest paid payment that names one.
Result<std::optional<std::int64_t>> sale_row_of(Connection& c, std::string_view id) {
  VZ_DB_TRY_ASSIGN(ref, c.query_text("SELECT transaction_id FROM subscription_payments WHERE subscription_id = ?1 AND "
                                     "status = 'paid' AND amount_minor > 0 AND transaction_id IS NOT NULL ORDER BY "
                                     "created_at DESC, rowid DESC LIMIT 1",
                                     id));
  // No payment names a transaction, which is a normal result and not an error. cancel_subscription
  // then sets a VAT rate on its ledger row instead of a link to the sale.
  if (!ref) return std::optional<std::int64_t>{};
  std::int64_t v = 0;
  auto const [end, ec] = std::from_chars(ref->data(), ref->data() + ref->size(), v);
  // The column is read as text, and the whole text must be a number: "123" gives 123, while "12a",
  // an empty text or an overflowing value counts as no sale row.
  if (ec != std::errc() || end != ref->data() + ref->size()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{v};
}

}  // namespace

// Read-only view of the same figures cancel_subscription works from, taken at the current time, so
// the remaining refund may differ by the time the cancellation runs.
Result<SubscriptionRefundPreview> get_subscription_refund_preview(Connection& c, std::string_view subscription_id) {
  return preview_at(c, subscription_id, ms::now_epoch());
}

// Takes back loyalty points in proportion to the refund by writing a negative adjustment; the
// original earning events stay untouched. Points already taken back for this subscription are
// subtracted from the target, so repeating a call with the same amounts takes nothing more.
// Nothing happens when either amount is zero or negative, or when no points were earned.
Result<void> reverse_subscription_loyalty(Connection& c, std::string_view member_id, std::string_view subscription_id,
                                          std::int64_t refund_minor, std::int64_t paid_minor,
                                          std::optional<std::string> const& cashier_id) {
  if (refund_minor <= 0 || paid_minor <= 0) return {};
  VZ_DB_TRY_ASSIGN(earned_row,
                   c.query_int64("SELECT COALESCE(SUM(points_delta), 0) FROM member_loyalty_events WHERE member_id = "
                                 "?1 AND points_delta > 0 AND source_entity = 'member_subscriptions' AND "
                                 "source_entity_id = ?2",
                                 member_id, subscription_id));
  auto const earned = earned_row.value_or(0);
  if (earned <= 0) return {};
  VZ_DB_TRY_ASSIGN(taken_row,
                   c.query_int64("SELECT -COALESCE(SUM(points_delta), 0) FROM member_loyalty_events WHERE member_id = "
                                 "?1 AND points_delta < 0 AND event_type = 'adjustment' AND source_entity = "
                                 "'member_subscriptions' AND source_entity_id = ?2",
                                 member_id, subscription_id));
  auto const taken = taken_row.value_or(0);
  // The product is formed in 128 bits because two large 64-bit values could overflow, and the
  // division rounds down: 33 points earned with 5000 of 10000 refunded gives 16. A refund of the
  // full price or more targets all the earned points.
  std::int64_t const target =
      refund_minor < paid_minor
          ? static_cast<std::int64_t>(static_cast<unsigned __int128>(earned) * static_cast<unsigned __int128>(refund_minor) /
                                      static_cast<unsigned __int128>(paid_minor))
          : earned;
  std::int64_t points = target - taken;
  if (points < 0) return {};
  points = std::min(points, std::max<std::int64_t>(earned - taken, 0));
  if (points == 0) return {};
  // The rate stays at 100 if the config query fails or finds no value, so that error doesn't stop
  // the reversal. A stored rate below 1 is raised to 1.
  std::int64_t per_point = 100;
  if (auto v = c.query_int64("SELECT minor_per_point FROM loyalty_config WHERE id = 1"); v && *v && **v) {
    per_point = std::max<std::int64_t>(**v, 1);
  }
  // Both figures are stored negative: 25 points at 100 minor units each are written as -25 and
  // -2500. The note and the source columns tie the row to the subscription, and the source columns
  // are what the sums above match on.
  VZ_DB_TRY(c.exec("INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta, amount_minor, "
                   "source_entity, source_entity_id, cashier_id, note) VALUES (?1, ?2, 'adjustment', ?3, ?4, "
                   "'member_subscriptions', ?5, ?6, 'loyaltyReversalRefund')",
                   veradazud_types::new_uuid_v4(), member_id, -points,
                   -veradazud_types::money::saturating_mul(points, per_point), subscription_id, cashier_id));
  return {};
}

// Cancels an active or grace subscription and returns the refund in minor units, where 0 is a
// valid result. All writes, from the status change to the log entry, sit between begin and commit,
// so an error on the way returns before anything is committed.
Result<std::int64_t> cancel_subscription(Connection& c, SubscriptionCancelRequest const& request,
                                         std::optional<std::string> const& cashier_id) {
  std::string const id(veradazud_types::text::trim(request.subscription_id));
  if (id.empty()) return {in_error, std::string(SUBSCRIPTION_NOT_FOUND)};
  // Currency and method come from the earliest payment with a positive amount, so refund rows
  // don't count. Both are empty if there was no such payment.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT member_id, plan_name_snapshot, (SELECT p.currency FROM subscription_payments "
                                 "p WHERE p.subscription_id = s.id AND p.amount_minor > 0 ORDER BY p.created_at, "
                                 "p.rowid LIMIT 1), (SELECT p.method FROM subscription_payments p WHERE "
                                 "p.subscription_id = s.id AND p.amount_minor > 0 ORDER BY p.created_at, p.rowid "
                                 "LIMIT 1) FROM member_subscriptions s WHERE s.id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(found, st.step());
  if (!found) return {in_error, std::string(SUBSCRIPTION_NOT_FOUND)};
  auto const member = st.text(0);
  auto const plan_name = st.opt_text(1).value_or(std::string());
  auto const currency = st.opt_text(2);
  auto const first_method = st.opt_text(3);
  st.reset();

  auto const now = ms::now_epoch();
  // This must run before the updates below: they set the remaining quantities, minutes and money
  // to zero, and the preview would then find nothing left to refund.
  VZ_TRY_ASSIGN(preview, preview_at(c, id, now));
  auto const refund = sub::cancel_refund_minor(request.refund_mode, preview, request.refund_amount_minor);
  // The requested method wins, then the method of the first payment, then cash. The resulting word
  // also decides below between a wallet lot and a ledger row.
  std::string const word = request.refund_method
                               ? std::string(*veradazud_types::record::enum_to_name(*request.refund_method))
                               : first_method.value_or("cash");

  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  // The status condition is the guard against cancelling twice: a second call matches no row.
  // Without a cashier in the request, the one already stored is kept.
  VZ_DB_TRY(c.exec("UPDATE member_subscriptions SET status = 'cancelled', cancelled_at = ?2, cancel_reason = ?3, "
                   "cashier_id = COALESCE(?4, cashier_id) WHERE id = ?1 AND status IN ('active', 'grace')",
                   id, now, request.reason, cashier_id));
  // The count belongs to the latest statement, so it has to be read before the next update runs.
  if (c.changes() == 0) return {in_error, std::string(SUBSCRIPTION_NOT_CANCELLABLE)};
  VZ_DB_TRY(c.exec("UPDATE member_subscription_benefits SET remaining_qty = 0, status = 'cancelled' WHERE "
                   "subscription_id = ?1 AND status = 'active'",
                   id));
  VZ_DB_TRY(c.exec("UPDATE member_time_lots SET remaining_minutes = 0, status = 'cancelled' WHERE status = 'active' "
                   "AND subscription_period_id IN (SELECT id FROM member_subscription_periods WHERE subscription_id = "
                   "?1)",
                   id));
  // Wallet lots are reached through the benefits. Those were just cancelled but not deleted, so
  // their lot ids can still be read here.
  VZ_DB_TRY(c.exec("UPDATE member_wallet_lots SET remaining_minor = 0, status = 'cancelled' WHERE status = 'active' "
                   "AND id IN (SELECT wallet_lot_id FROM member_subscription_benefits WHERE subscription_id = ?1 AND "
                   "wallet_lot_id IS NOT NULL)",
                   id));
  // Only periods still pending are skipped; granted ones keep their status as a record of what was
  // handed out.
  VZ_DB_TRY(c.exec("UPDATE member_subscription_periods SET status = 'skipped' WHERE subscription_id = ?1 AND status = "
                   "'pending'",
                   id));
  VZ_DB_TRY(c.exec("UPDATE subscription_reminders SET status = 'cancelled' WHERE subscription_id = ?1 AND status = "
                   "'pending'",
                   id));
  if (refund > 0) {
    // The negative amount with status 'refunded' is the form settled_totals looks for, so a refund
    // of 3000 is stored as -3000 and counted as 3000 refunded in later previews.
    VZ_DB_TRY(c.exec("INSERT INTO subscription_payments (id, subscription_id, member_id, amount_minor, currency, "
                     "method, status, paid_at, cashier_id, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'refunded', ?7, ?8, "
                     "?9)",
                     veradazud_types::new_uuid_v4(), id, member, -refund, currency, word, now, cashier_id,
                     request.note));
    if (word == "wallet") {
      // The refund becomes a fresh lot with total and remaining both equal to it and no expiry.
      // This branch writes no ledger row.
      VZ_DB_TRY(c.exec("INSERT INTO member_wallet_lots (id, member_id, purchase_id, created_at, expires_at, "
                       "source_kind, eligible_scope, wallet_category, cross_category_spend, total_minor, "
                       "remaining_minor, status, cashier_id, note) VALUES (?1, ?2, NULL, ?3, NULL, 'paid', 'both', "
                       "NULL, 0, ?4, ?4, 'active', ?5, ?6)",
                       veradazud_types::new_uuid_v4(), member, now, refund, cashier_id,
                       "subscription_refund:" + id));
    } else {
      // The ledger row either points at the sale it reverses or, when no sale row is known,
      // carries a VAT rate of its own, with 0 as the last resort. Its amount is positive, unlike
      // that of the payment row above.
      VZ_TRY_ASSIGN(sale_row, sale_row_of(c, id));
      ms::LedgerRowRequest row;
      if (sale_row) {
        row.reverses_transaction_id = sale_row;
      } else {
        VZ_TRY_ASSIGN(rate, wallet_sale_vat_rate(c, id));
        row.vat_rate = rate.value_or(0.0);
      }
      row.transaction_type = "member_subscription_refund";
      row.amount_minor = refund;
      row.currency = currency;
      // A blank method id counts as not given, and the plain method word is used instead.
      row.payment_method = request.refund_method_id && !veradazud_types::text::trim(*request.refund_method_id).empty()
                               ? *request.refund_method_id
                               : word;
      row.cashier_id = cashier_id;
      row.note = plan_name;
      row.member_id = member;
      VZ_TRY(ms::insert_refund_transaction_at_rate(c, row));
    }
    VZ_TRY(reverse_subscription_loyalty(c, member, id, refund, preview.paid_minor, cashier_id));
  }
  // Logged even when the refund is 0, and before the commit, on the same connection as the other
  // writes.
  VZ_TRY(ms::add_membership_log(c, "subscriptionCancelled", member, cashier_id,
                                "plan=" + plan_name + " refund_minor=" + std::to_string(refund) + " method=" + word +
                                    " reason=" + request.reason.value_or(std::string())));
  VZ_DB_TRY(tx.commit());
  return refund;
}

}  // namespace veradazud_db::subscriptions::member
