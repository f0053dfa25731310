// Selling a campaign package to a member: the package as it can be sold now,
// what the member pays after the payment method's discount, when the rights
// expire, and the purchase with its lots and its one money-ledger row.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/campaigns/queries.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/welcome_offer.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace {

using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_mul;

// Uses the same live condition as PACKAGE_SQL, so a price can be quoted just when the package can
// also be read for sale.
constexpr char PRICE_SQL[] =
    "SELECT p.pay_price FROM packages p WHERE p.id = ?1 AND " VZ_PACKAGE_LIVE_SQL " LIMIT 1";

// read_sellable_package takes these columns by position, so a column added or moved here must be
// moved there as well.
constexpr char PACKAGE_SQL[] =
    "SELECT p.campaign_id, p.name, p.description, p.base_type, p.bonus_type, p.base_qty, p.bonus_qty, p.pay_price, "
    "p.valid_days, COALESCE(p.device_scope, 'both'), COALESCE(p.wallet_category, ''), "
    "COALESCE(p.cross_category_spend, 0), COALESCE(p.validity_mode, 'days'), COALESCE(p.new_member_only, 0), "
    "p.new_member_window_days FROM packages p WHERE p.id = ?1 AND " VZ_PACKAGE_LIVE_SQL " LIMIT 1";

struct SellablePackage {
  std::optional<std::string> campaign_id;
  std::string name;
  std::string description;
  std::string base_type;
  std::string bonus_type;
  std::int64_t base_qty = 0;
  std::int64_t bonus_qty = 0;
  std::int64_t pay_price = 0;
  // Empty when the package has no day count; unless the rights end with the business day, they
  // then get no expiry.
  std::optional<std::int64_t> valid_days;
  std::string device_scope;
  std::string wallet_category;
  std::int64_t cross_category_spend = 0;
  std::string validity_mode;
  bool new_member_only = false;
  std::optional<std::int64_t> new_member_window_days;
};

// Loads the package as it stands now, or fails with the not-found-or-inactive error when the live
// condition no longer holds. NULL texts become empty and NULL quantities and price become 0, while
// the campaign, the valid days and the new-member window stay optional because their absence has a
// meaning of its own.
Result<SellablePackage> read_sellable_package(Connection& c, std::int64_t package_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(PACKAGE_SQL));
  st.bind(1, package_id);
  VZ_DB_TRY_ASSIGN(found, st.step());
  if (!found) return {in_error, std::string(PACKAGE_NOT_FOUND_OR_INACTIVE)};
  SellablePackage p;
  p.campaign_id = st.opt_text(0);
  p.name = st.opt_text(1).value_or(std::string());
  p.description = st.opt_text(2).value_or(std::string());
  p.base_type = st.opt_text(3).value_or(std::string());
  p.bonus_type = st.opt_text(4).value_or(std::string());
  p.base_qty = st.opt_int64(5).value_or(0);
  p.bonus_qty = st.opt_int64(6).value_or(0);
  p.pay_price = st.opt_int64(7).value_or(0);
  p.valid_days = st.opt_int64(8);
  // Columns 9 to 13 go through COALESCE in the query, so they are read without a NULL check.
  p.device_scope = st.text(9);
  p.wallet_category = st.text(10);
  p.cross_category_spend = st.int64(11);
  p.validity_mode = st.text(12);
  p.new_member_only = st.int64(13) == 1;
  p.new_member_window_days = st.opt_int64(14);
  return p;
}

// The campaign number kept as text: an optional sign and ASCII digits only.
std::optional<std::int64_t> campaign_number(std::optional<std::string> const& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  // std::from_chars accepts a minus sign but no plus sign, so one leading plus is dropped here:
  // "+12" gives 12, while "++12" is refused by the next check.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::size_t const digits_from = s.front() == '-' ? 1 : 0;
  if (s.size() == digits_from) return std::nullopt;
  for (std::size_t i = digits_from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  std::int64_t v = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits too large for 64 bits end here as no number, not as a clamped one. The purchase then
  // has no campaign number, while its snapshot still keeps the original text.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The end of the business day in which `starts_at` falls (the cafe's day
// begins at `day_start_hour`, local time); none when the local clock cannot
// give that instant.
std::optional<std::int64_t> business_day_end_after(std::int64_t starts_at, std::uint32_t day_start_hour) {
  using namespace std::chrono;
  std::time_t const t = static_cast<std::time_t>(starts_at);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return std::nullopt;
  // std::tm counts years from 1900 and months from 0, hence the two offsets.
  year_month_day const date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  // Keeps the hour valid for both calls below; 24 or more is treated as 23.
  auto const h = std::min<std::uint32_t>(day_start_hour, 23);
  auto const business = transactions::queries::business_date_for_local_clock(
      date, static_cast<std::uint32_t>(local.tm_hour), h);
  // Steps one calendar day on from the business date, through sys_days so that month and year ends
  // roll over, and then converts the local hour to UTC. With a day that starts at 6, a start at
  // 02:00 on the 10th belongs to the 9th and ends at 06:00 on the 10th. Adding 86400 seconds
  // instead would miss that hour when the clocks change.
  return local_date_to_utc_timestamp(year_month_day{sys_days{business} + days{1}}, h, 0, 0);
}

// Both values are zero when no discount applies, so a rate is not reported for a discount that
// took nothing off.
struct Discount {
  std::int64_t minor = 0;
  std::int64_t applied_bps = 0;
};

// Takes `bps` hundredths of a percent off the price, rounded half up. A price of 999 at 1500 bps
// gives (1498500 + 5000) / 10000 = 150. Internal payment methods get no discount, whatever rate is
// passed in.
Discount package_discount(std::int64_t price, std::int64_t bps, std::optional<std::string> const& method) {
  if (price <= 0 || bps <= 0) return {};
  if (method && transactions::collection::is_internal_payment_method(*method)) return {};
  // Caps the rate at 100 percent, which also makes the capped rate the one reported as applied.
  auto const b = std::min<std::int64_t>(bps, 10'000);
  // The product is formed in 128 bits because a large price times the rate could overflow 64 bits
  // before the division.
  auto const d = static_cast<std::int64_t>((static_cast<__int128>(price) * b + 5000) / 10'000);
  // A small price can round to nothing: 3 at 1000 bps gives 8000 / 10000 = 0, and the rate is then
  // reported as 0 too.
  if (d <= 0) return {};
  return {std::min(d, price), b};
}

}  // namespace

// Gives the list price before any payment method discount. A missing or negative price counts as
// 0, as it does in the purchase itself.
Result<std::int64_t> resolve_package_pay_price_minor(Connection& c, std::int64_t package_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(PRICE_SQL));
  st.bind(1, package_id);
  VZ_DB_TRY_ASSIGN(found, st.step());
  if (!found) return {in_error, std::string(PACKAGE_NOT_FOUND_OR_INACTIVE)};
  return std::max<std::int64_t>(st.opt_int64(0).value_or(0), 0);
}

// Reads and checks the package first, then writes the purchase, its lots, the money row, the
// loyalty event and the log inside one savepoint. An error on the way returns before the release,
// so a sale is not kept in part.
Result<MembershipActionResult> purchase_campaign_package_discounted(Connection& c, PackagePurchaseRequest const& r) {
  VZ_TRY(validate_member_exists(c, r.member_id));
  // Read once, so that the purchase time, the default start and the snapshot all carry the same
  // instant.
  auto const now = now_epoch();
  VZ_TRY_ASSIGN(pkg, read_sellable_package(c, r.package_id));

  // Each side of a package has one quantity, and its type says whether that is money or minutes. A
  // base of type "minutes" with 120 gives 120 paid minutes and 0 paid money. A type that is
  // neither gives 0 for both, and so no lot.
  auto const money_or_zero = [](std::string const& type, std::int64_t qty, char const* unit) {
    return type == unit ? qty : std::int64_t{0};
  };
  auto const paid_minor = money_or_zero(pkg.base_type, pkg.base_qty, "money");
  auto const paid_minutes = money_or_zero(pkg.base_type, pkg.base_qty, "minutes");
  auto const bonus_minor = money_or_zero(pkg.bonus_type, pkg.bonus_qty, "money");
  auto const bonus_minutes = money_or_zero(pkg.bonus_type, pkg.bonus_qty, "minutes");

  // A package holding more than one action may move would let later sums of
  // the member's lots overflow (and the ledger could not book its price):
  // such a sale is refused before anything is written.
  auto const within = [](std::int64_t minor, std::int64_t minutes) {
    return minor <= MAX_ACTION_AMOUNT_MINOR && minutes <= MAX_MANUAL_TIME_MINUTES;
  };
  if (!within(paid_minor, paid_minutes)) return {in_error, std::string(campaigns::queries::INVALID_PACKAGE_BASE_QTY)};
  if (!within(bonus_minor, bonus_minutes)) {
    return {in_error, std::string(campaigns::queries::INVALID_PACKAGE_BONUS_QTY)};
  }
  if (pkg.pay_price > MAX_ACTION_AMOUNT_MINOR) {
    return {in_error, std::string(campaigns::queries::INVALID_PACKAGE_PRICE)};
  }
  // Clamped before the discount is taken; since the discount is at most the price, the payment
  // stays between 0 and the price.
  auto const price = std::max<std::int64_t>(pkg.pay_price, 0);
  auto const discount = package_discount(price, r.method_discount_bps, r.payment_method);
  auto const payment = price - discount.minor;

  auto const starts_at = r.starts_at.value_or(now);
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> day_end;
  if (pkg.validity_mode == "business_day_end") day_end = business_day_end_after(starts_at, r.day_start_hour);
  // The end of the business day wins when it could be worked out. If the local clock gave none,
  // the valid days apply as for other modes, and with neither the rights do not expire.
  if (day_end) {
    expires_at = day_end;
  } else if (pkg.valid_days) {
    // Counted from the start of the rights and not from the sale: 30 days add 2592000 seconds. The
    // saturating steps keep a huge day count from wrapping round into the past.
    expires_at = saturating_add(starts_at, saturating_mul(*pkg.valid_days, 86400));
  }

  // Freezes the terms of this sale in the purchase, so later edits to the package do not change
  // them. `pay_price` is the price as stored on the package and `payment_minor` what the member
  // paid after the discount. A refund reads this text again for the kind of purchase and the
  // payment method, so those keys must keep their names.
  nlohmann::json const snapshot = {
      {"base_qty", pkg.base_qty},
      {"base_type", pkg.base_type},
      {"bonus_qty", pkg.bonus_qty},
      {"bonus_type", pkg.bonus_type},
      {"campaign_id", pkg.campaign_id ? nlohmann::json(*pkg.campaign_id) : nlohmann::json(nullptr)},
      {"created_at_epoch", now},
      {"cross_category_spend", pkg.cross_category_spend},
      {"description", pkg.description},
      {"device_scope", pkg.device_scope},
      {"entitlement_bonus_minor", bonus_minor},
      {"entitlement_bonus_minutes", bonus_minutes},
      {"entitlement_paid_minor", paid_minor},
      {"entitlement_paid_minutes", paid_minutes},
      {"kind", "package_purchase"},
      {"method_discount_bps", discount.applied_bps},
      {"method_discount_minor", discount.minor},
      {"name", pkg.name},
      {"new_member_only", pkg.new_member_only ? 1 : 0},
      {"package_id", r.package_id},
      {"pay_price", pkg.pay_price},
      {"payment_method", r.payment_method ? nlohmann::json(*r.payment_method) : nlohmann::json(nullptr)},
      {"payment_minor", payment},
      {"valid_days", pkg.valid_days ? nlohmann::json(*pkg.valid_days) : nlohmann::json(nullptr)},
      {"validity_mode", pkg.validity_mode},
      {"wallet_category", pkg.wallet_category}};

  NewPurchase purchase;
  purchase.member_id = r.member_id;
  purchase.purchased_at = now;
  purchase.starts_at = starts_at;
  purchase.payment_minor = payment;
  purchase.entitlement_paid_minor = paid_minor;
  purchase.entitlement_bonus_minor = bonus_minor;
  purchase.entitlement_paid_minutes = paid_minutes;
  purchase.entitlement_bonus_minutes = bonus_minutes;
  purchase.currency = r.currency;
  purchase.snapshot_json = snapshot.dump();
  purchase.cashier_id = r.cashier_id;
  purchase.note = r.note;
  purchase.campaign_id = campaign_number(pkg.campaign_id);
  purchase.package_id = r.package_id;
  purchase.expires_at = expires_at;
  purchase.device_scope = pkg.device_scope;

  // A savepoint can be nested, so this sale also works inside a transaction the caller already
  // holds.
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_package_purchase"));
  // Checked before the purchase is inserted, so the sale being made cannot itself count against
  // the member.
  if (pkg.new_member_only) {
    VZ_TRY(welcome_offer::ensure_new_member_offer_allowed(c, r.member_id, pkg.new_member_window_days));
  }
  VZ_TRY_ASSIGN(purchase_id, insert_membership_purchase(c, purchase));

  // An empty category is stored as NULL in the lot, although the snapshot keeps it as an empty
  // string.
  std::optional<std::string> const category =
      pkg.wallet_category.empty() ? std::nullopt : std::optional<std::string>(pkg.wallet_category);
  static constexpr char INSERT_WALLET_LOT[] =
      "INSERT INTO member_wallet_lots (id, member_id, purchase_id, source_kind, eligible_scope, wallet_category, "
      "cross_category_spend, total_minor, remaining_minor, expires_at, status, cashier_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, 'active', ?10)";
  static constexpr char INSERT_TIME_LOT[] =
      "INSERT INTO member_time_lots (id, member_id, purchase_id, source_kind, device_scope, total_minutes, "
      "remaining_minutes, expires_at, status, cashier_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, 'active', ?8)";
  // One lot for each kind that holds something: a base of 100 and a bonus of 20 give a paid lot of
  // 100 and a bonus lot of 20. They stay apart because a refund weighs what is left of each kind
  // separately, finding the lots by purchase_id and source_kind.
  for (auto const& [kind, amount] : {std::pair{"paid", paid_minor}, std::pair{"bonus", bonus_minor}}) {
    if (amount <= 0) continue;
    VZ_DB_TRY(c.exec_cached(INSERT_WALLET_LOT, veradazud_types::new_uuid_v4(), r.member_id, purchase_id,
                            std::string_view(kind), pkg.device_scope, category, pkg.cross_category_spend, amount,
                            expires_at, r.cashier_id));
  }
  // Same split for minutes. With a money base and a minutes bonus, the wallet loop writes the paid
  // lot and this one the bonus lot.
  for (auto const& [kind, minutes] : {std::pair{"paid", paid_minutes}, std::pair{"bonus", bonus_minutes}}) {
    if (minutes <= 0) continue;
    VZ_DB_TRY(c.exec_cached(INSERT_TIME_LOT, veradazud_types::new_uuid_v4(), r.member_id, purchase_id,
                            std::string_view(kind), pkg.device_scope, minutes, expires_at, r.cashier_id));
  }

  LedgerRowRequest row;
  row.transaction_type = "member_package_sale";
  // Books the money actually taken, after the discount; the discount goes into its own fields
  // further down.
  row.amount_minor = payment;
  row.currency = r.currency;
  // A money package is credit to spend later, taxed when it is spent; time
  // is sold at the session VAT rate.
  row.vat_rate = pkg.base_type == "minutes" && std::isfinite(r.vat_rate) ? r.vat_rate : 0.0;
  row.payment_method = r.payment_method;
  row.cashier_id = r.cashier_id;
  row.note = r.note;
  row.member_id = r.member_id;
  row.discount_minor = discount.minor;
  row.discount_bps = discount.minor > 0 ? discount.applied_bps : 0;
  VZ_TRY_ASSIGN(row_id, insert_transaction_row_linked(c, row));
  // The link needs both ids, so it comes after the purchase and the ledger row exist. A refund
  // uses the purchase's sale row to name the transaction it reverses.
  VZ_TRY(link_purchase_sale(c, purchase_id, row_id));
  // Earns on the discounted payment, not on the list price. The event names the purchase as its
  // source, which is how a later refund finds the points to take back.
  VZ_TRY(add_loyalty_event(c, r.member_id, "spend", payment, "member_campaign_purchases", purchase_id, r.cashier_id,
                           r.note, read_earn_toggles(c).on_package));
  VZ_TRY(add_membership_log(c, "campaignPurchased", r.member_id, r.cashier_id,
                            "purchase_id=" + purchase_id + " package_id=" + std::to_string(r.package_id)));
  // The summary is read before the release, as every action of this ledger
  // does: a failed read undoes the sale instead of reporting an error for
  // money already booked.
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());

  MembershipActionResult res;
  res.action = "purchase_campaign_package";
  res.member_id = r.member_id;
  // The id is moved out only here, after the lots, the link, the loyalty event and the log have
  // used it.
  res.purchase_id = std::move(purchase_id);
  res.summary = std::move(summary);
  return res;
}

}  // namespace veradazud_db::members::membership_service
