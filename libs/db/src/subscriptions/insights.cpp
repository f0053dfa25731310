// Subscription figures for the management window: the filtered list, the
// statistics overview and the register report. Each figure is its own small
// query so that one definition (live, payment time, window) reads the same
// everywhere.

#include "veradazud_db/subscriptions/insights.hpp"

#include <algorithm>
#include <string>

#include "list_rows.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/subscriptions/consumption.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::subscriptions::insights {

namespace {

namespace sub = veradazud_types::types::subscriptions;
using veradazud_types::in_error;
using detail::Param;

// Turns the subscription, payment, consumption and time-lot tables into figures for a window that
// includes from and leaves out to. Small helpers run one query and return a number, a list or an
// error; the two public summaries read the clock once, call the helpers in turn, stop at the first
// error and copy the numbers into their result. The list function works differently: it collects
// condition texts and bound values side by side and hands them to the shared list query. Collected
// money, refunds, forgone goods and granted minutes come from the same helpers in both summaries,
// so their definitions cannot drift apart.
constexpr std::int64_t DAY = 86400;
// Seven days in seconds, 604800. subscription_stats adds it to now and sets no lower bound, so a
// live row whose end has already passed counts as ending soon too.
constexpr std::int64_t ENDING_SOON = 7 * DAY;

// Live: active or grace and already started; ?1 is now.
#define LIVE "s.status IN ('active','grace') AND s.starts_at <= ?1"
// A payment's time, tested against the window ?1 .. ?2.
#define PAID_IN_WINDOW "COALESCE(p.paid_at, p.created_at) >= ?1 AND COALESCE(p.paid_at, p.created_at) < ?2"
// True when some sale names this one as its predecessor, whatever the status of that later sale.
// The outer query has to call member_subscriptions s.
#define RENEWED "EXISTS (SELECT 1 FROM member_subscriptions r WHERE r.renewed_from_id = s.id)"

// The single value of the first row of `sql`, 0 when it is NULL.
template <class... A>
Result<std::int64_t> scalar_i64(Connection& c, std::string_view sql, A const&... a) {
  // The values bind to ?1, ?2 and so on in argument order, so a caller's order must match its SQL.
  // A SUM over no rows still yields one row holding NULL, which becomes 0 here; a database failure
  // comes back as an error and not as 0.
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(a...);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::int64_t{0};
  VZ_TRY_ASSIGN(v, rows::opt_int64(st, 0));
  return v.value_or(0);
}

// The search text as a LIKE pattern that matches it literally anywhere:
// the escape character itself first, then the two wildcards.
std::string contains_pattern(std::string_view text) {
  // For the text 50%_a the result is %50\%\_a%. The backslash works as an escape only because the
  // query says so with an ESCAPE clause; SQLite's LIKE has none by default. Empty text would give
  // %%, which matches any text, so the caller skips it.
  std::string out = "%";
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('%');
  return out;
}

// Groups by the plan name stored with the sale, so a plan sold under two names gives two rows, and
// two plans sharing a name fall into one. MIN(plan_id) then picks one id and is NULL only when no
// sale of the group has one. Sales count by creation, cancellations by cancelled_at and revenue by
// payment time, so a plan can show revenue with nothing sold in the window.
Result<std::vector<sub::SubscriptionPlanStat>> plan_stats(Connection& c, std::int64_t from, std::int64_t to,
                                                          std::int64_t now) {
  // Payments are summed in a subquery per subscription, because a join would repeat a sale once
  // per payment and inflate the counts. Negative refund rows are summed in: 3000 paid and -1000
  // refunded give 2000. The live test is written out with ?3, since LIVE expects now in ?1 and
  // that is the window start here. Groups whose four figures are all zero are dropped.
  VZ_DB_TRY_ASSIGN(
      st, c.prepare("SELECT s.plan_name_snapshot, MIN(s.plan_id), "
                    "SUM(CASE WHEN s.status IN ('active','grace') AND s.starts_at <= ?3 THEN 1 ELSE 0 END) AS live, "
                    "SUM(CASE WHEN s.created_at >= ?1 AND s.created_at < ?2 THEN 1 ELSE 0 END) AS sold, "
                    "SUM(CASE WHEN s.cancelled_at IS NOT NULL AND s.cancelled_at >= ?1 AND s.cancelled_at < ?2 THEN 1 "
                    "ELSE 0 END) AS cancelled, "
                    "COALESCE(SUM((SELECT SUM(p.amount_minor) FROM subscription_payments p WHERE p.subscription_id = "
                    "s.id AND p.status IN ('paid','refunded') AND " PAID_IN_WINDOW ")), 0) AS revenue "
                    "FROM member_subscriptions s GROUP BY s.plan_name_snapshot "
                    "HAVING live <> 0 OR sold <> 0 OR cancelled <> 0 OR revenue <> 0 "
                    "ORDER BY revenue DESC, live DESC"));
  st.bind_all(from, to, now);
  std::vector<sub::SubscriptionPlanStat> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(name, rows::text(st, 0));
    VZ_TRY_ASSIGN(plan_id, rows::opt_text(st, 1));
    VZ_TRY_ASSIGN(live, rows::int64(st, 2));
    VZ_TRY_ASSIGN(sold, rows::int64(st, 3));
    VZ_TRY_ASSIGN(cancelled, rows::int64(st, 4));
    VZ_TRY_ASSIGN(revenue, rows::int64(st, 5));
    sub::SubscriptionPlanStat row;
    row.plan_id = std::move(plan_id);
    row.plan_name = std::move(name);
    row.active_count = live;
    row.sold_count = sold;
    row.cancelled_count = cancelled;
    row.revenue_minor = revenue;
    out.push_back(std::move(row));
  }
  return out;
}

// Sales per local calendar day (the server's time zone), each day keyed by
// 00:00 UTC of that date; a day's revenue is what its sales were paid,
// whenever it was paid.
Result<std::vector<sub::SubscriptionDailyPoint>> daily_points(Connection& c, std::int64_t from, std::int64_t to) {
  // date() with localtime gives the local date, and strftime reads that date back as UTC midnight.
  // On a server two hours ahead of UTC, a sale at 23:30 UTC on 1 June counts under 2 June. Days
  // without a sale get no point, so the list may skip dates. Refunds are not subtracted here,
  // unlike in plan_stats.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT CAST(strftime('%s', date(s.created_at, 'unixepoch', 'localtime')) AS "
                                 "INTEGER) AS day, COUNT(*), COALESCE(SUM((SELECT SUM(p.amount_minor) FROM "
                                 "subscription_payments p WHERE p.subscription_id = s.id AND p.status = 'paid' AND "
                                 "p.amount_minor > 0)), 0) FROM member_subscriptions s WHERE s.created_at >= ?1 AND "
                                 "s.created_at < ?2 GROUP BY day ORDER BY day ASC"));
  st.bind_all(from, to);
  std::vector<sub::SubscriptionDailyPoint> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(day, rows::int64(st, 0));
    VZ_TRY_ASSIGN(sold, rows::int64(st, 1));
    VZ_TRY_ASSIGN(revenue, rows::int64(st, 2));
    out.push_back({day, sold, revenue});
  }
  return out;
}

// Gross income: refunds stay out and are counted by refunded_minor. A payment without paid_at is
// placed in the window by its created_at.
Result<std::int64_t> collected_minor(Connection& c, std::int64_t from, std::int64_t to) {
  return scalar_i64(c,
                    "SELECT SUM(p.amount_minor) FROM subscription_payments p WHERE p.status = 'paid' AND "
                    "p.amount_minor > 0 AND " PAID_IN_WINDOW,
                    from, to);
}

// Refunds as a positive amount.
Result<std::int64_t> refunded_minor(Connection& c, std::int64_t from, std::int64_t to) {
  // The rows summed are negative, so the sum is negated: -500 and -300 give 800. With no refunds
  // both the sum and its negation are NULL, which scalar_i64 turns into 0.
  return scalar_i64(c,
                    "SELECT -SUM(p.amount_minor) FROM subscription_payments p WHERE p.status = 'refunded' AND "
                    "p.amount_minor < 0 AND " PAID_IN_WINDOW,
                    from, to);
}

// Quantity times the unit amount kept on the consumption row, so 3 items at 250 add 750. The time
// of consumption decides the window, not the time of the sale.
Result<std::int64_t> forgone_goods_minor(Connection& c, std::int64_t from, std::int64_t to) {
  return scalar_i64(c,
                    "SELECT SUM(qty * forgone_unit_minor) FROM member_subscription_consumptions WHERE consumed_at >= "
                    "?1 AND consumed_at < ?2",
                    from, to);
}

// Counts a lot at its full size in the window in which it was created, not by what is left of it.
// Lots that belong to no subscription period are excluded.
Result<std::int64_t> minutes_granted(Connection& c, std::int64_t from, std::int64_t to) {
  return scalar_i64(c,
                    "SELECT SUM(total_minutes) FROM member_time_lots WHERE subscription_period_id IS NOT NULL AND "
                    "created_at >= ?1 AND created_at < ?2",
                    from, to);
}

// Collects price and billing months of the live sales and leaves the arithmetic to sub::mrr_minor.
// Both values are the ones stored with the sale, so a later change to the plan does not move this
// figure.
Result<std::int64_t> mrr(Connection& c, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT s.price_minor_snapshot, s.billing_months_snapshot FROM member_subscriptions "
                                 "s WHERE " LIVE));
  st.bind(1, now);
  std::vector<std::pair<std::int64_t, std::int32_t>> sales;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(price, rows::int64(st, 0));
    VZ_TRY_ASSIGN(months, rows::int64(st, 1));
    // Clamped before the cast, since plain narrowing would wrap: 4294967297 would turn into 1
    // month. With the clamp it becomes INT32_MAX, and a negative count becomes 0.
    sales.emplace_back(price, static_cast<std::int32_t>(std::clamp<std::int64_t>(months, 0, INT32_MAX)));
  }
  return sub::mrr_minor(sales);
}

}  // namespace

// The placeholders are plain question marks bound by position, so a condition and its values must
// be added together and in the same order. A filter that is unset or empty adds nothing; those
// that are set must all hold.
Result<std::vector<SubscriptionListRow>> list_subscriptions(Connection& c, SubscriptionListFilter const& filter) {
  auto const now = members::membership_service::now_epoch();
  std::vector<std::string> conditions;
  std::vector<Param> params;
  if (!filter.statuses.empty()) {
    std::string in = "s.status IN (";
    for (std::size_t i = 0; i < filter.statuses.size(); ++i) {
      in += i == 0 ? "?" : ", ?";
      params.emplace_back(std::string(veradazud_types::record::enum_to_name(filter.statuses[i]).value_or("active")));
    }
    conditions.push_back(in + ")");
  }
  if (filter.plan_id && !filter.plan_id->empty()) {
    conditions.emplace_back("s.plan_id = ?");
    params.emplace_back(*filter.plan_id);
  }
  if (filter.search) {
    auto const text = veradazud_types::text::trim(*filter.search);
    if (!text.empty()) {
      // The parentheses keep the ORs together once other conditions are joined with AND. Three
      // placeholders need the pattern pushed three times. A missing name is searched as empty
      // text, and SQLite's LIKE by default ignores case for ASCII letters only.
      conditions.emplace_back("(COALESCE(m.display_name, '') LIKE ? ESCAPE '\\' OR COALESCE(m.username, '') LIKE ? "
                              "ESCAPE '\\' OR s.plan_name_snapshot LIKE ? ESCAPE '\\')");
      auto const pattern = contains_pattern(text);
      for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
    }
  }
  if (filter.payment_due_only) {
    conditions.emplace_back("EXISTS (SELECT 1 FROM subscription_payments d WHERE d.subscription_id = s.id AND "
                            "d.status IN ('pending', 'failed'))");
  }
  // There is no lower bound and no status test, so subscriptions that ended long ago match too
  // unless the status filter keeps them out. A negative number of days counts as 0, meaning ended
  // by now, and a huge one saturates instead of overflowing.
  if (filter.ending_within_days) {
    conditions.emplace_back("s.ends_at <= ?");
    params.emplace_back(veradazud_types::money::saturating_add(
        now, veradazud_types::money::saturating_mul(std::max<std::int64_t>(*filter.ending_within_days, 0), DAY)));
  }
  if (filter.sold_from) {
    conditions.emplace_back("s.created_at >= ?");
    params.emplace_back(*filter.sold_from);
  }
  if (filter.sold_to) {
    conditions.emplace_back("s.created_at < ?");
    params.emplace_back(*filter.sold_to);
  }
  std::string where;
  for (auto const& cond : conditions) where += (where.empty() ? "" : " AND ") + cond;
  // The list query needs a condition text; 1 is true for every row.
  if (where.empty()) where = "1";
  // Active and grace rows come first, the one ending soonest at the top. For the others the second
  // key is NULL and so equal, which leaves the last key to put the most recently ended first.
  std::string closing =
      "ORDER BY CASE WHEN s.status IN ('active', 'grace') THEN 0 ELSE 1 END, CASE WHEN s.status IN ('active', "
      "'grace') THEN s.ends_at END ASC, s.ends_at DESC";
  // Zero or a negative limit means no limit. The number is written into the text as digits, so no
  // caller text enters the SQL.
  if (filter.limit && *filter.limit > 0) closing += " LIMIT " + std::to_string(*filter.limit);
  return detail::list_rows(c, where, params, closing);
}

Result<SubscriptionStats> subscription_stats(Connection& c, std::int64_t from, std::int64_t to) {
  auto const now = members::membership_service::now_epoch();
  SubscriptionStats s;
  s.from = from;
  s.to = to;
  VZ_TRY_ASSIGN(active, scalar_i64(c, "SELECT COUNT(*) FROM member_subscriptions s WHERE " LIVE
                                      " AND s.status = 'active'", now));
  VZ_TRY_ASSIGN(grace, scalar_i64(c, "SELECT COUNT(*) FROM member_subscriptions s WHERE " LIVE
                                     " AND s.status = 'grace'", now));
  VZ_TRY_ASSIGN(ending, scalar_i64(c, "SELECT COUNT(*) FROM member_subscriptions s WHERE " LIVE " AND s.ends_at <= ?2",
                                   now, veradazud_types::money::saturating_add(now, ENDING_SOON)));
  // EXISTS counts a subscription once, however many of its payments are open.
  VZ_TRY_ASSIGN(due, scalar_i64(c,
                                "SELECT COUNT(*) FROM member_subscriptions s WHERE " LIVE
                                " AND EXISTS (SELECT 1 FROM subscription_payments p WHERE p.subscription_id = s.id AND "
                                "p.status IN ('pending','failed'))",
                                now));
  VZ_TRY_ASSIGN(recurring, mrr(c, now));
  // This count and the next split the window's sales by whether they name a predecessor. Together
  // they are all sales of the window, the count handed to avg_sale_minor below.
  VZ_TRY_ASSIGN(fresh, scalar_i64(c,
                                  "SELECT COUNT(*) FROM member_subscriptions s WHERE s.created_at >= ?1 AND "
                                  "s.created_at < ?2 AND s.renewed_from_id IS NULL",
                                  from, to));
  VZ_TRY_ASSIGN(renewed, scalar_i64(c,
                                    "SELECT COUNT(*) FROM member_subscriptions s WHERE s.created_at >= ?1 AND "
                                    "s.created_at < ?2 AND s.renewed_from_id IS NOT NULL",
                                    from, to));
  VZ_TRY_ASSIGN(cancelled, scalar_i64(c,
                                      "SELECT COUNT(*) FROM member_subscriptions s WHERE s.cancelled_at IS NOT NULL "
                                      "AND s.cancelled_at >= ?1 AND s.cancelled_at < ?2",
                                      from, to));
  // Ended in the window, expired and not followed by another sale. A row still in grace is not
  // lapsed yet.
  VZ_TRY_ASSIGN(lapsed, scalar_i64(c,
                                   "SELECT COUNT(*) FROM member_subscriptions s WHERE s.ends_at >= ?1 AND s.ends_at < "
                                   "?2 AND s.status = 'expired' AND NOT " RENEWED,
                                   from, to));
  VZ_TRY_ASSIGN(collected, collected_minor(c, from, to));
  // Takes no window: this is everything owed now, however old. The report's pending figure covers
  // payments created in its window instead.
  VZ_TRY_ASSIGN(pending, scalar_i64(c, "SELECT SUM(p.amount_minor) FROM subscription_payments p WHERE p.status IN "
                                       "('pending','failed') AND p.amount_minor > 0"));
  VZ_TRY_ASSIGN(refunded, refunded_minor(c, from, to));
  // The base of the renewal rate, with grace rows included; the next query applies the same test
  // plus RENEWED, so it cannot exceed this one. With 5 expired and not renewed, 3 renewed and 2
  // waiting in grace, ended is 10, ended_renewed 3 and lapsed 5.
  VZ_TRY_ASSIGN(ended, scalar_i64(c,
                                  "SELECT COUNT(*) FROM member_subscriptions s WHERE s.ends_at >= ?1 AND s.ends_at "
                                  "< ?2 AND s.status IN ('expired','grace')",
                                  from, to));
  VZ_TRY_ASSIGN(ended_renewed, scalar_i64(c,
                                          "SELECT COUNT(*) FROM member_subscriptions s WHERE s.ends_at >= ?1 AND "
                                          "s.ends_at < ?2 AND s.status IN ('expired','grace') AND " RENEWED,
                                          from, to));
  VZ_TRY_ASSIGN(granted, minutes_granted(c, from, to));
  // The join restricts the minutes to lots granted by a subscription. They count when used, so the
  // figure can exceed the minutes granted in the same window if older lots are being used up.
  VZ_TRY_ASSIGN(used, scalar_i64(c,
                                 "SELECT SUM(t.consumed_minutes) FROM member_time_consumptions t JOIN member_time_lots "
                                 "l ON l.id = t.lot_id WHERE t.context_type = 'session_time' AND t.consumed_at >= ?1 "
                                 "AND t.consumed_at < ?2 AND l.subscription_period_id IS NOT NULL",
                                 from, to));
  VZ_TRY_ASSIGN(forgone, forgone_goods_minor(c, from, to));
  VZ_TRY_ASSIGN(plans, plan_stats(c, from, to, now));
  VZ_TRY_ASSIGN(daily, daily_points(c, from, to));
  s.active_count = active;
  s.grace_count = grace;
  s.ending_soon_count = ending;
  s.payment_due_count = due;
  s.mrr_minor = recurring;
  s.new_count = fresh;
  s.renewed_count = renewed;
  s.cancelled_count = cancelled;
  s.lapsed_count = lapsed;
  s.collected_minor = collected;
  s.pending_minor = pending;
  s.refunded_minor = refunded;
  s.avg_sale_minor = sub::avg_sale_minor(collected, refunded, fresh + renewed);
  s.renewal_rate_bps = sub::renewal_rate_bps(ended_renewed, ended);
  s.minutes_granted = granted;
  s.minutes_used = used;
  s.forgone_goods_minor = forgone;
  s.plans = std::move(plans);
  s.daily = std::move(daily);
  return s;
}

Result<SubscriptionReport> subscription_report(Connection& c, std::int64_t from, std::int64_t to) {
  auto const now = members::membership_service::now_epoch();
  SubscriptionReport r;
  r.from = from;
  r.to = to;
  VZ_TRY_ASSIGN(sold, scalar_i64(c,
                                 "SELECT COUNT(*) FROM member_subscriptions WHERE created_at >= ?1 AND created_at < ?2",
                                 from, to));
  VZ_TRY_ASSIGN(collected, collected_minor(c, from, to));
  VZ_TRY_ASSIGN(refunded, refunded_minor(c, from, to));
  // An open payment is placed by created_at alone, the time it was first owed.
  VZ_TRY_ASSIGN(pending, scalar_i64(c,
                                    "SELECT SUM(p.amount_minor) FROM subscription_payments p WHERE p.status IN "
                                    "('pending','failed') AND p.amount_minor > 0 AND p.created_at >= ?1 AND "
                                    "p.created_at < ?2",
                                    from, to));
  VZ_TRY_ASSIGN(forgone, forgone_goods_minor(c, from, to));
  VZ_TRY_ASSIGN(granted, minutes_granted(c, from, to));

  // The count covers paid rows, while the amount also takes in refunds: two payments of 3000 and a
  // refund of -1000 give count 2 and amount 5000.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT p.method, SUM(CASE WHEN p.status = 'paid' THEN 1 ELSE 0 END), "
                                 "SUM(p.amount_minor) AS amount FROM subscription_payments p WHERE p.status IN "
                                 "('paid','refunded') AND " PAID_IN_WINDOW " GROUP BY p.method ORDER BY amount DESC"));
  st.bind_all(from, to);
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(method, rows::text(st, 0));
    VZ_TRY_ASSIGN(count, rows::int64(st, 1));
    VZ_TRY_ASSIGN(amount, rows::int64(st, 2));
    // A stored method that matches no enum name is listed as Cash, so its amount still appears in
    // the report.
    r.methods.push_back({veradazud_types::record::enum_from_name<sub::SubscriptionPaymentMethod>(method).value_or(
                             sub::SubscriptionPaymentMethod::Cash),
                         count, amount});
  }
  st.reset();

  VZ_TRY_ASSIGN(goods, consumption::subscription_goods_report(c, from, to));
  VZ_TRY_ASSIGN(plans, plan_stats(c, from, to, now));
  r.sold_count = sold;
  r.collected_minor = collected;
  r.refunded_minor = refunded;
  r.pending_minor = pending;
  r.forgone_goods_minor = forgone;
  r.minutes_granted = granted;
  // refunded is already a positive amount, so it is negated to be subtracted: 9000 collected and
  // 2000 refunded give 7000.
  r.net_minor = veradazud_types::money::saturating_add(collected, -refunded);
  r.goods = std::move(goods);
  r.plans = std::move(plans);
  return r;
}

#undef LIVE
#undef PAID_IN_WINDOW
#undef RENEWED

}  // namespace veradazud_db::subscriptions::insights
