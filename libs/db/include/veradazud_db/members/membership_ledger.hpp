#pragma once
// The membership ledger: a member's money and minutes held as lots, drawn
// down in one fixed order (bonus, paid, manual, other; earliest expiry, no
// expiry last; oldest; smallest remaining), the purchases that made them, the
// money-ledger rows of membership sales, the debt ledger, and the per-minute
// billing of running member sessions.
//
// Everything runs on the connection the caller holds. `_on_tx`/`_in_tx`
// functions run inside the caller's transaction and open nothing; the
// balance-changing actions open a savepoint (so they nest) and read the
// summary they return before releasing it, so that a failed read undoes the
// action instead of reporting an error for a committed one;
// `sync_member_session_usage` begins a transaction of its own.
//
// Money is minor units, minutes whole minutes, discounts basis points, times
// epoch seconds. Errors are the codes below or the database's message.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_types/types/general/membership_ledger.hpp"
#include "veradazud_types/types/general/membership_options.hpp"
#include "veradazud_types/types/loyalty.hpp"

namespace veradazud_db::members::membership_service {

using veradazud_types::types::general::MemberMembershipSummary;
using veradazud_types::types::general::MembershipActionResult;
using veradazud_types::types::general::MembershipAllocationLine;
using veradazud_types::types::general::MembershipExpiryGroup;

inline constexpr std::string_view INVALID_TOP_UP_AMOUNT = "invalidTopUpAmount";
inline constexpr std::string_view INVALID_DEBT_PAYMENT_AMOUNT = "invalidDebtPaymentAmount";
inline constexpr std::string_view INVALID_DEBT_CHARGE_AMOUNT = "invalidDebtChargeAmount";
inline constexpr std::string_view INVALID_REQUESTED_MINOR = "invalidRequestedMinor";
inline constexpr std::string_view INVALID_WITHDRAWAL_AMOUNT = "invalidWithdrawalAmount";
inline constexpr std::string_view INSUFFICIENT_WALLET_BALANCE = "insufficientWalletBalance";
inline constexpr std::string_view MEMBER_HAS_NO_DEBT = "memberHasNoDebt";
inline constexpr std::string_view WALKIN_MEMBER_HAS_DEBT = "walkinMemberHasDebt";
inline constexpr std::string_view ONLINE_PAY_NOT_COLLECTED = "onlinePayNotCollected";

// The largest amount one membership action may move. The money ledger cannot
// book more, and keeping every amount below it keeps every later sum of a
// member's lots and debt far inside a signed 64-bit integer.
inline constexpr std::int64_t MAX_ACTION_AMOUNT_MINOR = 1'000'000'000'000;
// The debt charge's own, smaller bound.
inline constexpr std::int64_t MAX_DEBT_CHARGE_MINOR = 10'000'000'000;

// ---- lots and their order ---------------------------------------------------------

struct TimeLot {
  std::string id;
  std::string member_id;
  std::optional<std::string> purchase_id;
  std::string source_kind;
  std::string device_scope;
  std::int64_t total_minutes = 0;
  std::int64_t remaining_minutes = 0;
  std::optional<std::int64_t> expires_at;
  std::int64_t created_at = 0;
};

struct WalletLot {
  std::string id;
  std::string member_id;
  std::optional<std::string> purchase_id;
  std::string source_kind;
  std::string eligible_scope;
  std::optional<std::string> wallet_category;
  bool cross_category_spend = false;
  std::int64_t total_minor = 0;
  std::int64_t remaining_minor = 0;
  std::optional<std::int64_t> expires_at;
  std::int64_t created_at = 0;
};

struct TimeLotState {
  std::string id;
  std::optional<std::string> purchase_id;
  std::string source_kind;
  std::int64_t remaining_minutes = 0;
};
struct WalletLotState {
  std::string id;
  std::optional<std::string> purchase_id;
  std::string source_kind;
  std::int64_t remaining_minor = 0;
};

// Whether a lot's stored scope serves a device: "both" serves every request,
// "client"/"console" (and their _only forms) only their own; a request for
// both is served only by lots of scope both.
bool scope_fits(std::string_view stored_scope, MembershipDeviceScope requested);

// Active lots: status active, something left, not expired at `now` (a lot
// expiring exactly at `now` is gone). Unsorted, unfiltered by scope.
[[nodiscard]] Result<std::vector<TimeLot>> load_active_time_lots(Connection& c, std::string_view member_id,
                                                                 std::int64_t now);
[[nodiscard]] Result<std::vector<WalletLot>> load_active_wallet_lots(Connection& c, std::string_view member_id,
                                                                     std::int64_t now);
[[nodiscard]] Result<std::optional<TimeLotState>> load_time_lot_state(Connection& c, std::string_view lot_id);
[[nodiscard]] Result<std::optional<WalletLotState>> load_wallet_lot_state(Connection& c, std::string_view lot_id);

// Stable sorts into the lot consumption order.
void sort_time_lots_for_consumption(std::vector<TimeLot>& lots);
void sort_wallet_lots_for_consumption(std::vector<WalletLot>& lots);

// ---- configuration reads ----------------------------------------------------------

// The loyalty programme's row (defaults without one; a stored minor per point
// below 1 reads as 1).
[[nodiscard]] Result<veradazud_types::types::loyalty::LoyaltyConfig> get_loyalty_config(Connection& c);
// The top-up bonus rule (defaults without a row; a methods text that is not a
// JSON array of texts gives no methods and a disabled rule).
[[nodiscard]] Result<veradazud_types::types::loyalty::TopUpBonusConfig> get_topup_bonus_config(Connection& c);
// The largest active subscription discount of the member for the scope or
// "all" (0 without one).
[[nodiscard]] Result<std::int64_t> subscription_discount_bps(Connection& c, std::string_view member_id,
                                                             std::string_view scope);

// ---- discounts and prices ---------------------------------------------------------

[[nodiscard]] Result<std::optional<std::int64_t>> get_member_discount_bps(Connection& c, std::string_view member_id);
[[nodiscard]] Result<std::int64_t> tier_discount_bps_for_code(Connection& c, std::string_view code);
// (points total, tier code): the manual tier when set, else the active tier
// with the highest threshold the points reach.
[[nodiscard]] Result<std::pair<std::int64_t, std::optional<std::string>>> resolve_tier_code_for_member(
    Connection& c, std::string_view member_id);
// The larger of the member's own and the tier discount; never added.
[[nodiscard]] Result<std::int64_t> effective_member_discount_bps(Connection& c, std::string_view member_id);
// The discount billing applies for "session" or "cafeteria", 0..10000.
[[nodiscard]] Result<std::int64_t> billing_discount_bps(Connection& c, std::string_view member_id,
                                                        std::string_view scope);
// The legacy per-member hourly price; 0 on databases without that column.
[[nodiscard]] Result<std::int64_t> member_hourly_rate_minor(Connection& c, std::string_view member_id);
// minutes x hourly rate / 60, rounded up; 0 for nothing or less.
std::int64_t sell_time_pay_price_minor(std::int64_t minutes, std::int64_t hourly_rate_minor);

// ---- summary, debt and coverage ---------------------------------------------------

[[nodiscard]] Result<MemberMembershipSummary> get_membership_summary(Connection& c, std::string_view member_id);
[[nodiscard]] Result<std::int64_t> debt_balance_minor_on_conn(Connection& c, std::string_view member_id);
// The raw balance held at 0 from below.
[[nodiscard]] Result<std::int64_t> member_debt_balance_minor(Connection& c, std::string_view member_id);
[[nodiscard]] Result<bool> has_usable_entitlement(Connection& c, std::string_view member_id,
                                                  MembershipDeviceScope scope);
// Minutes the member's fitting time lots and wallet money (at the hourly rate,
// the billing discount when allowed, plus the rate carry) can still pay for.
[[nodiscard]] Result<std::int64_t> remaining_coverable_minutes_on_tx(Connection& c, std::string_view member_id,
                                                                     std::int64_t now, MembershipDeviceScope scope,
                                                                     std::int64_t hourly_rate_minor,
                                                                     bool apply_member_discount,
                                                                     std::int64_t rate_carry);
// The same for the cashier's view of a seated member, in a read transaction
// of its own with no rate carry, at `now` (the current time when none);
// "memberNotFound". Never below 0.
[[nodiscard]] Result<std::int64_t> member_coverable_minutes(Connection& c, std::string_view member_id,
                                                            std::int64_t hourly_rate_minor,
                                                            MembershipDeviceScope scope, bool apply_member_discount,
                                                            std::optional<std::int64_t> now);

// ---- purchases, money-ledger rows, loyalty ----------------------------------------

struct NewPurchase {
  std::string member_id;
  std::int64_t purchased_at = 0;
  std::int64_t starts_at = 0;
  std::int64_t payment_minor = 0;
  std::int64_t entitlement_paid_minor = 0;
  std::int64_t entitlement_bonus_minor = 0;
  std::int64_t entitlement_paid_minutes = 0;
  std::int64_t entitlement_bonus_minutes = 0;
  std::optional<std::string> currency;
  std::string snapshot_json;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  // Only a package sale names its campaign and package, can expire and can
  // be limited to one kind of device.
  std::optional<std::int64_t> campaign_id;
  std::optional<std::int64_t> package_id;
  std::optional<std::int64_t> expires_at;
  std::string device_scope = "both";
};
[[nodiscard]] Result<std::string> insert_membership_purchase(Connection& c, NewPurchase const& p);
// Recomputes active / partially_used / fully_used from the purchase's lots;
// expired, cancelled and refunded purchases stay as they are.
[[nodiscard]] Result<void> sync_purchase_status(Connection& c, std::string_view purchase_id);
[[nodiscard]] Result<void> update_purchase_consumed_from_time(Connection& c, std::string_view purchase_id,
                                                              std::string_view source_kind, std::int64_t minutes);
[[nodiscard]] Result<void> update_purchase_consumed_from_wallet(Connection& c, std::string_view purchase_id,
                                                                std::string_view source_kind, std::int64_t amount);

std::optional<std::string> snapshot_kind(std::string_view snapshot_json);
std::optional<std::string> snapshot_name(std::string_view snapshot_json);
std::optional<std::string> snapshot_payment_method(std::string_view snapshot_json);
// The money-ledger type of a purchase's sale and refund rows.
std::string refund_transaction_type(std::optional<std::string_view> kind);

// What the cashier may still refund or cancel for the member: package
// purchases not refunded or cancelled (the newest 300, debt charges and
// withdrawals left out) and subscriptions active or in grace (the newest 50),
// together newest first, purchases before subscriptions at the same second.
// "memberNotFound".
[[nodiscard]] Result<std::vector<veradazud_types::types::general::MemberPurchaseOption>> get_member_purchase_options(
    Connection& c, std::string_view member_id);

// The station or console where the member sits now; never fails.
std::optional<std::string> member_seated_device_label(Connection& c, std::string_view member_id);

// The provider and reference of the online payment that pays for the one
// membership action running on this thread; set for that action only and
// cleared when the scope ends, on every path.
class OnlineStampScope {
 public:
  OnlineStampScope(std::string provider, std::string txn_ref);
  ~OnlineStampScope();
  OnlineStampScope(OnlineStampScope const&) = delete;
  OnlineStampScope& operator=(OnlineStampScope const&) = delete;
};
// A copy of this thread's stamp.
std::optional<std::pair<std::string, std::string>> current_online_stamp();

struct LedgerRowRequest {
  std::string transaction_type;
  std::int64_t amount_minor = 0;
  std::optional<std::string> currency;
  double vat_rate = 0.0;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::optional<std::string> member_id;
  bool is_refund = false;
  std::optional<std::int64_t> reverses_transaction_id;
  std::int64_t discount_minor = 0;
  std::int64_t discount_bps = 0;
};
// One money-ledger row of a membership sale or refund, VAT included in the
// amount. An amount above MAX_ACTION_AMOUNT_MINOR is refused with
// "amountTooLarge" (callers check first with their own code); a sale paid
// "online_qr" needs this thread's online stamp ("onlinePayNotCollected").
[[nodiscard]] Result<std::int64_t> insert_transaction_row_linked(Connection& c, LedgerRowRequest const& r);
// A refund row at the VAT rate of the sale row it reverses (0 when that row
// has none), else at the fallback rate; never reads the online stamp.
[[nodiscard]] Result<std::int64_t> insert_refund_transaction_at_rate(Connection& c, LedgerRowRequest r);
[[nodiscard]] Result<void> link_purchase_sale(Connection& c, std::string_view purchase_id, std::int64_t row_id);

struct EarnToggles {
  bool on_spend = true;
  bool on_topup = true;
  bool on_package = true;
};
EarnToggles read_earn_toggles(Connection& c);
// amount / minor-per-point points (truncated) when the switch is on and the
// amount positive; no row for 0 points.
[[nodiscard]] Result<void> add_loyalty_event(Connection& c, std::string_view member_id, std::string_view event_type,
                                             std::int64_t amount_minor, std::string_view source_entity,
                                             std::string_view source_entity_id,
                                             std::optional<std::string_view> cashier_id,
                                             std::optional<std::string_view> note, bool earn);

// ---- consumption ------------------------------------------------------------------

struct WalletSpendOutcome {
  std::vector<MembershipAllocationLine> allocations;
  std::int64_t consumed_minor = 0;
  std::int64_t remaining_uncovered_minor = 0;
};
struct WalletSpendRequest {
  std::string member_id;
  std::int64_t requested_minor = 0;
  std::optional<std::string> category;
  double vat_rate = 0.0;
  MembershipDeviceScope device_scope = MembershipDeviceScope::Both;
  bool cross_category_spend = false;
  std::optional<std::int64_t> now_epoch;
  std::optional<std::string> context_ref;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  bool paid_only = false;
  bool require_full = false;
  bool record_vat_rate = false;
  // "wallet_spend", or "session_time" when minutes of play are billed.
  std::string context_type = "wallet_spend";
};
// Draws wallet money on the caller's connection: fitting lots of the spend's
// category first, then (when both allow it) other categories.
[[nodiscard]] Result<WalletSpendOutcome> consume_wallet_spend_core(Connection& c, WalletSpendRequest const& r);
// The same in a savepoint of its own, with the summary.
[[nodiscard]] Result<MembershipActionResult> consume_wallet_spend_inner(Connection& c, WalletSpendRequest const& r);
// (lot id, is a wallet lot) of the lot a session would draw first.
[[nodiscard]] Result<std::optional<std::pair<std::string, bool>>> select_first_session_lot(
    Connection& c, std::string_view member_id, std::int64_t now, MembershipDeviceScope scope,
    std::set<std::string> const& excluded_lot_ids);

// ---- top-up and debt --------------------------------------------------------------

enum class BonusSaleKind { WalletTopUp, TimeSale };
[[nodiscard]] Result<std::int64_t> topup_bonus_on_tx(Connection& c, BonusSaleKind kind, std::int64_t base,
                                                     std::int64_t qualifying,
                                                     std::optional<std::string_view> payment_method);

struct MoneyActionRequest {
  std::string member_id;
  std::int64_t amount_minor = 0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
};
// Purchase, paid lot, bonus lot (when the rule gives one), sale row, log row
// and loyalty points, in the caller's transaction; returns the purchase id.
[[nodiscard]] Result<std::string> wallet_top_up_paid_on_tx(Connection& c, MoneyActionRequest const& r,
                                                           std::int64_t now, bool apply_bonus);
// A top-up; a member in debt pays the debt first and only the surplus
// reaches the wallet.
[[nodiscard]] Result<MembershipActionResult> wallet_top_up_paid(Connection& c, MoneyActionRequest const& r);
// A walk-in guest's remaining prepaid money onto the new member's wallet,
// without bonus, in the caller's transaction.
[[nodiscard]] Result<std::string> credit_wallet_from_prepaid_conversion(Connection& c, MoneyActionRequest const& r);
// Puts an amount on the member's account, the wallet (console-usable lots)
// paying first. `vat_rate` applies to the on-account ledger row.
[[nodiscard]] Result<MembershipActionResult> charge_member_debt(Connection& c, MoneyActionRequest const& r,
                                                                double vat_rate);
// Pays debt; a surplus becomes a wallet top-up.
[[nodiscard]] Result<MembershipActionResult> pay_member_debt(Connection& c, MoneyActionRequest const& r);
// The amount to collect for a debt payment (checked, not reduced).
[[nodiscard]] Result<std::int64_t> resolve_debt_payment_minor(Connection& c, std::string_view member_id,
                                                              std::int64_t amount_minor);
// Records an order's unpaid part once: returns what this call added.
[[nodiscard]] Result<std::int64_t> record_order_debt_if_absent_on_tx(Connection& c, std::string_view member_id,
                                                                     std::int64_t order_id, std::int64_t amount_minor,
                                                                     std::optional<std::string_view> cashier_id,
                                                                     std::optional<std::string_view> note);

// ---- session billing --------------------------------------------------------------

struct MemberUsageSyncArgs {
  std::string session_id;
  std::uint32_t elapsed_seconds = 0;
  std::int64_t hourly_rate_minor = 0;
  double vat_rate = 0.0;
  MembershipDeviceScope device_scope = MembershipDeviceScope::Client;
  bool apply_member_discount = false;
  bool debt_allowed = false;
  std::optional<std::int64_t> now;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::int64_t minimum_charge_minor = 0;
  std::int64_t minimum_window_seconds = 0;
  // (member id, basis points): the member's billing discount for "session"
  // as the caller has just read it under the same hold of the connection, so
  // that a tick with nothing due does not read it again. Used only when the
  // session's link is that member's.
  std::optional<std::pair<std::string, std::int64_t>> known_session_discount;
};
struct MemberUsageSyncResult {
  std::string member_id;
  std::string session_id;
  std::int64_t elapsed_minutes = 0;
  std::int64_t billed_minutes = 0;
  std::int64_t covered_minutes = 0;
  std::int64_t coverable_minutes = 0;
  std::int64_t unbilled_minutes = 0;
  std::int64_t debt_minutes = 0;
  std::int64_t debt_minor = 0;
  bool has_unbilled_minutes = false;
  bool balance_exhausted = false;
  bool debt_allowed = false;

  // Seconds the member can still play at `elapsed_seconds`.
  [[nodiscard]] std::uint32_t remaining_seconds(std::uint32_t elapsed_seconds) const;
  bool operator==(MemberUsageSyncResult const&) const = default;
};
// Bills the minutes due since the last call (or the session minimum on a
// fresh link): fitting time lots first, then wallet money at the hourly rate
// with the rate carry taking up the rounding, then debt where allowed. One
// transaction of its own; none when the session has no active link.
[[nodiscard]] Result<std::optional<MemberUsageSyncResult>> sync_member_session_usage(Connection& c,
                                                                                   MemberUsageSyncArgs const& a);
// The session's debt so far: its "member_session_usage" debits.
[[nodiscard]] Result<std::int64_t> session_debt_charged_minor(Connection& c, std::string_view session_id);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

// Books the debt closed sessions (ended at or after `since`) left and not yet
// booked as "member_session_debt" sales on account, one row per session for
// the part not booked before. One transaction of its own; returns the number
// of sessions booked.
[[nodiscard]] Result<std::uint64_t> book_closed_session_debt_sales(Connection& c, std::string_view currency,
                                                                   double vat_rate, std::int64_t since);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

// Pays paid wallet money out in cash (client-usable lots first, then
// console-usable), takes back the matching share of each top-up bonus, and
// books the money paid out as refund rows; with `allow_advance` and a member
// who may run a debt, the part the wallet cannot cover is paid out as a cash
// advance put on the member's debt.
[[nodiscard]] Result<MembershipActionResult> withdraw_wallet_cash(Connection& c, MoneyActionRequest const& r,
                                                                  bool allow_advance);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

using veradazud_types::types::general::PurchaseRefundPreview;

inline constexpr std::string_view PURCHASE_NOT_FOUND = "purchaseNotFound";
inline constexpr std::string_view NOTHING_REFUNDABLE = "nothingRefundable";

// The value of what is left of a purchase at the price paid (0 to
// payment - refunded); a top-up or time sale whose bonus was used charges the
// used bonus at the paid unit price.
std::int64_t purchase_refundable_minor(std::optional<std::string_view> kind, std::int64_t payment_minor,
                                       std::int64_t refunded_paid_minor, std::int64_t paid_left,
                                       std::int64_t paid_granted, std::int64_t bonus_left,
                                       std::int64_t bonus_granted);
// Paid money of the purchase the member already took out as cash.
[[nodiscard]] Result<std::int64_t> withdrawn_paid_minor_for_purchase(Connection& c, std::string_view purchase_id);
// Gives money back for a purchase: the remainder's value, or (`full`, and
// always for a debt payment) everything paid not yet refunded or withdrawn.
// The purchase's lots are cancelled (a debt payment's debt is put back), one
// refund row is booked at the sale's VAT rate and loyalty is taken back in
// proportion.
[[nodiscard]] Result<MembershipActionResult> refund_purchase_partial(Connection& c, std::string_view member_id,
                                                                     std::string_view purchase_id,
                                                                     std::optional<std::string> const& cashier_id,
                                                                     std::optional<std::string> const& note,
                                                                     bool full);
// The figures a refund would use now, without writing.
[[nodiscard]] Result<PurchaseRefundPreview> get_purchase_refund_preview(Connection& c, std::string_view member_id,
                                                                        std::string_view purchase_id);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

inline constexpr std::string_view INVALID_MANUAL_TIME_MINUTES = "invalidManualTimeMinutes";
inline constexpr std::string_view INSUFFICIENT_TIME_TO_DEDUCT = "insufficientTimeToDeduct";
// The most minutes one grant or deduction may move (about 1,900 years):
// larger figures are refused so that every sum of a member's minutes stays
// far inside a signed 64-bit integer.
inline constexpr std::int64_t MAX_MANUAL_TIME_MINUTES = 1'000'000'000;

// Positive minutes: one "manual" time lot of that scope and expiry. Negative:
// takes the minutes from the fitting active time lots in consumption order,
// or refuses ("insufficientTimeToDeduct") when they do not hold that many.
[[nodiscard]] Result<MembershipActionResult> grant_manual_time(Connection& c, std::string_view member_id,
                                                               std::int64_t minutes,
                                                               std::optional<std::int64_t> expires_at,
                                                               MembershipDeviceScope scope,
                                                               std::optional<std::string> const& cashier_id,
                                                               std::optional<std::string> const& note);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

// Retires every active lot with something left whose expiry has come (of one
// member, or of all members when none is given) and marks their purchases
// expired; one log row per run. The summary only for one member.
[[nodiscard]] Result<MembershipActionResult> expire_rights(Connection& c, std::optional<std::string> const& member_id,
                                                           std::optional<std::int64_t> now_epoch,
                                                           std::optional<std::string> const& cashier_id,
                                                           std::optional<std::string> const& note);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

inline constexpr std::string_view INVALID_SELL_TIME_MINUTES = "invalidSellTimeMinutes";
inline constexpr std::string_view INVALID_HOURLY_RATE_MINOR = "invalidHourlyRateMinor";
inline constexpr std::string_view INVALID_REQUESTED_MINUTES = "invalidRequestedMinutes";

struct TimeSaleRequest {
  std::string member_id;
  std::int64_t minutes = 0;
  std::int64_t hourly_rate_minor = 0;
  double vat_rate = 0.0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::int64_t method_discount_bps = 0;
};
// Sells minutes at an hourly rate less the payment method's discount: a
// purchase, a paid time lot, a bonus time lot when the top-up rule gives one
// for time, the sale row, loyalty and a log row.
[[nodiscard]] Result<MembershipActionResult> sell_time_paid_discounted(Connection& c, TimeSaleRequest const& r);

struct SessionTimeRequest {
  std::string member_id;
  std::int64_t requested_minutes = 0;
  std::int64_t standard_rate_minor_per_hour = 0;
  double vat_rate = 0.0;
  MembershipDeviceScope device_scope = MembershipDeviceScope::Client;
  bool apply_member_discount = false;
  std::optional<std::int64_t> now_epoch;
  std::optional<std::string> context_ref;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
};
// Bills minutes of play: fitting time lots first, the rest from wallet lots
// at the rate (and the billing discount unless bought time was drawn).
[[nodiscard]] Result<MembershipActionResult> consume_session_time(Connection& c, SessionTimeRequest const& r);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

// A cancelled order's wallet spends come back as one new paid lot (the lots
// drawn are not refilled); returns the amount. Needs no open transaction.
[[nodiscard]] Result<std::int64_t> reverse_order_wallet_spend(Connection& c, std::string_view member_id,
                                                              std::int64_t order_id,
                                                              std::optional<std::string> const& cashier_id,
                                                              std::optional<std::string> const& note);
// A cancelled order's outstanding debt is credited; the part the member had
// already paid comes back to the wallet. Returns the debt credited.
[[nodiscard]] Result<std::int64_t> reverse_order_debt(Connection& c, std::string_view member_id, std::int64_t order_id,
                                                      std::optional<std::string> const& cashier_id,
                                                      std::optional<std::string> const& note);
// The same two inside the caller's transaction, so that a cancel can give the
// member's money back in the commit that voids the order.
[[nodiscard]] Result<std::int64_t> reverse_order_wallet_spend_in_tx(Connection& c, std::string_view member_id,
                                                                    std::int64_t order_id,
                                                                    std::optional<std::string> const& cashier_id,
                                                                    std::optional<std::string> const& note);
[[nodiscard]] Result<std::int64_t> reverse_order_debt_in_tx(Connection& c, std::string_view member_id,
                                                            std::int64_t order_id,
                                                            std::optional<std::string> const& cashier_id,
                                                            std::optional<std::string> const& note);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

// The session's debt still open: its usage debits less the cloud settlement
// credits, 0 or more.
[[nodiscard]] Result<std::int64_t> session_cloud_settlement_outstanding_minor(Connection& c,
                                                                              std::string_view member_id,
                                                                              std::string_view session_id);
// What may be collected from the member's cloud wallet for the session now:
// the open debt, held to what the member owes less what other sessions have
// reserved for collection (0 or less: nothing).
[[nodiscard]] Result<std::int64_t> member_session_cloud_settlement_collectable_minor(Connection& c,
                                                                                     std::string_view member_id,
                                                                                     std::string_view session_id);
// Credits a charge the cloud confirmed, never beyond the session's open debt
// or the member's debt; false when nothing was left to settle. One
// transaction of its own, with its log row.
[[nodiscard]] Result<bool> record_session_cloud_settlement(Connection& c, std::string_view member_id,
                                                           std::string_view session_id, std::int64_t amount_minor);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

// Records how a membership sale was settled by an outside payment service,
// once: only an unstamped, live, non-refund sale row whose gross plus tip is
// the expected amount is stamped ('confirmed'); false when none qualifies.
[[nodiscard]] Result<bool> stamp_purchase_sale_settlement(Connection& c, std::string_view purchase_id,
                                                          std::string_view provider, std::string_view txn_ref,
                                                          std::string_view fiscal_receipt_no,
                                                          std::optional<std::int32_t> installment_count,
                                                          std::int64_t expected_minor);
// The same with settlement state 'pending' while the fiscal receipt waits.
[[nodiscard]] Result<bool> mark_purchase_sale_fiscal_pending(Connection& c, std::string_view purchase_id,
                                                             std::string_view provider, std::string_view txn_ref,
                                                             std::int64_t expected_minor);
// A wallet spend inside the caller's transaction (no VAT rate recorded).
[[nodiscard]] Result<WalletSpendOutcome> consume_wallet_spend_in_tx(Connection& c, WalletSpendRequest r);
// Charges a cafeteria order to the wallet: all from paid money or nothing
// ("insufficientWalletBalance"), in a savepoint of its own, with the summary.
[[nodiscard]] Result<MembershipActionResult> consume_wallet_spend_paid_only_full(
    Connection& c, std::string_view member_id, std::int64_t requested_minor, MembershipDeviceScope scope,
    std::optional<std::string> const& context_ref, std::optional<std::string> const& cashier_id,
    std::optional<std::string> const& note);
// Whether the station still has a session open: a runtime row with a session
// id updated at or after the cut-off, or an active member link that fresh.
[[nodiscard]] Result<bool> device_has_unclosed_session(Connection& c, std::string_view mac, std::int64_t cutoff);

}  // namespace veradazud_db::members::membership_service

namespace veradazud_db::members::membership_service {

inline constexpr std::string_view PACKAGE_NOT_FOUND_OR_INACTIVE = "packageNotFoundOrInactive";

// The pay price (0 or more) of a package that can be sold now: itself and its
// campaign not deleted, active and not past their expiry by the database's
// clock; "packageNotFoundOrInactive" otherwise.
[[nodiscard]] Result<std::int64_t> resolve_package_pay_price_minor(Connection& c, std::int64_t package_id);

struct PackagePurchaseRequest {
  std::string member_id;
  std::int64_t package_id = 0;
  std::optional<std::string> currency;
  double vat_rate = 0.0;
  std::optional<std::string> payment_method;
  std::optional<std::int64_t> starts_at;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::uint8_t day_start_hour = 0;
  std::int64_t method_discount_bps = 0;
};
// Sells one package to a member: the purchase with a snapshot of the package,
// up to four lots (paid and bonus money and minutes), one
// "member_package_sale" ledger row, loyalty points and a log row, all in one
// savepoint. A welcome package is checked against the member's right first.
[[nodiscard]] Result<MembershipActionResult> purchase_campaign_package_discounted(Connection& c,
                                                                                  PackagePurchaseRequest const& r);

}  // namespace veradazud_db::members::membership_service
