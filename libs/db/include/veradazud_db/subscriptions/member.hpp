#pragma once
// Member subscriptions: the sale of a plan with its billing periods and its
// payment, the granting of each period's benefits when it begins (with
// rollover of unused minutes under a cap), and the passage of ended
// subscriptions through their grace window into expiry.
//
// Every operation runs on the caller's locked connection; times are seconds
// since the Unix epoch in UTC, and operations driven by time take `now` so
// that one maintenance run uses one instant.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/subscriptions.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_db::subscriptions::member {

using veradazud_types::Result;
using veradazud_types::types::subscriptions::SubscriptionCancelRequest;
using veradazud_types::types::subscriptions::SubscriptionPaymentStatus;
using veradazud_types::types::subscriptions::SubscriptionPurchaseRequest;
using veradazud_types::types::subscriptions::SubscriptionRefundPreview;
using veradazud_types::types::subscriptions::SubscriptionStatus;

inline constexpr std::string_view MEMBER_MISSING = "memberMissing";
inline constexpr std::string_view PLAN_MISSING = "planMissing";
inline constexpr std::string_view REQUEST_ID_TOO_LONG = "requestIdTooLong";
inline constexpr std::string_view PLAN_NOT_FOUND = "planNotFound";
inline constexpr std::string_view PLAN_INACTIVE = "planInactive";
inline constexpr std::string_view DATE_OVERFLOW = "dateOverflow";
inline constexpr std::string_view IDEMPOTENCY_CONFLICT = "idempotencyConflict";
inline constexpr std::string_view SUBSCRIPTION_NOT_FOUND = "subscriptionNotFound";
inline constexpr std::string_view SUBSCRIPTION_NOT_CANCELLABLE = "subscriptionNotCancellable";
inline constexpr std::size_t MAX_REQUEST_ID_BYTES = 128;

// The same UTC time of day `months` calendar months later, on the target
// month's last day when the day does not exist there; "dateOverflow" when
// not even 30-day months fit in 64 bits.
[[nodiscard]] Result<std::int64_t> add_months(std::int64_t ts, std::uint32_t months);

// Sells a plan: the subscription, its periods, its payment (from the wallet,
// or recorded), one ledger row of what was paid with loyalty points, and a log
// row, all in one transaction; then the period already begun is handed over
// and the reminders scheduled. A repeated request id with the same content
// gives the first sale's id; with other content "idempotencyConflict".
[[nodiscard]] Result<std::string> purchase_subscription_discounted(Connection& c,
                                                                   SubscriptionPurchaseRequest const& request,
                                                                   std::optional<std::string> const& cashier_id,
                                                                   std::int64_t method_discount_bps, double vat_rate);

// The VAT rate the wallet paid a subscription at; none when it was not paid
// from the wallet.
[[nodiscard]] Result<std::optional<double>> wallet_sale_vat_rate(Connection& c, std::string_view subscription_id);

SubscriptionStatus status_from(std::string_view stored);
SubscriptionPaymentStatus payment_status_from(std::string_view stored);

// Hands over every period that has begun, of live subscriptions without an
// unpaid payment (of one member when given), one transaction per period; the
// number of periods handled (granted, or skipped when their plan is gone).
[[nodiscard]] Result<std::int64_t> grant_due_periods_inner(Connection& c, std::int64_t now,
                                                           std::optional<std::string_view> member_id);
[[nodiscard]] Result<std::int64_t> grant_due_periods(Connection& c, std::int64_t now);
// Trims the member's subscription minutes to the cap, from the lots that
// expire first.
[[nodiscard]] Result<void> enforce_rollover_cap(Connection& c, std::string_view member_id, std::int64_t cap_minutes);
// Moves ended subscriptions into grace (stretching what would lapse) and then
// into expiry, burns benefits past their expiry and skips periods that can no
// longer be granted, all or nothing; the number of subscriptions expired.
[[nodiscard]] Result<std::int64_t> expire_due_subscriptions(Connection& c, std::int64_t now);

}  // namespace veradazud_db::subscriptions::member

namespace veradazud_db::subscriptions::reminders {

// Replaces the pending reminders of a live subscription with those the
// configuration asks for that still lie ahead; the number written.
[[nodiscard]] veradazud_types::Result<std::uint32_t> schedule_reminders(Connection& c,
                                                                        std::string_view subscription_id);

}  // namespace veradazud_db::subscriptions::reminders

namespace veradazud_db::subscriptions::member {

// What cancelling now could refund: paid, refunded, the most a refund may be,
// and the share of what is not used yet (periods not handed over whole,
// handed-over ones by the larger of time passed and benefits used).
[[nodiscard]] Result<SubscriptionRefundPreview> get_subscription_refund_preview(Connection& c,
                                                                                std::string_view subscription_id);
// Cancels a live subscription with the chosen refund, in one transaction:
// what it still holds is burned, pending periods skipped and reminders
// cancelled, the refund paid into the wallet or booked as a refund row, and
// the points earned on it taken back in proportion; the amount refunded.
[[nodiscard]] Result<std::int64_t> cancel_subscription(Connection& c, SubscriptionCancelRequest const& request,
                                                       std::optional<std::string> const& cashier_id);
// Takes back the loyalty points of the sale in the proportion of the refund
// to what was paid, less what earlier refunds took back.
[[nodiscard]] Result<void> reverse_subscription_loyalty(Connection& c, std::string_view member_id,
                                                        std::string_view subscription_id, std::int64_t refund_minor,
                                                        std::int64_t paid_minor,
                                                        std::optional<std::string> const& cashier_id);

// Periods handed over per hold of the connection in a maintenance run.
inline constexpr std::int64_t MAINTENANCE_BATCH = 64;
// The pause between two batches, in which a waiting user takes the
// connection.
inline constexpr std::chrono::microseconds MAINTENANCE_PAUSE{100};
// Periods granted per commit: each period keeps its own savepoint, so a
// failing one takes back only itself. Most of a period's cost is the pages
// its rows dirty, and periods committed together share pages; a
// maintenance batch is one commit.
inline constexpr std::int64_t GRANT_GROUP = 512;

// At most `limit` of the due periods, the earliest first.
[[nodiscard]] Result<std::int64_t> grant_due_periods_batch(Connection& c, std::int64_t now, std::int64_t limit);

// One maintenance run at one instant: the due periods handed over (a batch
// per hold of the connection) and, when that succeeded, ended subscriptions
// moved on; the periods handled.
// `longest_hold`, when given, receives the longest time one batch (or the
// expiry run) kept the connection.
[[nodiscard]] Result<std::int64_t> run_subscription_maintenance(DbConn& db, std::int64_t now,
                                                                std::chrono::nanoseconds* longest_hold = nullptr);

}  // namespace veradazud_db::subscriptions::member
