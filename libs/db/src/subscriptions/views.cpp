// Member subscriptions as the subscription screens show them. Time and money
// benefits are spent in their lots, so what is left of them is read from the
// lot, never from the benefit row.

#include "veradazud_db/subscriptions/views.hpp"

#include <algorithm>

#include "list_rows.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_db::subscriptions {

namespace sub = veradazud_types::types::subscriptions;
using veradazud_types::in_error;

namespace detail {

namespace {

// Live minutes count over every period's lots, current, earlier or later.
constexpr std::string_view LIST_QUERY =
    "SELECT s.id, s.member_id, COALESCE(NULLIF(m.display_name, ''), NULLIF(m.username, ''), ''), "
    "s.plan_name_snapshot, s.status, s.ends_at, "
    "COALESCE((SELECT SUM(l.remaining_minutes) FROM member_time_lots l WHERE l.status = 'active' AND "
    "l.subscription_period_id IN (SELECT p.id FROM member_subscription_periods p WHERE p.subscription_id = s.id)), 0), "
    "EXISTS (SELECT 1 FROM subscription_payments sp WHERE sp.subscription_id = s.id AND sp.status IN ('pending', "
    "'failed')) "
    "FROM member_subscriptions s LEFT JOIN members m ON m.id = s.member_id WHERE ";

}  // namespace

// Builds one statement from LIST_QUERY, the caller's condition and the closing text, then maps
// each row by column position, so the SELECT list and the indexes 0 to 7 below have to change
// together. Condition and closing go into the SQL as they are; values belong in `params`, one for
// each bare `?`, in the same order. The first row that fails to read ends the call with its error,
// so a caller gets the full list or none of it.
Result<std::vector<sub::SubscriptionListRow>> list_rows(Connection& c, std::string_view condition,
                                                        std::vector<Param> const& params, std::string_view closing) {
  // Read once before the loop, so that the days left on every row are measured from the same
  // moment.
  auto const now = members::membership_service::now_epoch();
  std::string sql(LIST_QUERY);
  sql.append(condition).append(" ").append(closing);
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  int idx = 1;
  // Each Param is a variant; visiting it hands bind the concrete type it holds. Binding starts at
  // 1, as SQLite numbers its placeholders from 1.
  for (auto const& p : params) std::visit([&](auto const& v) { st.bind(idx++, v); }, p);
  std::vector<sub::SubscriptionListRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    sub::SubscriptionListRow r;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(member_id, rows::text(st, 1));
    VZ_TRY_ASSIGN(name, rows::text(st, 2));
    VZ_TRY_ASSIGN(plan_name, rows::text(st, 3));
    VZ_TRY_ASSIGN(status, rows::text(st, 4));
    VZ_TRY_ASSIGN(ends_at, rows::int64(st, 5));
    VZ_TRY_ASSIGN(minutes, rows::int64(st, 6));
    VZ_TRY_ASSIGN(due, rows::int64(st, 7));
    r.subscription_id = std::move(id);
    r.member_id = std::move(member_id);
    r.member_name = std::move(name);
    r.plan_name = std::move(plan_name);
    // The stored word goes through the same mapping as in get_subscription_view, so the list and
    // the detail view agree on a status.
    r.status = member::status_from(status);
    r.ends_at = ends_at;
    r.days_remaining = sub::days_remaining(ends_at, now);
    r.remaining_minutes = minutes;
    // EXISTS yields 0 or 1. One paid and one failed payment give 1, so the row counts as due; paid
    // rows alone give 0.
    r.payment_due = due != 0;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace detail

namespace views {

namespace {

// Reads a stored word as an enum and takes the fallback for a word it does not know, so one odd
// row cannot fail the whole read.
template <class E>
E enum_or(std::string_view stored, E fallback) {
  return veradazud_types::record::enum_from_name<E>(stored).value_or(fallback);
}

// The benefits matching `condition` (numbered placeholders bound from
// `params`): time first, then money, then products, then the discounts;
// within a kind by expiry (none first), then in the order they were written.
Result<std::vector<sub::MemberSubscriptionBenefit>> read_benefits(Connection& c, std::string_view condition,
                                                                  std::vector<std::string_view> const& params) {
  // Column 5 is what is left, and its source depends on the kind: a time benefit takes minutes
  // from its lot, a money benefit minor units from its wallet lot, the rest their own
  // remaining_qty. A lot that is gone or no longer active counts as 0. A time benefit of 600 whose
  // active lot holds 150 shows 150 of 600; once that lot stops being active it shows 0 of 600.
  std::string sql =
      "SELECT b.id, b.kind, b.product_id, b.discount_scope, b.total_qty, CASE b.kind "
      "WHEN 'time' THEN COALESCE((SELECT l.remaining_minutes FROM member_time_lots l WHERE l.id = b.time_lot_id AND "
      "l.status = 'active'), 0) "
      "WHEN 'money' THEN COALESCE((SELECT w.remaining_minor FROM member_wallet_lots w WHERE w.id = b.wallet_lot_id "
      "AND w.status = 'active'), 0) "
      "ELSE b.remaining_qty END, b.expires_at, b.time_lot_id, b.status, "
      "(SELECT p.name FROM products p WHERE p.id = b.product_id) "
      "FROM member_subscription_benefits b WHERE ";
  sql.append(condition);
  // SQLite sorts NULL below every number, which is what puts benefits without an expiry first
  // under ASC. The rowid settles equal expiries, so the order stays the same between reads.
  sql.append(" ORDER BY CASE b.kind WHEN 'time' THEN 0 WHEN 'money' THEN 1 WHEN 'product' THEN 2 ELSE 3 END, "
             "b.expires_at ASC, b.rowid ASC");
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  int idx = 1;
  // Bound by position: the first entry of `params` becomes ?1 in the condition, the second ?2.
  for (auto p : params) st.bind(idx++, p);
  std::vector<sub::MemberSubscriptionBenefit> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    sub::MemberSubscriptionBenefit b;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(kind, rows::text(st, 1));
    VZ_TRY_ASSIGN(product_id, rows::opt_int64(st, 2));
    VZ_TRY_ASSIGN(scope, rows::opt_text(st, 3));
    VZ_TRY_ASSIGN(total, rows::int64(st, 4));
    VZ_TRY_ASSIGN(remaining, rows::int64(st, 5));
    VZ_TRY_ASSIGN(expires_at, rows::opt_int64(st, 6));
    VZ_TRY_ASSIGN(lot, rows::opt_text(st, 7));
    VZ_TRY_ASSIGN(status, rows::text(st, 8));
    VZ_TRY_ASSIGN(product_name, rows::opt_text(st, 9));
    b.id = std::move(id);
    // A kind outside the enum is shown as Time, although the SQL above has already read its
    // remainder from remaining_qty and sorted it last.
    b.kind = enum_or(kind, sub::SubscriptionBenefitKind::Time);
    b.product_id = product_id;
    b.product_name = std::move(product_name);
    // The mapper takes an optional view, so the owned text is wrapped without a copy; `scope`
    // lives until the end of this pass and outlasts the call.
    b.discount_scope = plans::discount_scope_from(scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    b.total_qty = total;
    b.remaining_qty = remaining;
    b.expires_at = expires_at;
    b.time_lot_id = std::move(lot);
    b.status = std::move(status);
    out.push_back(std::move(b));
  }
  return out;
}

// Reads all periods of the subscription whatever their status, lowest index first. A subscription
// without periods gives an empty vector, not an error.
Result<std::vector<sub::MemberSubscriptionPeriod>> read_periods(Connection& c, std::string_view subscription_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, period_index, starts_at, ends_at, granted_at, status FROM "
                                 "member_subscription_periods WHERE subscription_id = ?1 ORDER BY period_index ASC"));
  st.bind(1, subscription_id);
  std::vector<sub::MemberSubscriptionPeriod> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(index, rows::int64(st, 1));
    VZ_TRY_ASSIGN(starts_at, rows::int64(st, 2));
    VZ_TRY_ASSIGN(ends_at, rows::int64(st, 3));
    VZ_TRY_ASSIGN(granted_at, rows::opt_int64(st, 4));
    VZ_TRY_ASSIGN(status, rows::text(st, 5));
    // Filled by position, so this order has to match the field order of MemberSubscriptionPeriod.
    // starts_at and ends_at are both integers, and swapping them would still compile.
    out.push_back({std::move(id), static_cast<std::int32_t>(index), starts_at, ends_at, granted_at, std::move(status)});
  }
  return out;
}

}  // namespace

// Reads the payments of one subscription, latest created first, in every status. It serves callers
// directly and also fills the payments of get_subscription_view.
Result<std::vector<SubscriptionPayment>> list_subscription_payments(Connection& c, std::string_view subscription_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, created_at, amount_minor, currency, method, status, paid_at, "
                                 "external_id, note FROM subscription_payments WHERE subscription_id = ?1 ORDER BY "
                                 "created_at DESC"));
  st.bind(1, subscription_id);
  std::vector<SubscriptionPayment> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(created_at, rows::int64(st, 1));
    VZ_TRY_ASSIGN(amount, rows::int64(st, 2));
    VZ_TRY_ASSIGN(currency, rows::opt_text(st, 3));
    VZ_TRY_ASSIGN(method, rows::text(st, 4));
    VZ_TRY_ASSIGN(status, rows::text(st, 5));
    VZ_TRY_ASSIGN(paid_at, rows::opt_int64(st, 6));
    VZ_TRY_ASSIGN(external_id, rows::opt_text(st, 7));
    VZ_TRY_ASSIGN(note, rows::opt_text(st, 8));
    SubscriptionPayment p;
    p.id = std::move(id);
    p.created_at = created_at;
    p.amount_minor = amount;
    p.currency = std::move(currency);
    // An unknown method word is shown as Cash, while the status below has its own mapping in
    // `member`.
    p.method = enum_or(method, sub::SubscriptionPaymentMethod::Cash);
    p.status = member::payment_status_from(status);
    p.paid_at = paid_at;
    p.external_id = std::move(external_id);
    p.note = std::move(note);
    out.push_back(std::move(p));
  }
  return out;
}

// Assembles the full view in steps: the subscription row, the benefits of the current period,
// minutes left over from other periods, then all periods and payments. An unknown id gives an
// empty optional; a failure in any step is returned as an error, so no half-filled view gets out.
Result<std::optional<MemberSubscriptionView>> get_subscription_view(Connection& c, std::string_view subscription_id) {
  auto const now = members::membership_service::now_epoch();
  MemberSubscriptionView v;
  {
    // The statement lives in this block alone, so it is finished before the queries that follow.
    // Names such as `id` and `status` also stay out of their way.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, member_id, plan_id, plan_name_snapshot, price_minor_snapshot, "
                                   "billing_months_snapshot, grant_mode_snapshot, status, starts_at, ends_at, "
                                   "grace_until, note FROM member_subscriptions WHERE id = ?1"));
    st.bind(1, subscription_id);
    VZ_DB_TRY_ASSIGN(found, st.step());
    if (!found) return std::optional<MemberSubscriptionView>{};
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(member_id, rows::text(st, 1));
    VZ_TRY_ASSIGN(plan_id, rows::opt_text(st, 2));
    VZ_TRY_ASSIGN(plan_name, rows::text(st, 3));
    VZ_TRY_ASSIGN(price, rows::int64(st, 4));
    VZ_TRY_ASSIGN(months, rows::int64(st, 5));
    VZ_TRY_ASSIGN(grant_mode, rows::text(st, 6));
    VZ_TRY_ASSIGN(status, rows::text(st, 7));
    VZ_TRY_ASSIGN(starts_at, rows::int64(st, 8));
    VZ_TRY_ASSIGN(ends_at, rows::int64(st, 9));
    VZ_TRY_ASSIGN(grace_until, rows::opt_int64(st, 10));
    VZ_TRY_ASSIGN(note, rows::opt_text(st, 11));
    v.id = std::move(id);
    v.member_id = std::move(member_id);
    v.plan_id = std::move(plan_id);
    v.plan_name = std::move(plan_name);
    v.price_minor = price;
    v.billing_months = static_cast<std::int32_t>(months);
    // Only the exact word "upfront" selects Upfront; any other stored text reads as Monthly.
    v.grant_mode = grant_mode == "upfront" ? sub::SubscriptionGrantMode::Upfront : sub::SubscriptionGrantMode::Monthly;
    v.status = member::status_from(status);
    v.starts_at = starts_at;
    v.ends_at = ends_at;
    v.grace_until = grace_until;
    v.note = std::move(note);
  }
  v.days_remaining = sub::days_remaining(v.ends_at, now);

  // The current period is the granted one that began last; one granted for
  // the future does not count yet.
  VZ_DB_TRY_ASSIGN(current, c.query_text("SELECT id FROM member_subscription_periods WHERE subscription_id = ?1 AND "
                                         "status = 'granted' AND starts_at <= ?2 ORDER BY starts_at DESC LIMIT 1",
                                         subscription_id, now));
  // With no current period, for example when the subscription starts next week, benefits and
  // rollover stay empty, but the periods and payments below are still loaded.
  if (current) {
    VZ_TRY_ASSIGN(benefits, read_benefits(c, "b.period_id = ?1", {*current}));
    // Rollover is time alone: benefits of the same subscription outside the current period whose
    // active lot still holds minutes. With March current, a January lot with 40 minutes left is
    // listed and one with 0 is not. Leaving out the current period keeps a benefit from showing in
    // both lists. The condition looks no further than "another period", so minutes already granted
    // for a later one would appear here too.
    VZ_TRY_ASSIGN(rollover,
                  read_benefits(c,
                                "b.subscription_id = ?1 AND b.period_id <> ?2 AND b.kind = 'time' AND b.status = "
                                "'active' AND EXISTS (SELECT 1 FROM member_time_lots l WHERE l.id = b.time_lot_id AND "
                                "l.status = 'active' AND l.remaining_minutes > 0)",
                                {v.id, *current}));
    v.benefits = std::move(benefits);
    v.rollover = std::move(rollover);
  }
  VZ_TRY_ASSIGN(periods, read_periods(c, v.id));
  v.periods = std::move(periods);
  VZ_TRY_ASSIGN(payments, list_subscription_payments(c, v.id));
  v.payments = std::move(payments);
  return std::optional<MemberSubscriptionView>{std::move(v)};
}

// Picks one subscription for the member and hands its id to get_subscription_view. Only started
// ones in status active or grace qualify, and the latest end wins: of two ending on day 100 and
// day 130, the second is shown. The end is not compared with the clock, so the stored status alone
// decides whether a subscription still counts. Without a match the result is an empty optional.
Result<std::optional<MemberSubscriptionView>> get_member_subscription(Connection& c, std::string_view member_id) {
  auto const now = members::membership_service::now_epoch();
  VZ_DB_TRY_ASSIGN(id, c.query_text("SELECT id FROM member_subscriptions WHERE member_id = ?1 AND status IN "
                                    "('active', 'grace') AND starts_at <= ?2 ORDER BY ends_at DESC LIMIT 1",
                                    member_id, now));
  if (!id) return std::optional<MemberSubscriptionView>{};
  return get_subscription_view(c, *id);
}

// Has no status filter, so ended and running subscriptions come back together, the latest end
// first.
Result<std::vector<SubscriptionListRow>> list_member_subscription_history(Connection& c, std::string_view member_id) {
  return detail::list_rows(c, "s.member_id = ?", {std::string(member_id)}, "ORDER BY s.ends_at DESC");
}

// Lists active and grace subscriptions, soonest end first. Without `within_days` there is no limit
// on the end; with it, only those ending at or before the cutoff remain, including any whose end
// has already passed.
Result<std::vector<SubscriptionListRow>> list_active_subscriptions(Connection& c,
                                                                   std::optional<std::int64_t> within_days) {
  if (!within_days) {
    return detail::list_rows(c, "s.status IN ('active', 'grace')", {}, "ORDER BY s.ends_at ASC");
  }
  auto const now = members::membership_service::now_epoch();
  // A negative day count is treated as 0, which puts the cutoff at the current moment. 7 days add
  // 7 * 86400 = 604800 seconds. The saturating steps keep a huge day count at the largest value
  // instead of overflowing, so it simply matches everything.
  auto const cutoff = veradazud_types::money::saturating_add(
      now, veradazud_types::money::saturating_mul(std::max<std::int64_t>(*within_days, 0), 86400));
  return detail::list_rows(c, "s.status IN ('active', 'grace') AND s.ends_at <= ?", {cutoff}, "ORDER BY s.ends_at ASC");
}

}  // namespace views

}  // namespace veradazud_db::subscriptions
