// The time-driven side of member subscriptions: handing over each period's
// benefits when it begins, the rollover cap, grace and expiry, and the
// reminder schedule.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "store_rows.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::subscriptions::member {

namespace {

using veradazud_types::in_error;

// A due period copied out of the query, so that reading the due list is over before
// grant_one_period starts changing period rows. ends_at is the expiry given to what the period
// hands over, unless rollover stretches it for minutes.
struct DuePeriod {
  std::string id;
  std::string subscription_id;
  std::string member_id;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
};

// The unit of amount depends on kind: minutes for "time", minor currency units for "money", a
// plain quantity for the rest. product_id and discount_scope are only carried through into the
// benefit row.
struct Benefit {
  std::string kind;
  std::int64_t amount = 0;
  std::optional<std::int64_t> product_id;
  std::optional<std::string> discount_scope;
};

// Built in two steps: live_terms fills everything but the benefits, then either apply_snapshot
// overrides it or live_benefits supplies the list. An empty rollover_cap_minutes means the minutes
// are not capped.
struct Terms {
  std::string device_scope;
  bool rollover_enabled = false;
  std::int64_t rollover_months = 0;
  std::optional<std::int64_t> rollover_cap_minutes;
  std::vector<Benefit> benefits;
};

// A pending period is due once it has started and its subscription is active or in grace. A single
// pending or failed payment holds back all periods of that subscription, however old they are. The
// oldest come first, with rowid settling ties, and the default limit of -1 means no limit in
// SQLite.
Result<std::vector<DuePeriod>> due_periods(Connection& c, std::int64_t now, std::optional<std::string_view> member,
                                           std::int64_t limit = -1) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT p.id, p.subscription_id, p.member_id, p.starts_at, p.ends_at FROM "
                           "member_subscription_periods p JOIN member_subscriptions s ON s.id = p.subscription_id "
                           "WHERE p.status = 'pending' AND p.starts_at <= ?1 AND s.status IN ('active', 'grace') "
                           "AND (?2 IS NULL OR p.member_id = ?2) AND NOT EXISTS (SELECT 1 FROM subscription_payments "
                           "sp WHERE sp.subscription_id = s.id AND sp.status IN ('pending', 'failed')) "
                           "ORDER BY p.starts_at ASC, p.rowid ASC LIMIT ?3"));
  st.bind(1, now);
  st.bind(3, limit);
  // One statement serves both uses: a null in ?2 switches the member filter off.
  if (member) {
    st.bind(2, *member);
  } else {
    st.bind(2, std::nullopt);
  }
  std::vector<DuePeriod> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back({st.text(0), st.text(1), st.text(2), st.int64(3), st.int64(4)});
  }
  return out;
}

// The live plan's terms and benefits; none when the plan row is gone (its
// deleted flag does not matter: the plan stays readable for those who bought
// it).
Result<std::optional<Terms>> live_terms(Connection& c, std::optional<std::string> const& plan_id) {
  // A subscription without a plan id ends the same way as one whose plan row is missing, and
  // grant_one_period then skips the period.
  if (!plan_id) return std::optional<Terms>{};
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT device_scope, rollover_enabled, rollover_months, "
                                        "rollover_cap_minutes FROM subscription_plans WHERE id = ?1"));
  st.bind(1, *plan_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<Terms>{};
  Terms t;
  t.device_scope = st.opt_text(0).value_or("both");
  t.rollover_enabled = st.int64(1) != 0;
  t.rollover_months = st.int64(2);
  t.rollover_cap_minutes = st.opt_int64(3);
  // The benefits are still empty at this point; the caller has to fill them from the snapshot or
  // from live_benefits.
  return std::optional<Terms>{std::move(t)};
}

// Consulted only when a subscription has no snapshot or one that does not parse. A null kind
// becomes an empty string, which grant_one_period treats like any kind without a lot of its own.
Result<std::vector<Benefit>> live_benefits(Connection& c, std::string const& plan_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT kind, amount, product_id, discount_scope FROM "
                                        "subscription_plan_benefits WHERE plan_id = ?1 ORDER BY sort_order ASC, "
                                        "rowid ASC"));
  st.bind(1, plan_id);
  std::vector<Benefit> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back({st.opt_text(0).value_or(std::string()), st.int64(1), st.opt_int64(2), st.opt_text(3)});
  }
  return out;
}

// The terms frozen at sale override the live ones, key by key; benefits come
// from the snapshot alone once it is readable.
void apply_snapshot(nlohmann::json const& snap, Terms& t) {
  // JSON that parses but is not an object, such as a list, keeps the live device scope and
  // rollover terms but hands over no benefits.
  if (!snap.is_object()) {
    t.benefits.clear();
    return;
  }
  // A key that is missing or has the wrong type leaves the live value standing, here and for the
  // two rollover keys that follow.
  if (auto it = snap.find("device_scope"); it != snap.end() && it->is_string()) t.device_scope = it->get<std::string>();
  if (auto it = snap.find("rollover_enabled"); it != snap.end() && it->is_boolean())
    t.rollover_enabled = it->get<bool>();
  if (auto it = snap.find("rollover_months"); it != snap.end() && it->is_number_integer())
    t.rollover_months = it->get<std::int64_t>();
  // The cap differs from the other keys: if it is present but null, or not an integer, it clears
  // the live cap. A subscription sold without a cap therefore stays uncapped even when the plan
  // gains one later.
  if (auto it = snap.find("rollover_cap_minutes"); it != snap.end()) {
    t.rollover_cap_minutes =
        it->is_number_integer() ? std::optional<std::int64_t>(it->get<std::int64_t>()) : std::nullopt;
  }
  // Cleared before the list is looked up, so a snapshot without a usable list grants nothing
  // instead of falling back to the plan.
  t.benefits.clear();
  auto const list = snap.find("benefits");
  if (list == snap.end() || !list->is_array()) return;
  for (auto const& e : *list) {
    if (!e.is_object()) continue;
    auto const kind = e.find("kind");
    auto const amount = e.find("amount");
    // An entry without a text kind and an integer amount is dropped alone; the entries around it
    // still count.
    if (kind == e.end() || !kind->is_string() || amount == e.end() || !amount->is_number_integer()) continue;
    Benefit b{kind->get<std::string>(), amount->get<std::int64_t>(), std::nullopt, std::nullopt};
    if (auto p = e.find("product_id"); p != e.end() && p->is_number_integer()) b.product_id = p->get<std::int64_t>();
    if (auto s = e.find("discount_scope"); s != e.end() && s->is_string()) b.discount_scope = s->get<std::string>();
    t.benefits.push_back(std::move(b));
  }
}

// One period: handed over under a savepoint of its own, or skipped when its
// plan row is gone.
Result<void> grant_one_period(Connection& c, DuePeriod const& p, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT plan_snapshot_json, plan_id FROM member_subscriptions WHERE id = ?1"));
  st.bind(1, p.subscription_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  std::optional<std::string> snapshot;
  std::optional<std::string> plan_id;
  if (has) {
    snapshot = st.opt_text(0);
    plan_id = st.opt_text(1);
  }
  // Both values are copied out by now, so the read can end before the period's writes begin.
  st.reset();
  VZ_TRY_ASSIGN(terms, live_terms(c, plan_id));
  // Reached when the subscription row, its plan id or the plan row is missing. Marking the period
  // skipped takes it out of the pending set, so it is not picked up again, and grant_in_groups
  // still counts it as handled.
  if (!terms) {
    VZ_DB_TRY(c.exec("UPDATE member_subscription_periods SET status = 'skipped' WHERE id = ?1", p.id));
    return {};
  }
  std::optional<nlohmann::json> parsed;
  if (snapshot) {
    // The last argument turns exceptions off: malformed text yields a discarded value, and the
    // period then falls back to the plan's live benefits.
    auto j = nlohmann::json::parse(*snapshot, nullptr, false);
    if (!j.is_discarded()) parsed = std::move(j);
  }
  if (parsed) {
    apply_snapshot(*parsed, *terms);
  } else {
    // plan_id is certain to be set here, because live_terms returns terms only for a plan id it
    // was given.
    VZ_TRY_ASSIGN(benefits, live_benefits(c, *plan_id));
    terms->benefits = std::move(benefits);
  }
  // Only time lots and their benefit rows use this date; money and the other kinds end with the
  // period even when rollover is on.
  std::int64_t lot_expiry = p.ends_at;
  if (terms->rollover_enabled) {
    // The clamp must come before the cast: a stored -1 cast directly would turn into 4294967295
    // months, whereas clamped it becomes 0 and adds nothing. A value of 2 passes through
    // unchanged.
    VZ_TRY_ASSIGN(stretched,
                  add_months(p.ends_at, static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                            terms->rollover_months, 0, std::numeric_limits<std::uint32_t>::max()))));
    lot_expiry = stretched;
  }

  // The period's writes come from the connection's statement cache: a backlog
  // hands over thousands of periods under one hold of the connection.
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "subscription_period_grant"));
  // ?8 fills both the total and the remaining quantity, so a benefit starts out unspent. The two
  // lot columns tie the row to the minutes or money behind it, and the cap and expiry steps find
  // their way between the two through them.
  static constexpr char INSERT_BENEFIT[] =
      "INSERT INTO member_subscription_benefits (id, period_id, subscription_id, member_id, kind, product_id, "
      "discount_scope, total_qty, remaining_qty, expires_at, time_lot_id, wallet_lot_id, status, created_at) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11, 'active', ?12)";
  // Binds null to whichever lot column does not apply to the kind.
  std::optional<std::string> const none;
  for (auto const& b : terms->benefits) {
    // A plan may be saved with a benefit amount of 0; such a benefit leaves neither a lot nor a
    // row.
    if (b.amount < 1) continue;
    if (b.kind == "time") {
      auto const lot = veradazud_types::new_uuid_v4();
      // The lot is written before the benefit row that refers to it. Its subscription_period_id
      // marks the minutes as coming from a subscription, and both enforce_rollover_cap and the
      // expiry of time lots pick their rows by that column.
      VZ_DB_TRY(c.exec_cached("INSERT INTO member_time_lots (id, member_id, created_at, expires_at, source_kind, "
                              "device_scope, total_minutes, remaining_minutes, status, note, "
                              "subscription_period_id) VALUES (?1, ?2, ?3, ?4, 'paid', ?5, ?6, ?6, 'active', "
                              "'subscription', ?7)",
                              lot, p.member_id, now, lot_expiry, terms->device_scope, b.amount, p.id));
      VZ_DB_TRY(c.exec_cached(INSERT_BENEFIT, veradazud_types::new_uuid_v4(), p.id, p.subscription_id, p.member_id,
                              b.kind, b.product_id, b.discount_scope, b.amount, lot_expiry,
                              std::optional<std::string>(lot), none, now));
    } else if (b.kind == "money") {
      auto const lot = veradazud_types::new_uuid_v4();
      // A wallet lot gets no period id, so expire_due_subscriptions can reach it only through the
      // wallet_lot_id of the benefit row written next.
      VZ_DB_TRY(c.exec_cached("INSERT INTO member_wallet_lots (id, member_id, created_at, expires_at, source_kind, "
                              "eligible_scope, total_minor, remaining_minor, status, note) VALUES (?1, ?2, ?3, ?4, "
                              "'bonus', 'both', ?5, ?5, 'active', 'subscription')",
                              lot, p.member_id, now, p.ends_at, b.amount));
      VZ_DB_TRY(c.exec_cached(INSERT_BENEFIT, veradazud_types::new_uuid_v4(), p.id, p.subscription_id, p.member_id,
                              b.kind, b.product_id, b.discount_scope, b.amount, p.ends_at, none,
                              std::optional<std::string>(lot), now));
    } else {
      // Products, discounts and unknown kinds have no lot; the benefit row itself holds what is
      // left.
      VZ_DB_TRY(c.exec_cached(INSERT_BENEFIT, veradazud_types::new_uuid_v4(), p.id, p.subscription_id, p.member_id,
                              b.kind, b.product_id, b.discount_scope, b.amount, p.ends_at, none, none, now));
    }
  }
  // This mark is what prevents a second handover, since due_periods returns only pending rows. It
  // sits in the same savepoint as the lots so that neither is kept without the other.
  VZ_DB_TRY(c.exec_cached("UPDATE member_subscription_periods SET status = 'granted', granted_at = ?2 WHERE id = ?1",
                          p.id, now));
  VZ_DB_TRY(sp.release());
  // Comes after the lots are written, so the minutes just granted count towards the cap. A cap
  // that is empty or below 1 trims nothing.
  if (terms->rollover_enabled && terms->rollover_cap_minutes && *terms->rollover_cap_minutes >= 1) {
    VZ_TRY(enforce_rollover_cap(c, p.member_id, *terms->rollover_cap_minutes));
  }
  return {};
}

}  // namespace

namespace {

// Grants the periods in commits of up to GRANT_GROUP periods: each period
// still stands or falls alone (its own savepoint inside the group), but a
// backlog does not pay one commit for every period. A failing period is
// left pending and the periods granted before it are committed.
Result<std::int64_t> grant_in_groups(Connection& c, std::vector<DuePeriod> const& periods, std::int64_t now) {
  std::int64_t handled = 0;
  for (std::size_t from = 0; from < periods.size(); from += GRANT_GROUP) {
    // The last group may be shorter. If GRANT_GROUP were 100, then 250 periods would go as 0 to
    // 99, 100 to 199 and 200 to 249.
    auto const to = std::min(periods.size(), from + static_cast<std::size_t>(GRANT_GROUP));
    // In SQLite, releasing an outermost savepoint commits it, which gives one commit per group.
    // Inside a caller's transaction the release only folds the group into that transaction.
    VZ_DB_TRY_ASSIGN(group, Savepoint::begin(c, "subscription_period_group"));
    for (auto i = from; i < to; ++i) {
      // The group is released before the error is passed on, which keeps the periods handled ahead
      // of the failing one. The caller receives the error and not the count, and the later groups
      // are not tried.
      if (auto granted = grant_one_period(c, periods[i], now); !granted) {
        VZ_DB_TRY(group.release());
        return {in_error, granted.error()};
      }
      ++handled;
    }
    VZ_DB_TRY(group.release());
  }
  return handled;
}

}  // namespace

// Loads the whole list of due periods in one go, for one member or, with no member_id, for
// everyone. The result counts skipped periods as well as granted ones.
Result<std::int64_t> grant_due_periods_inner(Connection& c, std::int64_t now,
                                             std::optional<std::string_view> member_id) {
  VZ_TRY_ASSIGN(periods, due_periods(c, now, member_id));
  return grant_in_groups(c, periods, now);
}

Result<std::int64_t> grant_due_periods(Connection& c, std::int64_t now) {
  return grant_due_periods_inner(c, now, std::nullopt);
}

// The limit is raised to at least 1, because 0 would fetch nothing and SQLite reads a negative
// limit as none at all.
Result<std::int64_t> grant_due_periods_batch(Connection& c, std::int64_t now, std::int64_t limit) {
  VZ_TRY_ASSIGN(periods, due_periods(c, now, std::nullopt, std::max<std::int64_t>(limit, 1)));
  return grant_in_groups(c, periods, now);
}

// Grants come first and expiry last: expiry marks the pending periods of an ended subscription as
// skipped, so in the other order a due period could be lost. The same now is used throughout,
// which keeps the set of due periods from growing while the loop runs. The result counts periods,
// not expired subscriptions.
Result<std::int64_t> run_subscription_maintenance(DbConn& db, std::int64_t now,
                                                  std::chrono::nanoseconds* longest_hold) {
  // A backlog (a server that was off for months) is handed over a batch per
  // hold of the connection, so stations and the window are not kept waiting
  // for all of it at once; a period handled is no longer due, so each batch
  // finds the next ones.
  using clock = std::chrono::steady_clock;
  std::chrono::nanoseconds longest{0};
  // The caller's value is updated after each hold, so it is also filled in when a later step
  // returns an error. A null longest_hold is allowed.
  auto held_since = [&](clock::time_point from) {
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - from));
    if (longest_hold) *longest_hold = longest;
  };
  std::int64_t handled = 0;
  while (true) {
    std::int64_t batch = 0;
    {
      auto conn = db.get_conn();
      // Taken once the connection is in hand, so the time spent waiting for it is not measured.
      // The enclosing block ends the hold before the pause below.
      auto const taken = clock::now();
      auto granted = grant_due_periods_batch(*conn, now, MAINTENANCE_BATCH);
      held_since(taken);
      if (!granted) return {in_error, granted.error()};
      batch = *granted;
    }
    handled += batch;
    // A short batch means nothing more is due. When the backlog is an exact multiple of the batch
    // size, one more round finds 0 periods and ends the loop: 200 periods in batches of 100 go as
    // 100, 100, 0.
    if (batch < MAINTENANCE_BATCH) break;
    // The lock does not queue its waiters: taken again at once, it would
    // most often be this thread's again before a woken waiter runs. A short
    // pause gives a waiting station its turn.
    std::this_thread::sleep_for(MAINTENANCE_PAUSE);
  }
  auto conn = db.get_conn();
  auto const taken = clock::now();
  auto expired = expire_due_subscriptions(*conn, now);
  held_since(taken);
  if (!expired) return {in_error, expired.error()};
  return handled;
}

// Takes the excess from the minutes that expire soonest, counting active lots from all of the
// member's subscriptions. With a cap of 600 and lots of 200, 300 and 400, the total is 900 and the
// excess 300: the first lot drops to 0 and expires, the second drops to 200, the third is
// untouched.
Result<void> enforce_rollover_cap(Connection& c, std::string_view member_id, std::int64_t cap_minutes) {
  // "expires_at IS NULL" sorts as 0 before 1, which puts lots without an expiry last, so they are
  // trimmed only when the dated ones do not cover the excess.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT id, remaining_minutes FROM member_time_lots WHERE member_id = ?1 AND status = "
                           "'active' AND subscription_period_id IS NOT NULL AND remaining_minutes > 0 ORDER BY "
                           "expires_at IS NULL, expires_at ASC, created_at ASC, rowid ASC"));
  st.bind(1, member_id);
  std::vector<std::pair<std::string, std::int64_t>> lots;
  std::int64_t total = 0;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    lots.emplace_back(st.text(0), st.int64(1));
    // A saturating sum cannot wrap round to a negative total, which would slip under the cap.
    total = veradazud_types::money::saturating_add(total, st.int64(1));
  }
  // The read has to end before the loop below updates the table it was reading.
  st.reset();
  if (total <= cap_minutes) return {};
  std::int64_t excess = total - cap_minutes;
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "subscription_rollover_cap"));
  for (auto const& [id, remaining] : lots) {
    if (excess <= 0) break;
    // Limited to what the lot holds, so left cannot go below 0, and exactly 0 is what turns the
    // lot to expired.
    auto const take = std::min(excess, remaining);
    auto const left = remaining - take;
    excess -= take;
    VZ_DB_TRY(c.exec("UPDATE member_time_lots SET remaining_minutes = ?2, status = CASE WHEN ?2 = 0 THEN 'expired' "
                     "ELSE status END WHERE id = ?1",
                     id, left));
    // The benefit row repeats the lot's remaining minutes, so it takes the same new value under
    // the same savepoint.
    VZ_DB_TRY(c.exec("UPDATE member_subscription_benefits SET remaining_qty = ?2, status = CASE WHEN ?2 = 0 THEN "
                     "'expired' ELSE status END WHERE time_lot_id = ?1",
                     id, left));
  }
  VZ_DB_TRY(sp.release());
  return {};
}

// Works in a fixed order: open grace windows, extend what would lapse inside them, expire
// subscriptions, then clear what is left. With 3 grace days and ends_at 1,000,000 the window runs
// to 1,259,200: at 1,100,000 the subscription enters grace, at 1,300,000 it expires. Returns the
// number of subscriptions expired by this call.
Result<std::int64_t> expire_due_subscriptions(Connection& c, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(days, c.query_int64("SELECT grace_days FROM subscription_config WHERE id = 1"));
  // A missing settings row, a null or a negative number all mean no grace. The first update then
  // matches nothing, and an ended subscription goes straight to expired.
  std::int64_t const grace = std::max<std::int64_t>(days.value_or(0), 0) * 86'400;
  // Subscriptions in grace whose window is still open.
  constexpr char OPEN_GRACE[] = "SELECT id FROM member_subscriptions WHERE status = 'grace' AND grace_until > ?1";
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "subscription_expiry"));
  // The last condition leaves out subscriptions whose window has passed as well, for instance
  // after a long downtime; the expiry update below takes those directly from active.
  VZ_DB_TRY(c.exec("UPDATE member_subscriptions SET status = 'grace', grace_until = ends_at + ?2 WHERE status = "
                   "'active' AND ends_at <= ?1 AND ends_at + ?2 > ?1",
                   now, grace));
  // Only rows whose expiry has come are moved, and always forward, since OPEN_GRACE demands a
  // grace_until after now. Later dates stay as they are. This must precede the clearing steps
  // below, which would otherwise zero these benefits at the start of grace.
  VZ_DB_TRY(c.exec(std::string("UPDATE member_subscription_benefits SET expires_at = (SELECT s.grace_until FROM "
                               "member_subscriptions s WHERE s.id = subscription_id) WHERE status = 'active' AND "
                               "expires_at <= ?1 AND subscription_id IN (") +
                       OPEN_GRACE + ")",
                   now));
  // The same extension for minutes, reached from lot to period to subscription. Lots already used
  // up are left alone.
  VZ_DB_TRY(c.exec(std::string("UPDATE member_time_lots SET expires_at = (SELECT s.grace_until FROM "
                               "member_subscription_periods p JOIN member_subscriptions s ON s.id = p.subscription_id "
                               "WHERE p.id = subscription_period_id) WHERE status = 'active' AND remaining_minutes > 0 "
                               "AND expires_at <= ?1 AND subscription_period_id IN (SELECT p.id FROM "
                               "member_subscription_periods p WHERE p.subscription_id IN (") +
                       OPEN_GRACE + "))",
                   now));
  // Wallet lots are found through their benefit rows, and MAX yields one date should several rows
  // name the same lot.
  VZ_DB_TRY(c.exec(std::string("UPDATE member_wallet_lots SET expires_at = (SELECT MAX(s.grace_until) FROM "
                               "member_subscription_benefits b JOIN member_subscriptions s ON s.id = b.subscription_id "
                               "WHERE b.wallet_lot_id = member_wallet_lots.id) WHERE status = 'active' AND "
                               "remaining_minor > 0 AND expires_at <= ?1 AND id IN (SELECT b.wallet_lot_id FROM "
                               "member_subscription_benefits b WHERE b.wallet_lot_id IS NOT NULL AND b.subscription_id "
                               "IN (") +
                       OPEN_GRACE + "))",
                   now));
  // A grace_until already stored wins, so changing grace_days does not move a window that is open.
  // Where none is stored, the end is worked out from ends_at.
  VZ_DB_TRY(c.exec("UPDATE member_subscriptions SET status = 'expired' WHERE status IN ('active', 'grace') AND "
                   "COALESCE(grace_until, ends_at + ?2) <= ?1",
                   now, grace));
  // Has to be read right here: the count belongs to the latest statement, and the next update
  // would replace it.
  auto const expired = c.changes();
  // Goes by the subscription's status, whatever expires_at says, and covers all expired
  // subscriptions, not just those of this call.
  VZ_DB_TRY(c.exec("UPDATE member_subscription_benefits SET remaining_qty = 0, status = 'expired' WHERE status = "
                   "'active' AND subscription_id IN (SELECT id FROM member_subscriptions WHERE status = 'expired')"));
  // Subscription money ends with its subscription in the same way, even if the lot's own date is
  // still ahead.
  VZ_DB_TRY(c.exec("UPDATE member_wallet_lots SET remaining_minor = 0, status = 'expired' WHERE status = 'active' AND "
                   "id IN (SELECT b.wallet_lot_id FROM member_subscription_benefits b JOIN member_subscriptions s ON "
                   "s.id = b.subscription_id WHERE s.status = 'expired' AND b.wallet_lot_id IS NOT NULL)"));
  // Only the minutes subscriptions handed over: bought and granted lots
  // expire through the membership ledger, which keeps their purchases and
  // its log in step.
  VZ_DB_TRY(c.exec("UPDATE member_time_lots SET remaining_minutes = 0, status = 'expired' WHERE status = 'active' AND "
                   "remaining_minutes > 0 AND expires_at <= ?1 AND subscription_period_id IS NOT NULL",
                   now));
  // Catches benefits that ran out while their subscription goes on, such as an earlier month's
  // product allowance in a yearly subscription.
  VZ_DB_TRY(c.exec("UPDATE member_subscription_benefits SET remaining_qty = 0, status = 'expired' WHERE status = "
                   "'active' AND expires_at <= ?1",
                   now));
  // due_periods passes over ended subscriptions, so without this their periods would stay pending
  // for good.
  VZ_DB_TRY(c.exec("UPDATE member_subscription_periods SET status = 'skipped' WHERE status = 'pending' AND "
                   "subscription_id IN (SELECT id FROM member_subscriptions WHERE status IN ('expired', "
                   "'cancelled'))"));
  VZ_DB_TRY(sp.release());
  return expired;
}

}  // namespace veradazud_db::subscriptions::member

namespace veradazud_db::subscriptions::reminders {

// Replaces the subscription's pending reminders with a set worked out from its current end date,
// so it can be called again after that date or the settings change. Returns the number of rows
// written, which is 0 if the subscription is neither active nor in grace or no channel is switched
// on.
Result<std::uint32_t> schedule_reminders(Connection& c, std::string_view subscription_id) {
  VZ_TRY_ASSIGN(cfg, plans::get_subscription_config(c));
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT member_id, ends_at FROM member_subscriptions WHERE id = ?1 AND "
                                        "status IN ('active', 'grace')"));
  st.bind(1, subscription_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::uint32_t{0};
  auto const member = st.text(0);
  auto const ends_at = st.int64(1);
  st.reset();
  std::vector<std::string_view> channels;
  if (cfg.channel_email) channels.push_back("email");
  if (cfg.channel_sms) channels.push_back("sms");
  if (cfg.channel_client) channels.push_back("client");
  if (channels.empty()) return std::uint32_t{0};
  auto const now = members::membership_service::now_epoch();
  std::vector<std::pair<std::string_view, std::int64_t>> moments;
  // The days are widened to 64 bits before multiplying, as seconds for large day counts do not fit
  // in 32. For ends_at 1,000,000 and 7 days the moment is 395,200.
  for (auto const d : cfg.reminder_days_before) moments.emplace_back("before_end", ends_at - std::int64_t{d} * 86'400);
  if (cfg.remind_on_end) moments.emplace_back("on_end", ends_at);
  if (cfg.remind_overdue) {
    // At least one day is added even without grace, which keeps the overdue reminder from falling
    // on the same moment as the one at the end.
    moments.emplace_back("overdue", ends_at + std::max<std::int64_t>(cfg.grace_days, 1) * 86'400);
  }
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "subscription_reminders"));
  // Reminders in any other status stay as a record. The delete shares a savepoint with the
  // inserts, so the old schedule goes only together with the arrival of the new one.
  VZ_DB_TRY(c.exec("DELETE FROM subscription_reminders WHERE subscription_id = ?1 AND status = 'pending'",
                   subscription_id));
  std::uint32_t written = 0;
  for (auto const& [kind, at] : moments) {
    // Moments that have passed, or fall exactly on now, are dropped rather than written as already
    // due.
    if (at <= now) continue;
    // Each remaining moment is written once per channel: 3 moments over 2 channels make 6 rows.
    for (auto const channel : channels) {
      VZ_DB_TRY(c.exec("INSERT INTO subscription_reminders (id, subscription_id, member_id, kind, channel, "
                       "scheduled_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
                       veradazud_types::new_uuid_v4(), subscription_id, member, kind, channel, at));
      ++written;
    }
  }
  VZ_DB_TRY(sp.release());
  return written;
}

}  // namespace veradazud_db::subscriptions::reminders
