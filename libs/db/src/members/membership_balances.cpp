// What a member may spend and at what discount: the configuration rows, the
// discounts, the summary of balances, the debt and the minutes coverable.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "ledger_internal.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::members::membership_service {

namespace lo = veradazud_types::types::loyalty;
using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_mul;

namespace {

// Upper limit for the two calculations done in 128 bits, the wallet minutes and the sale price,
// before they are narrowed to 64.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
// One minute at one minor unit per hour with no discount, in the billing unit
// (1/600000 of a minor unit): 60 minutes x 10000 basis points.
constexpr std::int64_t BILLING_UNIT = 600000;

// The normalised scope of a time lot inside a query.
#define VZ_SCOPE_SQL                                                                                         \
  "(CASE LOWER(TRIM(COALESCE(device_scope, ''))) WHEN 'client' THEN 'client' WHEN 'client_only' THEN 'client' " \
  "WHEN 'console' THEN 'console' WHEN 'console_only' THEN 'console' ELSE 'both' END)"

}  // namespace

// ---- configuration ----------------------------------------------------------------

Result<lo::LoyaltyConfig> get_loyalty_config(Connection& c) {
  // The configuration is a single row with id 1.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT minor_per_point, earn_on_spend, earn_on_topup, earn_on_package, "
                                 "discount_scope FROM loyalty_config WHERE id = 1"));
  VZ_DB_TRY_ASSIGN(has, st.step());
  lo::LoyaltyConfig cfg;
  // Without the row the defaults of the struct apply, and that is not an error.
  if (!has) return cfg;
  VZ_TRY_ASSIGN(mpp, rows::int64(st, 0));
  VZ_TRY_ASSIGN(spend, rows::int64(st, 1));
  VZ_TRY_ASSIGN(topup, rows::int64(st, 2));
  VZ_TRY_ASSIGN(package, rows::int64(st, 3));
  VZ_TRY_ASSIGN(scope, rows::text(st, 4));
  // Raised to at least 1, so a stored zero or negative number never leaves here as points divisor.
  cfg.minor_per_point = std::max<std::int64_t>(mpp, 1);
  cfg.earn_on_spend = spend != 0;
  cfg.earn_on_topup = topup != 0;
  cfg.earn_on_package = package != 0;
  cfg.discount_scope = lo::from_db(scope);
  return cfg;
}

Result<lo::TopUpBonusConfig> get_topup_bonus_config(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT enabled, percent_bps, min_amount_minor, payment_methods_json, apply_wallet, "
                                 "apply_time FROM member_topup_bonus_config WHERE id = 1"));
  VZ_DB_TRY_ASSIGN(has, st.step());
  lo::TopUpBonusConfig cfg;
  // As with the loyalty configuration, a missing row gives the struct's defaults.
  if (!has) return cfg;
  VZ_TRY_ASSIGN(enabled, rows::int64(st, 0));
  VZ_TRY_ASSIGN(bps, rows::int64(st, 1));
  VZ_TRY_ASSIGN(minimum, rows::int64(st, 2));
  VZ_TRY_ASSIGN(methods, rows::text(st, 3));
  VZ_TRY_ASSIGN(wallet, rows::int64(st, 4));
  VZ_TRY_ASSIGN(time, rows::int64(st, 5));
  cfg.enabled = enabled != 0;
  // Held between 0 and 100 percent in basis points: a stored 12500 becomes 10000, a negative one
  // 0.
  cfg.percent_bps = std::clamp<std::int64_t>(bps, 0, 10000);
  cfg.min_amount_minor = std::max<std::int64_t>(minimum, 0);
  cfg.apply_wallet = wallet != 0;
  cfg.apply_time = time != 0;
  // With exceptions switched off, malformed JSON gives a discarded value, which is not an array
  // and so fails the next test.
  auto parsed = nlohmann::json::parse(methods, nullptr, false);
  bool list_ok = parsed.is_array();
  if (list_ok) {
    for (auto const& m : parsed) {
      // A single entry that is not text spoils the whole list, since the intended set of methods
      // is then unknown.
      if (!m.is_string()) {
        list_ok = false;
        break;
      }
      cfg.payment_methods.push_back(m.get<std::string>());
    }
  }
  // An unreadable list switches the bonus off, so it cannot pass for a list without restrictions.
  // For ["cash", 5] the "cash" already added is dropped again. An empty array is a valid list and
  // leaves the enabled flag as stored.
  if (!list_ok) {
    cfg.payment_methods.clear();
    cfg.enabled = false;
  }
  return cfg;
}

// For benefits of kind 'discount' the remaining quantity holds the discount in basis points. The
// highest one counts and they are not added up. VZ_D_SUB repeats these conditions for the combined
// statement, so the two must change together.
Result<std::int64_t> subscription_discount_bps(Connection& c, std::string_view member_id, std::string_view scope) {
  VZ_DB_TRY_ASSIGN(v, internal::cached_int64(c, "SELECT MAX(b.remaining_qty) FROM member_subscription_benefits b "
                                    "JOIN member_subscriptions s ON s.id = b.subscription_id "
                                    "WHERE b.member_id = ?1 AND b.kind = 'discount' AND b.status = 'active' "
                                    "AND s.status IN ('active', 'grace') AND (b.discount_scope = ?2 OR "
                                    "b.discount_scope = 'all') AND (b.expires_at IS NULL OR b.expires_at > ?3)",
                                    member_id, scope, now_epoch()));
  // MAX over no rows is NULL, which becomes 0 here, as does a negative value. The upper limit is
  // not applied here; discount_from_row does that.
  return std::max<std::int64_t>(v.value_or(0), 0);
}

// ---- discounts ----------------------------------------------------------------------

Result<std::optional<std::int64_t>> get_member_discount_bps(Connection& c, std::string_view member_id) {
  // Three outcomes are kept apart: an unknown member is an error, a NULL column is none, and
  // anything else is the stored number, which the callers raise to at least 0.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT member_discount_bps FROM members WHERE id = ?1 LIMIT 1"));
  st.bind(1, member_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return rows::opt_int64(st, 0);
}

Result<std::int64_t> tier_discount_bps_for_code(Connection& c, std::string_view code) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT discount_bps FROM member_loyalty_tiers WHERE code = ?1 AND active = 1 LIMIT 1"));
  st.bind(1, code);
  VZ_DB_TRY_ASSIGN(has, st.step());
  // An unknown or inactive code means no discount, not an error, so a manual tier that was
  // switched off later costs the member nothing but the discount.
  if (!has) return std::int64_t{0};
  VZ_TRY_ASSIGN(v, rows::opt_int64(st, 0));
  return std::max<std::int64_t>(v.value_or(0), 0);
}

// Gives the member's points first and the tier code second. The code is none when no manual tier
// is set and the points reach no active tier.
Result<std::pair<std::int64_t, std::optional<std::string>>> resolve_tier_code_for_member(Connection& c,
                                                                                         std::string_view member_id) {
  using Out = std::pair<std::int64_t, std::optional<std::string>>;
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT manual_tier_code FROM members WHERE id = ?1 LIMIT 1"));
  st.bind(1, member_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, std::string(MEMBER_NOT_FOUND)};
  VZ_TRY_ASSIGN(manual, rows::opt_text(st, 0));
  // The points are summed even for a manual tier, because the result reports them in both cases.
  VZ_DB_TRY_ASSIGN(points_row, internal::cached_int64(c,
                                   "SELECT COALESCE(SUM(points_delta), 0) FROM member_loyalty_events WHERE member_id = ?1",
                                   member_id));
  auto const points = points_row.value_or(0);
  // A manual code wins without a check that the tier is active or even exists; the discount lookup
  // is where such a code comes to 0.
  if (manual) return Out{points, std::move(manual)};
  // Lowest code first among tiers of equal threshold, so the answer is fixed.
  VZ_DB_TRY_ASSIGN(tier, c.prepare_cached("SELECT code FROM member_loyalty_tiers WHERE active = 1 AND "
                                           "threshold_points <= ?1 ORDER BY threshold_points DESC, id ASC LIMIT 1"));
  // With thresholds 0, 100 and 500, a member with 250 points gets the tier at 100: the highest one
  // that does not exceed the points.
  tier.bind(1, points);
  VZ_DB_TRY_ASSIGN(has_tier, tier.step());
  if (!has_tier) return Out{points, std::nullopt};
  VZ_TRY_ASSIGN(code, rows::opt_text(tier, 0));
  return Out{points, std::move(code)};
}

// The better of the member's own discount and the tier's, not their sum: 500 and 800 give 800.
// Subscriptions and the configured scope play no part here; billing_discount_bps takes those into
// account.
Result<std::int64_t> effective_member_discount_bps(Connection& c, std::string_view member_id) {
  VZ_TRY_ASSIGN(own, get_member_discount_bps(c, member_id));
  auto const own_bps = std::max<std::int64_t>(own.value_or(0), 0);
  VZ_TRY_ASSIGN(tier, resolve_tier_code_for_member(c, member_id));
  if (!tier.second) return own_bps;
  VZ_TRY_ASSIGN(tier_bps, tier_discount_bps_for_code(c, *tier.second));
  return std::max(own_bps, tier_bps);
}

// Every session tick reads the billing discount for every seated member, so
// the programme's scope, the member's own and tier discount and the
// subscription discount come from one statement. The member's tier is the
// manual one when set, else the active tier with the highest threshold the
// points reach, the lowest id among equals (as `resolve_tier_code_for_member`;
// found through the highest threshold first, so that no sort runs on every
// tick). The fragments name the member row `m`; ?4 is the discount scope and
// ?5 the current time.
#define VZ_D_SCOPE "(SELECT discount_scope FROM loyalty_config WHERE id = 1)"
// Read from the inside out: sum the points, find the highest active threshold they reach, take the
// lowest id at that threshold. COALESCE puts the manual code before all that. The outer test for
// active still applies to a manual code, so an inactive tier gives NULL.
#define VZ_D_TIER                                                                                                 \
  "(SELECT t.discount_bps FROM member_loyalty_tiers t WHERE t.active = 1 AND t.code = "                           \
  "COALESCE(m.manual_tier_code, (SELECT p.code FROM member_loyalty_tiers p WHERE p.active = 1 "                    \
  "AND p.threshold_points = (SELECT MAX(q.threshold_points) FROM member_loyalty_tiers q WHERE q.active = 1 "     \
  "AND q.threshold_points <= (SELECT COALESCE(SUM(e.points_delta), 0) FROM member_loyalty_events e "              \
  "WHERE e.member_id = m.id)) ORDER BY p.id LIMIT 1)) LIMIT 1)"
// The same filter as in subscription_discount_bps, tied to the row m instead of a bound member id.
#define VZ_D_SUB                                                                                                  \
  "(SELECT MAX(b.remaining_qty) FROM member_subscription_benefits b "                                             \
  "JOIN member_subscriptions s ON s.id = b.subscription_id "                                                      \
  "WHERE b.member_id = m.id AND b.kind = 'discount' AND b.status = 'active' "                                     \
  "AND s.status IN ('active', 'grace') AND (b.discount_scope = ?4 OR b.discount_scope = 'all') "                  \
  "AND (b.expires_at IS NULL OR b.expires_at > ?5))"
// The order scope, own, tier, subscription is fixed: discount_from_row reads the four columns by
// offset from the first.
#define VZ_DISCOUNT_COLUMNS VZ_D_SCOPE ", m.member_discount_bps, " VZ_D_TIER ", " VZ_D_SUB
// ?1 member. No row: no such member.
#define VZ_DISCOUNT_SELECT "SELECT " VZ_DISCOUNT_COLUMNS " FROM members m WHERE m.id = ?1 LIMIT 1"

// A member's fitting time, whether any of it was bought (which switches the
// discount off), and fitting wallet money, in one pass over both lot tables
// (?1 member, ?2 time, ?3 the requested scope's text).
#define VZ_COVERAGE_SELECT                                                                                       \
  "SELECT COALESCE(SUM(CASE WHEN k = 't' THEN rem END), 0) AS c_time, "                                          \
  "COALESCE(MAX(CASE WHEN k = 't' AND kind IN ('paid', 'bonus') THEN 1 END), 0) AS c_bought, "                   \
  "COALESCE(SUM(CASE WHEN k = 'w' THEN rem END), 0) AS c_wallet, COUNT(CASE WHEN k = 'w' THEN 1 END) AS c_lots " \
  "FROM (SELECT 't' AS k, source_kind AS kind, remaining_minutes AS rem, device_scope AS sc "                    \
  "FROM member_time_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minutes > 0 "                  \
  "AND (expires_at IS NULL OR expires_at > ?2) UNION ALL "                                                       \
  "SELECT 'w', source_kind, remaining_minor, eligible_scope FROM member_wallet_lots "                            \
  "WHERE member_id = ?1 AND status = 'active' AND remaining_minor > 0 "                                          \
  "AND (expires_at IS NULL OR expires_at > ?2)) "                                                                \
  "WHERE " VZ_FITS("sc")
// Whether a lot's stored scope serves the requested one (?3), inside a query.
#define VZ_FITS(col)                                                                                             \
  "(CASE LOWER(TRIM(COALESCE(" col ", ''))) WHEN 'client' THEN 'client' "                                        \
  "WHEN 'client_only' THEN 'client' WHEN 'console' THEN 'console' "                                              \
  "WHEN 'console_only' THEN 'console' ELSE 'both' END) IN ('both', ?3)"

// The usage tick's one read of a seated member: the session's active link,
// the member's billing discount and the same coverage figures, as correlated
// lookups of one statement (?1 session, ?2 time, ?3 scope text, ?4 discount
// scope, ?5 the current time). A tick with nothing due then costs one
// statement and sees one state of the ledger. No row: no active link.
#define VZ_LIVE_TIME                                                                                             \
  "FROM member_time_lots WHERE member_id = l.member_id AND status = 'active' AND remaining_minutes > 0 "         \
  "AND (expires_at IS NULL OR expires_at > ?2) AND " VZ_FITS("device_scope")
// Wallet counterpart of VZ_LIVE_TIME, with money and the eligible scope in place of minutes and
// the device scope. Both depend on a link row named l in the outer query.
#define VZ_LIVE_WALLET                                                                                           \
  "FROM member_wallet_lots WHERE member_id = l.member_id AND status = 'active' AND remaining_minor > 0 "         \
  "AND (expires_at IS NULL OR expires_at > ?2) AND " VZ_FITS("eligible_scope")
// Three columns: minutes, whether any were bought, and money. There is no lot count as in
// VZ_COVERAGE_SELECT, so the reader derives it from the money.
#define VZ_TICK_LOTS                                                                                             \
  "(SELECT COALESCE(SUM(remaining_minutes), 0) " VZ_LIVE_TIME "), "                                              \
  "EXISTS (SELECT 1 " VZ_LIVE_TIME " AND source_kind IN ('paid', 'bonus')), "                                    \
  "(SELECT COALESCE(SUM(remaining_minor), 0) " VZ_LIVE_WALLET ") "
// Columns 0 to 2 come from the link, 3 to 5 from the lots and 6 to 9 from the discount;
// read_tick_snapshot depends on these positions. The LEFT JOIN keeps an active link whose member
// row is missing, with NULL in the member's columns.
#define VZ_TICK_SELECT                                                                                           \
  "SELECT l.member_id, l.billed_minutes, l.rate_carry, " VZ_TICK_LOTS ", " VZ_DISCOUNT_COLUMNS " "               \
  "FROM member_session_links l LEFT JOIN members m ON m.id = l.member_id "                                       \
  "WHERE l.session_id = ?1 AND l.status = 'active'"
// The same without the discount, for a tick that has it already or does not
// use it (?4 and ?5 unused).
#define VZ_TICK_LOTS_SELECT                                                                                      \
  "SELECT l.member_id, l.billed_minutes, l.rate_carry, " VZ_TICK_LOTS                                            \
  "FROM member_session_links l WHERE l.session_id = ?1 AND l.status = 'active'"

namespace {

// The billing discount from the four discount columns starting at `col`.
Result<std::int64_t> discount_from_row(Stmt const& st, int col, std::string_view scope) {
  VZ_TRY_ASSIGN(scope_text, rows::opt_text(st, col));
  VZ_TRY_ASSIGN(own, rows::opt_int64(st, col + 1));
  VZ_TRY_ASSIGN(tier, rows::opt_int64(st, col + 2));
  VZ_TRY_ASSIGN(sub, rows::opt_int64(st, col + 3));
  // With no configuration row the scope is NULL and "session" stands in for it.
  auto const configured = lo::from_db(scope_text.value_or("session"));
  // A programme set to All covers every requested scope; otherwise the configured scope and the
  // requested one must match.
  bool const applies = configured == lo::LoyaltyDiscountScope::All ||
                       (configured == lo::LoyaltyDiscountScope::Session && scope == "session") ||
                       (configured == lo::LoyaltyDiscountScope::Cafeteria && scope == "cafeteria");
  // The larger of own and tier discount. The 0 in the list keeps negative values out and covers
  // the case where both are NULL.
  std::int64_t const member_part =
      applies ? std::max({own.value_or(0), tier.value_or(0), std::int64_t{0}}) : std::int64_t{0};
  // The subscription counts even where the programme's scope does not apply, because the SQL has
  // already matched its own scope. With own 500, tier 800 and subscription 1000 the result is
  // 1000; if the programme does not cover the scope, a subscription of 300 gives 300.
  return std::clamp<std::int64_t>(std::max(member_part, sub.value_or(0)), 0, 10000);
}

// What a member's fitting lots add up to. Both readers fill it by position, so the order of the
// fields matters.
struct Coverage {
  std::int64_t time_minutes = 0;
  // Set when a fitting time lot is of kind paid or bonus; minutes from other sources do not set
  // it.
  bool bought_time = false;
  std::int64_t wallet_minor = 0;
  bool any_wallet = false;
};

Coverage coverage_from_row(Stmt const& st, int col) {
  // The fourth column is a count of wallet lots, so it is compared with 0 to give the flag.
  return Coverage{st.int64(col), st.int64(col + 1) != 0, st.int64(col + 2), st.int64(col + 3) > 0};
}

// Minutes the lots pay for: the time, plus the wallet money at the rate and,
// unless bought time was among the lots, the discount; the carry adds.
std::int64_t coverable_from(Coverage const& cov, std::int64_t discount, std::int64_t hourly_rate_minor,
                            bool apply_member_discount, std::int64_t rate_carry) {
  // Without wallet money neither rate nor discount matters, and the time alone is the answer.
  if (!cov.any_wallet || cov.wallet_minor <= 0) return std::max<std::int64_t>(cov.time_minutes, 0);
  bool const discount_usable = apply_member_discount && !cov.bought_time;
  // The share of the price still to be paid, in basis points: a discount of 1000 leaves 9000, and
  // one above 10000 leaves 0 instead of a negative factor.
  std::int64_t const factor =
      discount_usable ? std::max<std::int64_t>(10000 - std::max<std::int64_t>(discount, 0), 0) : 10000;
  // Cost of one minute in billing units. A rate of 6000 an hour and a factor of 9000 give
  // 54000000, which is 90 minor units. The product stops at the 64-bit limit instead of wrapping.
  auto divisor = saturating_mul(std::max<std::int64_t>(hourly_rate_minor, 0), factor);
  // A free rate or a full discount makes the product 0; the 1 avoids a division by zero and lets
  // any money cover a very large number of minutes.
  if (divisor < 1) divisor = 1;
  // Worked in 128 bits, as money times 600000 can exceed 64. The casts to unsigned hold because
  // the money was tested above and the carry is raised to 0. Money of 500 gives 300000000, and
  // divided by 54000000 that is 5 whole minutes. A carry of 24000000 would make it 6.
  auto const numerator = static_cast<unsigned __int128>(cov.wallet_minor) * BILLING_UNIT +
                         static_cast<unsigned __int128>(std::max<std::int64_t>(rate_carry, 0));
  auto const q = numerator / static_cast<unsigned __int128>(divisor);
  // Capped before narrowing, since the quotient may be larger than a signed 64-bit number.
  std::int64_t const wallet_minutes = q >= static_cast<unsigned __int128>(I64_MAX) ? I64_MAX
                                                                                   : static_cast<std::int64_t>(q);
  // Adding the time saturates as well, so an already capped figure cannot turn negative.
  return std::max<std::int64_t>(saturating_add(cov.time_minutes, wallet_minutes), 0);
}

}  // namespace

Result<std::int64_t> billing_discount_bps(Connection& c, std::string_view member_id, std::string_view scope) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(VZ_DISCOUNT_SELECT));
  // Parameters 2 and 3 are skipped on purpose: the shared discount columns use ?4 and ?5 so that
  // they also fit into the tick statement, where ?2 and ?3 have other meanings.
  st.bind(1, member_id).bind(4, scope).bind(5, now_epoch());
  VZ_DB_TRY_ASSIGN(has, st.step());
  // The statement starts from the member row, so no row means an unknown member; a missing tier or
  // subscription shows up as a NULL column instead.
  if (!has) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return discount_from_row(st, 0, scope);
}

Result<std::int64_t> member_hourly_rate_minor(Connection& c, std::string_view member_id) {
  // Asks the schema first, since preparing a statement that names a column the table lacks would
  // fail. Without the column the rate is 0.
  VZ_DB_TRY_ASSIGN(has_column, c.query_int64("SELECT 1 FROM pragma_table_info('members') WHERE name = 'member_price'"));
  if (!has_column) return std::int64_t{0};
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT member_price FROM members WHERE id = ?1 LIMIT 1"));
  st.bind(1, member_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  // An unknown member, a NULL and a value stored as text all count as no rate of their own, and
  // none of them is an error.
  if (!has || st.column_type(0) != ColumnType::Integer) return std::int64_t{0};
  return std::max<std::int64_t>(st.int64(0), 0);
}

std::int64_t sell_time_pay_price_minor(std::int64_t minutes, std::int64_t hourly_rate_minor) {
  // Multiplied in 128 bits so that two large inputs cannot overflow. Zero or negative minutes or
  // rates end in a price of 0 on the next line, unless both are negative.
  auto const product = static_cast<__int128>(minutes) * hourly_rate_minor;
  if (product <= 0) return 0;
  auto const capped = std::min<__int128>(product, I64_MAX);
  // Rounds up to the next minor unit: 50 minutes at 1000 an hour is 50000, and (50000 + 59) / 60
  // gives 834 where the exact price is 833.33.
  return static_cast<std::int64_t>((capped + 59) / 60);
}

// ---- debt ---------------------------------------------------------------------------

Result<std::int64_t> debt_balance_minor_on_conn(Connection& c, std::string_view member_id) {
  return debt_balance_minor_on_tx(c, member_id);
}

Result<std::int64_t> member_debt_balance_minor(Connection& c, std::string_view member_id) {
  VZ_TRY_ASSIGN(v, debt_balance_minor_on_tx(c, member_id));
  // Raises a negative balance to 0, which debt_balance_minor_on_conn does not do.
  return std::max<std::int64_t>(v, 0);
}

// ---- summary --------------------------------------------------------------------------

Result<MemberMembershipSummary> get_membership_summary(Connection& c, std::string_view member_id) {
  VZ_TRY(validate_member_exists(c, member_id));
  // Read once and used for the three lot queries below, so a lot cannot expire between the wallet
  // figures, the time figures and the next expiry.
  auto const now = now_epoch();
  MemberMembershipSummary s;
  s.member_id = std::string(member_id);
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "SELECT COALESCE(SUM(CASE WHEN source_kind = 'paid' THEN remaining_minor END), 0), "
                             "COALESCE(SUM(CASE WHEN source_kind = 'bonus' THEN remaining_minor END), 0), "
                             "COALESCE(SUM(CASE WHEN source_kind NOT IN ('paid','bonus') THEN remaining_minor END), 0) "
                             "FROM member_wallet_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minor > 0 "
                             "AND (expires_at IS NULL OR expires_at > ?2)"));
    st.bind(1, member_id).bind(2, now);
    // An aggregate without GROUP BY gives one row even when there are no lots, so only the error
    // of the step matters and the sums are then 0.
    VZ_DB_TRY(st.step());
    s.wallet_paid_minor = st.int64(0);
    s.wallet_bonus_minor = st.int64(1);
    s.wallet_manual_minor = st.int64(2);
  }
  {
    // Splits the same minutes twice, by source in the first three columns and by device scope in
    // the last three. The two sets overlap completely, so adding across them would count the time
    // double. A scope text that is not recognised falls under 'both'.
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "SELECT COALESCE(SUM(CASE WHEN source_kind = 'paid' THEN remaining_minutes END), 0), "
                             "COALESCE(SUM(CASE WHEN source_kind = 'bonus' THEN remaining_minutes END), 0), "
                             "COALESCE(SUM(CASE WHEN source_kind NOT IN ('paid','bonus') THEN remaining_minutes END), 0), "
                             "COALESCE(SUM(CASE WHEN " VZ_SCOPE_SQL " = 'client' THEN remaining_minutes END), 0), "
                             "COALESCE(SUM(CASE WHEN " VZ_SCOPE_SQL " = 'console' THEN remaining_minutes END), 0), "
                             "COALESCE(SUM(CASE WHEN " VZ_SCOPE_SQL " = 'both' THEN remaining_minutes END), 0) "
                             "FROM member_time_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minutes > 0 "
                             "AND (expires_at IS NULL OR expires_at > ?2)"));
    st.bind(1, member_id).bind(2, now);
    VZ_DB_TRY(st.step());
    s.time_paid_minutes = st.int64(0);
    s.time_bonus_minutes = st.int64(1);
    s.time_manual_minutes = st.int64(2);
    s.time_client_minutes = st.int64(3);
    s.time_console_minutes = st.int64(4);
    s.time_both_minutes = st.int64(5);
  }
  {
    // Lots that expire at the same moment form one group, and the earliest group is taken: lots of
    // 30 and 60 minutes with one expiry show as 90. Lots without expiry are left out.
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "SELECT expires_at, COALESCE(SUM(remaining_minutes), 0), "
                             "COALESCE(SUM(CASE WHEN " VZ_SCOPE_SQL " = 'client' THEN remaining_minutes END), 0), "
                             "COALESCE(SUM(CASE WHEN " VZ_SCOPE_SQL " = 'console' THEN remaining_minutes END), 0), "
                             "COALESCE(SUM(CASE WHEN " VZ_SCOPE_SQL " = 'both' THEN remaining_minutes END), 0) "
                             "FROM member_time_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minutes > 0 "
                             "AND (expires_at IS NULL OR expires_at > ?2) AND expires_at IS NOT NULL "
                             "GROUP BY expires_at ORDER BY expires_at ASC LIMIT 1"));
    st.bind(1, member_id).bind(2, now);
    VZ_DB_TRY_ASSIGN(has, st.step());
    // Stays unset when none of the live lots has an expiry.
    if (has) {
      s.next_time_expiry =
          MembershipExpiryGroup{st.int64(0), st.int64(1), st.int64(2), st.int64(3), st.int64(4)};
    }
  }
  VZ_TRY_ASSIGN(tier, resolve_tier_code_for_member(c, member_id));
  s.loyalty_points = tier.first;
  s.loyalty_tier_code = tier.second;
  VZ_TRY_ASSIGN(debt, debt_balance_minor_on_conn(c, member_id));
  // Taken over unclamped, so unlike the figure from member_debt_balance_minor it may be negative.
  s.debt_balance_minor = debt;
  {
    // Three separate records of used time: billed minutes of session links, durations of sessions,
    // and consumption rows for session time. Negative or zero entries are skipped in each.
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "SELECT (SELECT COALESCE(SUM(CASE WHEN billed_minutes > 0 THEN billed_minutes END), 0) "
                             "FROM member_session_links WHERE member_id = ?1), "
                             "(SELECT COALESCE(SUM(CASE WHEN duration_minutes > 0 THEN duration_minutes END), 0) "
                             "FROM sessions WHERE member_id = ?1), "
                             "(SELECT COALESCE(SUM(CASE WHEN consumed_minutes > 0 THEN consumed_minutes END), 0) "
                             "FROM member_time_consumptions WHERE member_id = ?1 AND context_type = 'session_time')"));
    st.bind(1, member_id);
    VZ_DB_TRY(st.step());
    // The largest of the three and not their sum, as they measure the same kind of use from
    // different tables: 100, 120 and 90 give 120.
    s.total_used_minutes = std::max({st.int64(0), st.int64(1), st.int64(2)});
  }
  VZ_TRY_ASSIGN(rate, member_hourly_rate_minor(c, member_id));
  s.user_hourly_rate_minor = rate;
  // The order of this list is the order of preference: time before wallet, and within each bonus,
  // then paid, then manual. With 30 paid minutes and 500 in the bonus wallet the result is
  // "paid_time".
  std::pair<std::int64_t, char const*> const sources[] = {
      {s.time_bonus_minutes, "bonus_time"},   {s.time_paid_minutes, "paid_time"},
      {s.time_manual_minutes, "manual_time"}, {s.wallet_bonus_minor, "bonus_wallet"},
      {s.wallet_paid_minor, "paid_wallet"},   {s.wallet_manual_minor, "manual_wallet"}};
  for (auto const& [v, name] : sources) {
    // The first source with something left wins; if all are empty the field keeps its default.
    if (v > 0) {
      s.active_source = name;
      break;
    }
  }
  VZ_TRY_ASSIGN(own, get_member_discount_bps(c, member_id));
  s.personal_discount_bps = std::max<std::int64_t>(own.value_or(0), 0);
  if (s.loyalty_tier_code) {
    VZ_TRY_ASSIGN(t, tier_discount_bps_for_code(c, *s.loyalty_tier_code));
    s.tier_discount_bps = t;
  }
  // The same rule as effective_member_discount_bps, worked out from the parts already read.
  // Subscriptions are not included, so billing_discount_bps can give a different figure.
  s.effective_discount_bps = std::max(s.personal_discount_bps, s.tier_discount_bps);
  {
    // Strictly above the points, so a threshold just reached is not offered as the next one. It
    // goes by points even when the tier was set by hand.
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT threshold_points, name FROM member_loyalty_tiers WHERE active = 1 "
                                          "AND threshold_points > ?1 ORDER BY threshold_points ASC LIMIT 1"));
    st.bind(1, s.loyalty_points);
    VZ_DB_TRY_ASSIGN(has, st.step());
    // No row means that no active tier lies above the points, and both fields stay unset.
    if (has) {
      VZ_TRY_ASSIGN(threshold, rows::int64(st, 0));
      VZ_TRY_ASSIGN(name, rows::opt_text(st, 1));
      s.next_tier_threshold = threshold;
      s.next_tier_name = std::move(name);
    }
  }
  VZ_DB_TRY_ASSIGN(memo, c.query_text("SELECT COALESCE(memo, '') FROM members WHERE id = ?1 LIMIT 1", member_id));
  // COALESCE turns a NULL memo into empty text, so having no value here can only mean that the
  // member row is gone.
  if (!memo) return {in_error, std::string(MEMBER_NOT_FOUND)};
  s.memo = std::move(*memo);
  return s;
}

// ---- coverage -------------------------------------------------------------------------

Result<bool> has_usable_entitlement(Connection& c, std::string_view member_id, MembershipDeviceScope scope) {
  VZ_TRY(validate_member_exists(c, member_id));
  auto const now = now_epoch();
  // Time lots are checked first, and the wallet lots are loaded only if none of them fits. One
  // fitting lot with something left is enough, so no rate or discount is needed.
  VZ_TRY_ASSIGN(time_lots, load_active_time_lots(c, member_id, now));
  for (auto const& l : time_lots) {
    if (l.remaining_minutes > 0 && scope_fits(l.device_scope, scope)) return true;
  }
  VZ_TRY_ASSIGN(wallet_lots, load_active_wallet_lots(c, member_id, now));
  for (auto const& l : wallet_lots) {
    if (l.remaining_minor > 0 && scope_fits(l.eligible_scope, scope)) return true;
  }
  return false;
}

Result<std::int64_t> remaining_coverable_minutes_on_tx(Connection& c, std::string_view member_id, std::int64_t now,
                                                       MembershipDeviceScope scope, std::int64_t hourly_rate_minor,
                                                       bool apply_member_discount, std::int64_t rate_carry) {
  // Passes no known discount, so the shared function looks the discount up itself when there is
  // wallet money.
  return internal::coverable_minutes(c, member_id, now, scope, hourly_rate_minor, apply_member_discount, rate_carry,
                                     std::nullopt);
}

Result<std::int64_t> member_coverable_minutes(Connection& c, std::string_view member_id,
                                              std::int64_t hourly_rate_minor, MembershipDeviceScope scope,
                                              bool apply_member_discount, std::optional<std::int64_t> now) {
  VZ_TRY(validate_member_exists(c, member_id));
  // A caller may fix the time at which lots count as expired; without one it is the current time.
  auto const at = now.value_or(now_epoch());
  // One snapshot for the lots and the discount, so the figure never mixes
  // two states of the ledger.
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  // The carry is 0 because this question is asked outside a running session.
  VZ_TRY_ASSIGN(minutes, remaining_coverable_minutes_on_tx(c, member_id, at, scope, hourly_rate_minor,
                                                           apply_member_discount, 0));
  // Nothing was written; the commit just ends the read transaction and with it the snapshot.
  VZ_DB_TRY(tx.commit());
  return std::max<std::int64_t>(minutes, 0);
}

Result<std::int64_t> internal::coverable_minutes(Connection& c, std::string_view member_id, std::int64_t now,
                                                 MembershipDeviceScope scope, std::int64_t hourly_rate_minor,
                                                 bool apply_member_discount, std::int64_t rate_carry,
                                                 std::optional<std::int64_t> known_discount) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(VZ_COVERAGE_SELECT));
  st.bind_all(member_id, now, device_scope_text(scope));
  // The coverage query is a plain aggregate and gives its one row even without lots, so there is
  // no row test.
  VZ_DB_TRY(st.step());
  auto const cov = coverage_from_row(st, 0);
  // Repeats the first test of coverable_from so that the discount query is skipped when there is
  // no wallet money for it to act on.
  if (!cov.any_wallet || cov.wallet_minor <= 0) return std::max<std::int64_t>(cov.time_minutes, 0);
  std::int64_t discount = 0;
  // A discount supplied by the caller is used as it stands and saves the lookup.
  if (known_discount) {
    discount = *known_discount;
  } else {
    VZ_TRY_ASSIGN(d, billing_discount_bps(c, member_id, "session"));
    discount = d;
  }
  return coverable_from(cov, discount, hourly_rate_minor, apply_member_discount, rate_carry);
}

// Gives the state of a session's active link together with the minutes that can still be covered.
// The known discount is a pair of member id and basis points, and it is used only if that id is
// the linked member.
Result<std::optional<internal::TickSnapshot>> internal::read_tick_snapshot(
    Connection& c, std::string_view session_id, std::int64_t now, MembershipDeviceScope scope,
    std::int64_t hourly_rate_minor, bool apply_member_discount,
    std::optional<std::pair<std::string, std::int64_t>> const& known_discount) {
  // The discount columns are read only when the discount will be applied and the caller has not
  // brought one.
  bool const read_discount = apply_member_discount && !known_discount;
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(read_discount ? VZ_TICK_SELECT : VZ_TICK_LOTS_SELECT));
  st.bind_all(session_id, now, device_scope_text(scope));
  // Only the longer statement has ?4 and ?5, so binding them to the other one would be out of
  // range.
  if (read_discount) st.bind(4, std::string_view("session")).bind(5, now_epoch());
  VZ_DB_TRY_ASSIGN(has, st.step());
  // No active link is an ordinary answer, an empty optional, and not an error.
  if (!has) return std::optional<TickSnapshot>{};
  TickSnapshot t;
  VZ_TRY_ASSIGN(member, rows::text(st, 0));
  VZ_TRY_ASSIGN(billed, rows::int64(st, 1));
  VZ_TRY_ASSIGN(carry, rows::int64(st, 2));
  // Only lots with money left are summed, so any money at all means a lot.
  Coverage const cov{st.int64(3), st.int64(4) != 0, st.int64(5), st.int64(5) > 0};
  std::int64_t discount = 0;
  if (read_discount) {
    // Column 6 is the first of the four discount columns, after three from the link and three from
    // the lots. If the member row is missing they are all NULL, which gives a discount of 0.
    VZ_TRY_ASSIGN(d, discount_from_row(st, 6, "session"));
    discount = d;
  } else if (apply_member_discount && known_discount->first == member) {
    discount = known_discount->second;
  } else if (apply_member_discount) {
    // The discount brought along belongs to another member than the one now linked, so it is
    // looked up afresh with a second statement.
    VZ_TRY_ASSIGN(d, billing_discount_bps(c, member, "session"));
    discount = d;
  }
  // Moved only here, since the branches above still compare and look up by the member id.
  t.member_id = std::move(member);
  t.billed_minutes = billed;
  t.rate_carry = carry;
  // Uses the carry stored with the link, so a part of a minute left over from earlier billing
  // counts towards the next whole one.
  t.coverable_minutes = coverable_from(cov, discount, hourly_rate_minor, apply_member_discount, carry);
  return std::optional<TickSnapshot>{std::move(t)};
}

}  // namespace veradazud_db::members::membership_service
