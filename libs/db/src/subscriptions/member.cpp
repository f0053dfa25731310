// Selling a subscription plan to a member.

#include "veradazud_db/subscriptions/member.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/subscriptions/plans.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::subscriptions::member {

namespace {

namespace sub = veradazud_types::types::subscriptions;
namespace ms = veradazud_db::members::membership_service;
namespace text = veradazud_types::text;
using veradazud_types::in_error;

// Sells a plan to a member and hands back the id of the sale. The request is checked, its start,
// end and price are worked out, and one transaction then holds the wallet draw, the subscription
// with its periods, the payment, the ledger row and the log entry. Granting time and scheduling
// reminders follow the commit and do not undo the sale when they fail. A request id makes a sale
// repeatable without selling twice: the stored sale is looked up before the work, again under the
// write lock and once more after a failure.
std::string method_word(sub::SubscriptionPaymentMethod m) {
  return std::string(veradazud_types::record::enum_to_name(m).value_or("cash"));
}

// Absent, empty and blank text all become none, so a retry that sends an empty note instead of
// leaving it out still gets the same fingerprint.
std::optional<std::string> trimmed_or_none(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  auto const t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Hashes a JSON array, so the borders between fields count: "ab","c" and "a","bc" differ. Absent
// values are null; a request without a start therefore hashes the same at any time. Cashier,
// discount and VAT rate are not part of it and may differ on a retry. Changing the fields or their
// order would make stored fingerprints mismatch and turn true retries into conflicts.
std::string fingerprint(SubscriptionPurchaseRequest const& r, std::string const& member, std::string const& plan) {
  auto const or_null = [](auto const& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json const parts = nlohmann::json::array({"subscription-purchase-v1", member, plan, or_null(r.starts_at),
                                                      method_word(r.method), or_null(trimmed_or_none(r.payment_method_id)),
                                                      or_null(r.price_minor_override), or_null(trimmed_or_none(r.note))});
  return veradazud_types::crypto::sha256_hex(parts.dump());
}

struct ExistingPurchase {
  std::string id;
  std::optional<std::string> request_fingerprint;
  std::string member_id;
  std::optional<std::string> plan_id;
  std::int64_t starts_at = 0;
  std::int64_t price_minor_snapshot = 0;
  std::optional<std::string> note;
  std::optional<std::string> method;
};

// The method comes from the sale's earliest payment, with the id breaking ties, because later
// payments may have used another one. No row gives an empty optional, which is different from a
// failed query.
Result<std::optional<ExistingPurchase>> read_existing_purchase(Connection& c, std::string_view request_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT s.id, s.request_fingerprint, s.member_id, s.plan_id, s.starts_at, "
                           "s.price_minor_snapshot, s.note, (SELECT p.method FROM subscription_payments p WHERE "
                           "p.subscription_id = s.id ORDER BY p.created_at, p.id LIMIT 1) FROM member_subscriptions s "
                           "WHERE s.request_id = ?1"));
  st.bind(1, request_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<ExistingPurchase>{};
  ExistingPurchase e;
  e.id = st.text(0);
  e.request_fingerprint = st.opt_text(1);
  e.member_id = st.text(2);
  e.plan_id = st.opt_text(3);
  e.starts_at = st.int64(4);
  e.price_minor_snapshot = st.int64(5);
  e.note = st.opt_text(6);
  e.method = st.opt_text(7);
  return std::optional<ExistingPurchase>{std::move(e)};
}

// The stored sale this request repeats; none when no sale has the request
// id; "idempotencyConflict" when one has it for other content.
Result<std::optional<std::string>> replay_existing_purchase(Connection& c, SubscriptionPurchaseRequest const& r,
                                                            std::string const& request_id,
                                                            std::string const& print, std::string const& member,
                                                            std::string const& plan) {
  VZ_TRY_ASSIGN(found, read_existing_purchase(c, request_id));
  if (!found) return std::optional<std::string>{};
  auto const& e = *found;
  bool same = false;
  // A stored fingerprint decides alone; the single fields are not looked at.
  if (e.request_fingerprint) {
    same = *e.request_fingerprint == print;
  } else {
    // Sales stored before fingerprints were kept: compared field by field.
    auto const stored_note = e.note ? trimmed_or_none(e.note) : std::nullopt;
    // Start and price are compared only when the request names them, since otherwise the stored
    // values came from the clock or the plan. The fields read back hold no payment method id, so a
    // request that carries one cannot be confirmed and counts as different.
    same = e.member_id == member && e.plan_id == plan && !trimmed_or_none(r.payment_method_id) &&
           (!r.starts_at || *r.starts_at == e.starts_at) &&
           (!r.price_minor_override || *r.price_minor_override == e.price_minor_snapshot) &&
           stored_note == trimmed_or_none(r.note) && e.method == method_word(r.method);
  }
  if (!same) {
    spdlog::warn("subscription purchase request id was reused with a different payload request_id={} "
                 "subscription_id={}",
                 request_id, e.id);
    return {in_error, std::string(IDEMPOTENCY_CONFLICT)};
  }
  spdlog::info("subscription purchase retried; returning the original sale request_id={} subscription_id={}",
               request_id, e.id);
  return std::optional<std::string>{e.id};
}

// Carries the worked-out sale to write_subscription_rows. plan and request are borrowed pointers:
// both must be set and outlive the call, as they are dereferenced without a check.
struct SaleRows {
  std::string subscription_id;
  std::string member_id;
  double vat_rate = 0.0;
  sub::SubscriptionPlan const* plan = nullptr;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
  std::int32_t billing_months = 1;
  std::int64_t price = 0;
  SubscriptionPurchaseRequest const* request = nullptr;
  std::optional<std::string> cashier_id;
  bool collected = true;
  std::optional<std::string> renewed_from;
  std::optional<std::string> request_id;
  std::optional<std::string> fingerprint;
  // In hundredths of a percent, so 10000 is the whole price.
  std::int64_t method_discount_bps = 0;
};

// Opens no transaction of its own. An error can come after some rows are written, so the caller
// must hold a transaction and roll it back.
Result<void> write_subscription_rows(Connection& c, SaleRows const& s) {
  auto const& plan = *s.plan;
  auto const& r = *s.request;
  auto const word = method_word(r.method);
  bool const upfront = plan.grant_mode == sub::SubscriptionGrantMode::Upfront;
  // Name, price, months and grant mode are copied from the sale, so later edits to the plan leave
  // it as sold. The price here is the one before any payment method discount. The status is active
  // even for a future start, which is why the insights also test starts_at.
  VZ_DB_TRY(c.exec(
      "INSERT INTO member_subscriptions (id, member_id, plan_id, starts_at, ends_at, status, plan_name_snapshot, "
      "price_minor_snapshot, billing_months_snapshot, grant_mode_snapshot, plan_snapshot_json, renewed_from_id, "
      "cashier_id, note, request_id, request_fingerprint) VALUES (?1, ?2, ?3, ?4, ?5, 'active', ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12, ?13, ?14, ?15)",
      s.subscription_id, s.member_id, plan.id, s.starts_at, s.ends_at, plan.name, s.price,
      static_cast<std::int64_t>(s.billing_months), std::string_view(upfront ? "upfront" : "monthly"),
      sub::plan_snapshot_json(plan), s.renewed_from, s.cashier_id, r.note, s.request_id, s.fingerprint));

  // Three billing months give one period of three months when granted upfront, and three periods
  // of one month otherwise.
  std::uint32_t const count = upfront ? 1u : static_cast<std::uint32_t>(s.billing_months);
  std::uint32_t const length = upfront ? static_cast<std::uint32_t>(s.billing_months) : 1u;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Counted from the start of the sale and not from the previous period, so a short month does
    // not shift the later ones: after 31 January come 28 February (29 in a leap year) and then 31
    // March.
    VZ_TRY_ASSIGN(start, add_months(s.starts_at, i * length));
    VZ_TRY_ASSIGN(own_end, add_months(start, length));
    // Written as pending; the grant step after the commit handles those already due. The end is
    // capped so that no period outlasts the subscription.
    VZ_DB_TRY(c.exec("INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, "
                     "starts_at, ends_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
                     veradazud_types::new_uuid_v4(), s.subscription_id, s.member_id, static_cast<std::int64_t>(i),
                     start, std::min(own_end, s.ends_at)));
  }

  // The ledger gets the specific payment method id when one was sent, while the payment row stores
  // the general method word.
  auto const label = trimmed_or_none(r.payment_method_id) ? *r.payment_method_id : word;
  bool const wallet = r.method == sub::SubscriptionPaymentMethod::Wallet;
  std::int64_t discount = 0;
  std::int64_t discount_bps = 0;
  // The discount applies to money taken now through an outside method at the plan's own price. An
  // overridden price is taken as final, and wallet or pending sales get none.
  if (s.collected && !wallet && !r.price_minor_override && s.price > 0 && s.method_discount_bps > 0 &&
      !transactions::collection::is_internal_payment_method(label)) {
    auto const rate = std::min<std::int64_t>(s.method_discount_bps, 10'000);
    // Rounds to the nearest unit, halves up: 1999 at 250 gives (499750 + 5000) / 10000 = 50. The
    // 128-bit product cannot overflow for a large price.
    auto const d = static_cast<std::int64_t>((static_cast<__int128>(s.price) * rate + 5000) / 10'000);
    discount = std::min(d, s.price);
    // A discount that rounds to nothing is recorded without a rate: a price of 10 at 250 gives
    // 7500 / 10000 = 0, so both values stay 0.
    discount_bps = discount > 0 ? rate : 0;
  }
  auto const paid = s.price - discount;

  auto const payment_id = veradazud_types::new_uuid_v4();
  if (s.collected) {
    VZ_DB_TRY(c.exec("INSERT INTO subscription_payments (id, subscription_id, member_id, amount_minor, currency, "
                     "method, status, paid_at, cashier_id, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'paid', "
                     "strftime('%s','now'), ?7, ?8)",
                     payment_id, s.subscription_id, s.member_id, paid, plan.currency, word, s.cashier_id, r.note));
  } else {
    // No discount is possible without collection, so the amount owed is the full price. paid_at
    // stays NULL until payment.
    VZ_DB_TRY(c.exec("INSERT INTO subscription_payments (id, subscription_id, member_id, amount_minor, currency, "
                     "method, status, paid_at, cashier_id, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', NULL, "
                     "?7, ?8)",
                     payment_id, s.subscription_id, s.member_id, paid, plan.currency, word, s.cashier_id, r.note));
  }

  // A pending sale has taken no money, a free one has nothing to book, and a wallet sale is drawn
  // through consume_wallet_spend_core instead. None of the three gets a ledger row or a spend
  // event here.
  if (s.collected && !wallet && s.price > 0) {
    ms::LedgerRowRequest row;
    row.transaction_type = "member_subscription_sale";
    row.amount_minor = paid;
    row.currency = plan.currency;
    row.vat_rate = s.vat_rate;
    row.payment_method = label;
    row.cashier_id = s.cashier_id;
    row.note = plan.name;
    row.member_id = s.member_id;
    // amount_minor is already net, so the discount must not be subtracted again: a price of 2000
    // at 1000 gives amount 1800 and discount 200.
    row.discount_minor = discount;
    row.discount_bps = discount_bps;
    VZ_TRY_ASSIGN(row_id, ms::insert_transaction_row_linked(c, row));
    // The ledger id exists only after the insert above, so the payment row is linked in a second
    // step, with the id as text.
    VZ_DB_TRY(c.exec("UPDATE subscription_payments SET transaction_id = ?2 WHERE id = ?1", payment_id,
                     std::to_string(row_id)));
    VZ_TRY(ms::add_loyalty_event(c, s.member_id, "spend", paid, "member_subscriptions", s.subscription_id,
                                 s.cashier_id, std::string_view(plan.name), ms::read_earn_toggles(c).on_spend));
  }
  VZ_TRY(ms::add_membership_log(c, "subscriptionSold", s.member_id, s.cashier_id,
                                "plan=" + plan.name + " price_minor=" + std::to_string(s.price) + " method=" + word));
  return {};
}

// The live subscription of the member that ends last: (id, ends_at).
Result<std::optional<std::pair<std::string, std::int64_t>>> last_live_subscription(Connection& c,
                                                                                   std::string_view member) {
  // Has no test on starts_at, so a sale that is still to begin counts too and further sales queue
  // up behind it. With equal ends the row with the higher rowid wins.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, ends_at FROM member_subscriptions WHERE member_id = ?1 AND "
                                        "status IN ('active', 'grace') ORDER BY ends_at DESC, rowid DESC LIMIT 1"));
  st.bind(1, member);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::pair<std::string, std::int64_t>>{};
  return std::optional<std::pair<std::string, std::int64_t>>{std::pair{st.text(0), st.int64(1)}};
}

}  // namespace

// Adds calendar months in UTC, keeps the time of day and cuts the day to the length of the target
// month: 31 January plus one month is the last day of February. Outside the calendar's range a
// month counts as 30 days, and the call fails only when that sum no longer fits.
Result<std::int64_t> add_months(std::int64_t ts, std::uint32_t months) {
  using namespace std::chrono;
  auto const fallback = [&]() -> Result<std::int64_t> {
    auto const shift = static_cast<__int128>(months) * 2'592'000;
    auto const sum = static_cast<__int128>(ts) + shift;
    if (sum > std::numeric_limits<std::int64_t>::max()) return {in_error, std::string(DATE_OVERFLOW)};
    return static_cast<std::int64_t>(sum);
  };
  // The calendar of <chrono> covers the years -32767 ..= 32767.
  constexpr std::int64_t DAY = 86'400;
  // Division rounded down, also before 1970: ts -1 gives day -1 and second 86399. Adding 1 before
  // negating keeps the smallest 64-bit value from overflowing.
  std::int64_t const day_count = ts >= 0 ? ts / DAY : -((-(ts + 1)) / DAY) - 1;
  std::int64_t const time_of_day = ts - day_count * DAY;
  if (day_count < -11'000'000 || day_count > 11'000'000) return fallback();
  year_month_day const ymd{sys_days{days{day_count}}};
  // Months counted from year 0 with January as 0. November 2024 plus 3 is 24288 + 10 + 3 = 24301,
  // which splits into year 2025 and month 2.
  auto const total = static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 +
                     static_cast<std::int64_t>(static_cast<unsigned>(ymd.month())) - 1 + months;
  // Rounded down as well, so total -1 is December of year -1 and the month stays within 1 to 12.
  auto const y = total >= 0 ? total / 12 : -((-total - 1) / 12) - 1;
  if (y < -32767 || y > 32767) return fallback();
  auto const m = static_cast<unsigned>(total - y * 12 + 1);
  year_month_day_last const last{year{static_cast<int>(y)}, month_day_last{month{m}}};
  auto const d = std::min(ymd.day(), last.day());
  year_month_day const target{year{static_cast<int>(y)}, month{m}, d};
  if (!target.ok()) return fallback();
  return static_cast<std::int64_t>(sys_days{target}.time_since_epoch().count()) * DAY + time_of_day;
}

// A stored word that matches no enum name reads as Active.
SubscriptionStatus status_from(std::string_view stored) {
  return veradazud_types::record::enum_from_name<SubscriptionStatus>(stored).value_or(SubscriptionStatus::Active);
}

// A stored word that matches no enum name reads as Paid.
SubscriptionPaymentStatus payment_status_from(std::string_view stored) {
  return veradazud_types::record::enum_from_name<SubscriptionPaymentStatus>(stored).value_or(
      SubscriptionPaymentStatus::Paid);
}

// The key must be built exactly as the purchase builds its context_ref. MAX returns a row even
// without a match, holding NULL, which comes back as none; if several rates were recorded, the
// highest counts.
Result<std::optional<double>> wallet_sale_vat_rate(Connection& c, std::string_view subscription_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT MAX(vat_rate) FROM member_wallet_consumptions WHERE context_type = "
                                 "'wallet_spend' AND context_ref = ?1"));
  st.bind(1, "subscription:" + std::string(subscription_id));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<double>{};
  return st.opt_real(0);
}

Result<std::string> purchase_subscription_discounted(Connection& c, SubscriptionPurchaseRequest const& request,
                                                     std::optional<std::string> const& cashier_id,
                                                     std::int64_t method_discount_bps, double vat_rate) {
  std::string const member(text::trim(request.member_id));
  if (member.empty()) return {in_error, std::string(MEMBER_MISSING)};
  std::string const plan_id(text::trim(request.plan_id));
  if (plan_id.empty()) return {in_error, std::string(PLAN_MISSING)};
  auto const request_id = trimmed_or_none(request.request_id);
  // The limit is in bytes, so non-ASCII characters count more than once.
  if (request_id && request_id->size() > MAX_REQUEST_ID_BYTES) return {in_error, std::string(REQUEST_ID_TOO_LONG)};
  std::optional<std::string> print;
  // Done before the plan is read, so a retry still gets its sale after the plan was removed or
  // deactivated. Without a request id nothing is compared, and two equal calls sell twice.
  if (request_id) {
    print = fingerprint(request, member, plan_id);
    VZ_TRY_ASSIGN(earlier, replay_existing_purchase(c, request, *request_id, *print, member, plan_id));
    // The tag marks this as the value, because value and error are both strings in this result.
    if (earlier) return {boost::system::in_place_value, std::move(*earlier)};
  }

  VZ_TRY_ASSIGN(plan, plans::get_subscription_plan(c, plan_id));
  if (!plan) return {in_error, std::string(PLAN_NOT_FOUND)};
  if (!plan->active) return {in_error, std::string(PLAN_INACTIVE)};
  auto const now = ms::now_epoch();

  VZ_TRY_ASSIGN(live, last_live_subscription(c, member));
  // An explicit start wins. Otherwise the sale follows the last live one: with now 1000, an end of
  // 5000 starts it at 5000, and an end of 800, already past, starts it at 1000.
  std::int64_t const starts_at = request.starts_at ? *request.starts_at : live ? std::max(now, live->second) : now;
  // At least one month, so a plan stored with 0 still gets one period.
  std::int32_t const months = std::max<std::int32_t>(plan->billing_months, 1);
  VZ_TRY_ASSIGN(ends_at, add_months(starts_at, static_cast<std::uint32_t>(months)));
  std::int64_t const price = request.effective_price_override().value_or(plan->price_minor);
  auto const subscription_id = veradazud_types::new_uuid_v4();
  bool const collected = request.method != sub::SubscriptionPaymentMethod::Stripe;

  // Call it only when the transaction is over. A conflict or failed lookup replaces the original
  // error; with no earlier sale the original is passed on.
  auto replay_after_failure = [&](std::string error) -> Result<std::string> {
    // A sale of the same request id may have won the unique index meanwhile.
    if (request_id) {
      auto earlier = replay_existing_purchase(c, request, *request_id, *print, member, plan_id);
      if (!earlier) return {in_error, earlier.error()};
      if (*earlier) return {boost::system::in_place_value, std::move(**earlier)};
    }
    return {in_error, std::move(error)};
  };

  {
    // Immediate takes SQLite's write lock at the start, so no other writer can add the same
    // request id between the check below and the commit.
    VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Immediate));
    if (request_id) {
      VZ_TRY_ASSIGN(earlier, replay_existing_purchase(c, request, *request_id, *print, member, plan_id));
      if (earlier) return {boost::system::in_place_value, std::move(*earlier)};
    }
    // The lambda gathers the early returns of the macros, so that any failed step reaches the one
    // rollback below.
    auto written = [&]() -> Result<void> {
      if (request.method == sub::SubscriptionPaymentMethod::Wallet && price > 0) {
        VZ_DB_TRY_ASSIGN(balance, c.query_int64("SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots "
                                                "WHERE member_id = ?1 AND status = 'active' AND source_kind = 'paid' "
                                                "AND (expires_at IS NULL OR expires_at > ?2)",
                                                member, now));
        // Checked before drawing, counting paid, active and unexpired lots only, which matches
        // paid_only below.
        if (balance.value_or(0) < price) return {in_error, std::string(ms::INSUFFICIENT_WALLET_BALANCE)};
        ms::WalletSpendRequest spend;
        spend.member_id = member;
        spend.requested_minor = price;
        spend.vat_rate = vat_rate;
        spend.device_scope = veradazud_types::types::general::MembershipDeviceScope::Both;
        spend.cross_category_spend = true;
        spend.now_epoch = now;
        spend.context_ref = "subscription:" + subscription_id;
        spend.cashier_id = cashier_id;
        spend.note = "subscription " + plan->name + " paid from member wallet";
        spend.paid_only = true;
        spend.require_full = true;
        spend.record_vat_rate = true;
        VZ_TRY_ASSIGN(drawn, ms::consume_wallet_spend_core(c, spend));
        // A partial draw fails the sale, and the rollback gives back what was taken.
        if (drawn.consumed_minor < price) return {in_error, std::string(ms::INSUFFICIENT_WALLET_BALANCE)};
      }
      SaleRows rows;
      rows.subscription_id = subscription_id;
      rows.member_id = member;
      // NaN, infinity and negative rates become 0 before they reach the ledger row.
      rows.vat_rate = std::isfinite(vat_rate) ? std::max(vat_rate, 0.0) : 0.0;
      rows.plan = &*plan;
      rows.starts_at = starts_at;
      rows.ends_at = ends_at;
      rows.billing_months = months;
      rows.price = price;
      rows.request = &request;
      rows.cashier_id = cashier_id;
      rows.collected = collected;
      // Set whenever the member has a live subscription, even for another plan or an explicit
      // start. The insights count such a sale as a renewal.
      if (live) rows.renewed_from = live->first;
      rows.request_id = request_id;
      rows.fingerprint = print;
      rows.method_discount_bps = method_discount_bps;
      return write_subscription_rows(c, rows);
    }();
    if (!written) {
      // Must come before the lookup: inside the open transaction it could find this call's own
      // unfinished row and report it as sold.
      tx.rollback();
      return replay_after_failure(written.error());
    }
    auto committed = tx.commit();
    if (!committed) return replay_after_failure(committed.error().message);
  }

  // Pending or future sales get no time yet. The sale is already committed, so a failed grant is
  // logged and the id is still returned.
  if (collected && starts_at <= now) {
    auto granted = grant_due_periods_inner(c, now, member);
    if (!granted) {
      spdlog::error("subscription sold but the first grant window failed to hand over; the periodic sweeper will "
                    "retry it subscription_id={} member_id={} error={}",
                    subscription_id, member, granted.error());
    }
  }
  auto scheduled = reminders::schedule_reminders(c, subscription_id);
  if (!scheduled) {
    spdlog::error("subscription sold but its reminders failed to schedule subscription_id={} member_id={} error={}",
                  subscription_id, member, scheduled.error());
  }
  return {boost::system::in_place_value, subscription_id};
}

}  // namespace veradazud_db::subscriptions::member
