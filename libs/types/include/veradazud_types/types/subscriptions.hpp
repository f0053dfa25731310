/*
 * Describes subscriptions as plain value types and declares the arithmetic done on them. The enums
 * and the keyed records are each followed by constexpr overloads giving their name and their texts
 * or keys; these take a pointer that is never read and must stay in the type's namespace for
 * argument-dependent lookup to find them. For a cancellation, the use of the billing periods
 * yields the remaining refund, the preview carries that beside the full one, and
 * cancel_refund_minor picks an amount from the preview by mode. A key without DEFAULT_IF_MISSING
 * gets no reading default, whatever the member's initialiser says.
 */
#pragma once
// The cafe's subscription offer: plans and their benefits, the purchase
// request, the options, the members' subscriptions with their cancellation
// and lists, and the figures of the subscription business. Money in minor
// units, discounts in basis points, times in seconds since the epoch.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::subscriptions {

// The # operator yields the argument exactly as it is spelled, so the enum must be passed without
// a namespace, or the qualifier would become part of the record name. The macro is undefined after
// the last enum to keep it out of the files that include this header; an enum added further down
// has to write its record_name by hand.
#define VZ_SUB_ENUM_NAME(E) \
  constexpr std::string_view record_name(E const*) { return #E; }

enum class SubscriptionBenefitKind : std::uint8_t { Time, Product, Discount, Money };
VZ_SUB_ENUM_NAME(SubscriptionBenefitKind)
constexpr auto enum_names(SubscriptionBenefitKind const*) {
  using K = SubscriptionBenefitKind;
  // Each text is tied to its enumerator by name and not by position, so reordering the enum
  // changes no text. Changing a text leaves the ones already written without a match, and a new
  // enumerator must be added here by hand as nothing ties the length of this array to the enum.
  return std::array{std::pair{K::Time, std::string_view{"time"}}, std::pair{K::Product, std::string_view{"product"}},
                    std::pair{K::Discount, std::string_view{"discount"}},
                    std::pair{K::Money, std::string_view{"money"}}};
}

enum class SubscriptionDiscountScope : std::uint8_t { Cafeteria, Session, All };
VZ_SUB_ENUM_NAME(SubscriptionDiscountScope)
constexpr auto enum_names(SubscriptionDiscountScope const*) {
  using S = SubscriptionDiscountScope;
  return std::array{std::pair{S::Cafeteria, std::string_view{"cafeteria"}},
                    std::pair{S::Session, std::string_view{"session"}}, std::pair{S::All, std::string_view{"all"}}};
}

// Kept both on the plan and on the member's view, so a sold subscription shows its own mode
// without a look at the plan.
enum class SubscriptionGrantMode : std::uint8_t { Monthly, Upfront };
VZ_SUB_ENUM_NAME(SubscriptionGrantMode)
constexpr auto enum_names(SubscriptionGrantMode const*) {
  return std::array{std::pair{SubscriptionGrantMode::Monthly, std::string_view{"monthly"}},
                    std::pair{SubscriptionGrantMode::Upfront, std::string_view{"upfront"}}};
}

// Active is the first value and the initialiser in both the view and the list row, so a record
// whose status was never filled in looks like a running subscription.
enum class SubscriptionStatus : std::uint8_t { Active, Grace, Expired, Cancelled };
VZ_SUB_ENUM_NAME(SubscriptionStatus)
constexpr auto enum_names(SubscriptionStatus const*) {
  using S = SubscriptionStatus;
  return std::array{std::pair{S::Active, std::string_view{"active"}}, std::pair{S::Grace, std::string_view{"grace"}},
                    std::pair{S::Expired, std::string_view{"expired"}},
                    std::pair{S::Cancelled, std::string_view{"cancelled"}}};
}

// Serves both directions of money: purchases and payments name the method paid with, cancellations
// the method refunded with. A method added here becomes a possible value in all of them and in the
// report's rows per method.
enum class SubscriptionPaymentMethod : std::uint8_t { Cash, Card, Wallet, Stripe, Other };
VZ_SUB_ENUM_NAME(SubscriptionPaymentMethod)
constexpr auto enum_names(SubscriptionPaymentMethod const*) {
  using M = SubscriptionPaymentMethod;
  return std::array{std::pair{M::Cash, std::string_view{"cash"}}, std::pair{M::Card, std::string_view{"card"}},
                    std::pair{M::Wallet, std::string_view{"wallet"}}, std::pair{M::Stripe, std::string_view{"stripe"}},
                    std::pair{M::Other, std::string_view{"other"}}};
}

enum class SubscriptionPaymentStatus : std::uint8_t { Pending, Paid, Failed, Refunded };
VZ_SUB_ENUM_NAME(SubscriptionPaymentStatus)
constexpr auto enum_names(SubscriptionPaymentStatus const*) {
  using S = SubscriptionPaymentStatus;
  return std::array{std::pair{S::Pending, std::string_view{"pending"}}, std::pair{S::Paid, std::string_view{"paid"}},
                    std::pair{S::Failed, std::string_view{"failed"}},
                    std::pair{S::Refunded, std::string_view{"refunded"}}};
}

// Every mode needs its own rule in cancel_refund_minor, so a mode added here is incomplete until
// that function knows it. None comes first and is also what a cancel request without the key reads
// as.
enum class SubscriptionRefundMode : std::uint8_t { None, Full, Remaining, Custom };
VZ_SUB_ENUM_NAME(SubscriptionRefundMode)
constexpr auto enum_names(SubscriptionRefundMode const*) {
  using M = SubscriptionRefundMode;
  return std::array{std::pair{M::None, std::string_view{"none"}}, std::pair{M::Full, std::string_view{"full"}},
                    std::pair{M::Remaining, std::string_view{"remaining"}},
                    std::pair{M::Custom, std::string_view{"custom"}}};
}

#undef VZ_SUB_ENUM_NAME

// ---- plans, purchase, options ----------------------------------------------

struct SubscriptionPlanBenefit {
  std::string id;
  SubscriptionBenefitKind kind = SubscriptionBenefitKind::Time;
  // One number for all four kinds, so it means nothing until `kind` is known: 1500 is 15 percent
  // for a discount, which counts in basis points, but 1500 minor units for money.
  std::int64_t amount = 0;
  std::optional<std::int64_t> product_id;
  std::optional<SubscriptionDiscountScope> discount_scope;
  std::int32_t sort_order = 0;

  // Includes id and sort_order, so two benefits that grant the same thing are still unequal when
  // they differ in either.
  bool operator==(SubscriptionPlanBenefit const&) const = default;
};
constexpr std::string_view record_name(SubscriptionPlanBenefit const*) { return "SubscriptionPlanBenefit"; }
constexpr auto fields(SubscriptionPlanBenefit const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionPlanBenefit;
  return field_list(field("id", &R::id), field("kind", &R::kind), field("amount", &R::amount),
                    field("product_id", &R::product_id), field("discount_scope", &R::discount_scope),
                    field("sort_order", &R::sort_order));
}

struct SubscriptionPlan {
  std::string id;
  std::string name;
  std::string description;
  // The initial 0 is only a placeholder for a plan built in code. mrr_minor counts 0 or fewer
  // months as 1, so a term left unset would enter the monthly revenue at its full price.
  std::int32_t billing_months = 0;
  std::int64_t price_minor = 0;
  std::optional<std::string> currency;
  SubscriptionGrantMode grant_mode = SubscriptionGrantMode::Monthly;
  // Plain text, unlike the discount scope, which is an enum; the compiler cannot catch a misspelt
  // value here.
  std::string device_scope;
  bool rollover_enabled = false;
  std::int32_t rollover_months = 0;
  // Absent and 0 are different values: 0 is a cap of no minutes, while absent gives no cap figure
  // at all. Test for presence before using the number.
  std::optional<std::int64_t> rollover_cap_minutes;
  std::optional<std::string> color;
  std::int32_t sort_order = 0;
  // A plan built in code starts out inactive and has to be switched on explicitly.
  bool active = false;
  std::vector<SubscriptionPlanBenefit> benefits;
  // Says how the plan is doing and not what it offers, yet it takes part in ==. Two readings of an
  // unchanged offer therefore compare unequal once the count has moved.
  std::int64_t active_member_count = 0;

  bool operator==(SubscriptionPlan const&) const = default;
};
constexpr std::string_view record_name(SubscriptionPlan const*) { return "SubscriptionPlan"; }
constexpr auto fields(SubscriptionPlan const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionPlan;
  // Only active_member_count may be missing, and then reads as 0, so a plan can be sent in without
  // that count. The other keys have no default, and a member left out of this list would still be
  // compared but would have no key.
  return std::tuple{field("id", &R::id), field("name", &R::name), field("description", &R::description),
                    field("billing_months", &R::billing_months), field("price_minor", &R::price_minor),
                    field("currency", &R::currency), field("grant_mode", &R::grant_mode),
                    field("device_scope", &R::device_scope), field("rollover_enabled", &R::rollover_enabled),
                    field("rollover_months", &R::rollover_months),
                    field("rollover_cap_minutes", &R::rollover_cap_minutes), field("color", &R::color),
                    field("sort_order", &R::sort_order), field("active", &R::active), field("benefits", &R::benefits),
                    field("active_member_count", &R::active_member_count, DEFAULT_IF_MISSING)};
}

// The plan snapshot kept with each sold subscription: compact JSON, keys in
// ascending byte order, the format version `v` 1, the plan's device scope and
// rollover, and per benefit only kind, amount, product and discount scope.
std::string plan_snapshot_json(SubscriptionPlan const& plan);

// The argument "request" of "purchase_subscription". Read only.
struct SubscriptionPurchaseRequest {
  std::string member_id;
  std::string plan_id;
  // A given 0 is a real time, the epoch, and not the same as absent, so test for presence and not
  // for a nonzero value.
  std::optional<std::int64_t> starts_at;
  // The initialiser helps only objects built in code: the key has no default in the field list
  // below, so a request that omits the method is not quietly taken as cash.
  SubscriptionPaymentMethod method = SubscriptionPaymentMethod::Cash;
  std::optional<std::string> payment_method_id;
  // A negative override is ignored (see effective_price_override).
  std::optional<std::int64_t> price_minor_override;
  std::optional<std::string> note;
  std::optional<std::string> request_id;
  // In basis points, so 250 is 2.5 percent. As with the price, an explicit 0 differs from no
  // override.
  std::optional<std::int64_t> method_discount_bps_override;

  // The override that applies: absent when none is given or it is negative.
  [[nodiscard]] std::optional<std::int64_t> effective_price_override() const {
    // The first test asks whether a value is present, not whether it is nonzero, and it must come
    // first because reading an empty optional is undefined. An override of 0 thus applies and
    // makes the sale free, 500 applies as 500, and -1 gives none. Use this method for pricing,
    // since the raw member still holds the negative number.
    if (price_minor_override && *price_minor_override >= 0) return price_minor_override;
    return std::nullopt;
  }

  bool operator==(SubscriptionPurchaseRequest const&) const = default;
};
constexpr std::string_view record_name(SubscriptionPurchaseRequest const*) { return "SubscriptionPurchaseRequest"; }
constexpr auto fields(SubscriptionPurchaseRequest const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionPurchaseRequest;
  // Five keys may be left out and then stay absent. starts_at is optional in type as well but
  // carries no DEFAULT_IF_MISSING, so keep that difference in mind when changing the list.
  return field_list(field("member_id", &R::member_id), field("plan_id", &R::plan_id),
                    field("starts_at", &R::starts_at), field("method", &R::method),
                    field("payment_method_id", &R::payment_method_id, DEFAULT_IF_MISSING),
                    field("price_minor_override", &R::price_minor_override, DEFAULT_IF_MISSING),
                    field("note", &R::note, DEFAULT_IF_MISSING), field("request_id", &R::request_id, DEFAULT_IF_MISSING),
                    field("method_discount_bps_override", &R::method_discount_bps_override, DEFAULT_IF_MISSING));
}

// The subscription options. The member initialisers are the options the
// store answers while none are saved; the reader has no defaults.
struct SubscriptionConfig {
  bool auto_renew = false;
  std::int32_t grace_days = 0;
  // The braces build a list of two entries, 7 and 1. Written with parentheses, the same numbers
  // would mean seven entries of value 1.
  std::vector<std::int32_t> reminder_days_before{7, 1};
  bool remind_on_end = false;
  bool remind_overdue = false;
  bool channel_email = true;
  bool channel_sms = false;
  bool channel_client = true;
  bool online_payment_enabled = false;

  // The order of reminder_days_before counts: {7, 1} and {1, 7} are unequal although they name the
  // same days.
  bool operator==(SubscriptionConfig const&) const = default;
};
constexpr std::string_view record_name(SubscriptionConfig const*) { return "SubscriptionConfig"; }
constexpr auto fields(SubscriptionConfig const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionConfig;
  // Options saved before a key was added do not contain it, so a new key needs DEFAULT_IF_MISSING
  // if those are to remain readable.
  return field_list(field("auto_renew", &R::auto_renew), field("grace_days", &R::grace_days),
                    field("reminder_days_before", &R::reminder_days_before), field("remind_on_end", &R::remind_on_end),
                    field("remind_overdue", &R::remind_overdue), field("channel_email", &R::channel_email),
                    field("channel_sms", &R::channel_sms), field("channel_client", &R::channel_client),
                    field("online_payment_enabled", &R::online_payment_enabled));
}

// ---- member subscriptions ----------------------------------------------------

struct MemberSubscriptionBenefit {
  std::string id;
  SubscriptionBenefitKind kind = SubscriptionBenefitKind::Time;
  std::optional<std::int64_t> product_id;
  std::optional<std::string> product_name;
  std::optional<SubscriptionDiscountScope> discount_scope;
  std::int64_t total_qty = 0;
  // Counted in the same unit as total_qty, so the difference is what was used: 600 in total with
  // 150 remaining means 450 used, or three quarters. The refund calculation takes such pairs of
  // total and remaining per kind.
  std::int64_t remaining_qty = 0;
  // Belongs to this benefit alone and is separate from the ends_at of the subscription that holds
  // it, so the two may differ.
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> time_lot_id;
  // Plain text and not SubscriptionStatus, so it is compared byte for byte and any text fits; do
  // not assume that the texts of that enum apply.
  std::string status;

  bool operator==(MemberSubscriptionBenefit const&) const = default;
};
constexpr std::string_view record_name(MemberSubscriptionBenefit const*) { return "MemberSubscriptionBenefit"; }
constexpr auto fields(MemberSubscriptionBenefit const*) {
  using namespace veradazud_types::record;
  using R = MemberSubscriptionBenefit;
  return field_list(field("id", &R::id), field("kind", &R::kind), field("product_id", &R::product_id),
                    field("product_name", &R::product_name), field("discount_scope", &R::discount_scope),
                    field("total_qty", &R::total_qty), field("remaining_qty", &R::remaining_qty),
                    field("expires_at", &R::expires_at), field("time_lot_id", &R::time_lot_id),
                    field("status", &R::status));
}

struct MemberSubscriptionPeriod {
  std::string id;
  std::int32_t period_index = 0;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
  // Absent while there is no grant time to give. An optional is used because 0 would itself be a
  // valid time.
  std::optional<std::int64_t> granted_at;
  std::string status;

  bool operator==(MemberSubscriptionPeriod const&) const = default;
};
constexpr std::string_view record_name(MemberSubscriptionPeriod const*) { return "MemberSubscriptionPeriod"; }
constexpr auto fields(MemberSubscriptionPeriod const*) {
  using namespace veradazud_types::record;
  using R = MemberSubscriptionPeriod;
  return field_list(field("id", &R::id), field("period_index", &R::period_index), field("starts_at", &R::starts_at),
                    field("ends_at", &R::ends_at), field("granted_at", &R::granted_at), field("status", &R::status));
}

struct SubscriptionPayment {
  std::string id;
  std::int64_t created_at = 0;
  std::int64_t amount_minor = 0;
  std::optional<std::string> currency;
  // Both this and the status below have initialisers that look like real data: a payment left
  // unfilled reads as a pending cash payment of 0.
  SubscriptionPaymentMethod method = SubscriptionPaymentMethod::Cash;
  SubscriptionPaymentStatus status = SubscriptionPaymentStatus::Pending;
  std::optional<std::int64_t> paid_at;
  std::optional<std::string> external_id;
  std::optional<std::string> note;

  bool operator==(SubscriptionPayment const&) const = default;
};
constexpr std::string_view record_name(SubscriptionPayment const*) { return "SubscriptionPayment"; }
constexpr auto fields(SubscriptionPayment const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionPayment;
  return field_list(field("id", &R::id), field("created_at", &R::created_at), field("amount_minor", &R::amount_minor),
                    field("currency", &R::currency), field("method", &R::method), field("status", &R::status),
                    field("paid_at", &R::paid_at), field("external_id", &R::external_id), field("note", &R::note));
}

struct MemberSubscriptionView {
  std::string id;
  std::string member_id;
  // May be absent while plan_name, price_minor and billing_months are still there. The view has
  // its own values for these, so show them from here and do not depend on finding the plan.
  std::optional<std::string> plan_id;
  std::string plan_name;
  std::int64_t price_minor = 0;
  std::int32_t billing_months = 0;
  SubscriptionGrantMode grant_mode = SubscriptionGrantMode::Monthly;
  SubscriptionStatus status = SubscriptionStatus::Active;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
  std::optional<std::int64_t> grace_until;
  // days_remaining() gives at least 1 while the end lies ahead, so a value of 0 or less means the
  // end has been reached. With 90000 seconds left the result is 2, at 3600 seconds past the end it
  // is 0, and at 90000 seconds past it is -1. Since it depends on the clock and takes part in ==,
  // views taken on different days can differ with nothing else changed.
  std::int64_t days_remaining = 0;
  std::vector<MemberSubscriptionBenefit> benefits;
  // Uses the same record as `benefits` but is a list of its own; code that looks for everything a
  // member can still use has to walk both.
  std::vector<MemberSubscriptionBenefit> rollover;
  std::vector<MemberSubscriptionPeriod> periods;
  std::vector<SubscriptionPayment> payments;
  std::optional<std::string> note;

  bool operator==(MemberSubscriptionView const&) const = default;
};
constexpr std::string_view record_name(MemberSubscriptionView const*) { return "MemberSubscriptionView"; }
constexpr auto fields(MemberSubscriptionView const*) {
  using namespace veradazud_types::record;
  using R = MemberSubscriptionView;
  // No key here has a default, the optional ones included. The four nested lists are described by
  // the field lists of their own element types, so a key added to a benefit, period or payment
  // appears here without a change.
  return std::tuple{field("id", &R::id), field("member_id", &R::member_id), field("plan_id", &R::plan_id),
                    field("plan_name", &R::plan_name), field("price_minor", &R::price_minor),
                    field("billing_months", &R::billing_months), field("grant_mode", &R::grant_mode),
                    field("status", &R::status), field("starts_at", &R::starts_at), field("ends_at", &R::ends_at),
                    field("grace_until", &R::grace_until), field("days_remaining", &R::days_remaining),
                    field("benefits", &R::benefits), field("rollover", &R::rollover), field("periods", &R::periods),
                    field("payments", &R::payments), field("note", &R::note)};
}

// The argument of "cancel_subscription". Read only.
struct SubscriptionCancelRequest {
  std::string subscription_id;
  std::optional<std::string> reason;
  // This initialiser does count when reading, since the key carries DEFAULT_IF_MISSING: a request
  // that says nothing about a refund asks for none.
  SubscriptionRefundMode refund_mode = SubscriptionRefundMode::None;
  // A custom amount is a wish and not a final figure. Against a full refund of 5000,
  // cancel_refund_minor turns 8000 into 5000, -100 into 0 and an absent amount into 0.
  std::optional<std::int64_t> refund_amount_minor;
  std::optional<SubscriptionPaymentMethod> refund_method;
  std::optional<std::string> refund_method_id;
  std::optional<std::string> note;

  bool operator==(SubscriptionCancelRequest const&) const = default;
};
constexpr std::string_view record_name(SubscriptionCancelRequest const*) { return "SubscriptionCancelRequest"; }
constexpr auto fields(SubscriptionCancelRequest const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionCancelRequest;
  // Only subscription_id has no default, so the shortest request names just the subscription and
  // cancels it without a refund.
  return field_list(field("subscription_id", &R::subscription_id), field("reason", &R::reason, DEFAULT_IF_MISSING),
                    field("refund_mode", &R::refund_mode, DEFAULT_IF_MISSING),
                    field("refund_amount_minor", &R::refund_amount_minor, DEFAULT_IF_MISSING),
                    field("refund_method", &R::refund_method, DEFAULT_IF_MISSING),
                    field("refund_method_id", &R::refund_method_id, DEFAULT_IF_MISSING),
                    field("note", &R::note, DEFAULT_IF_MISSING));
}

// What a cancellation could refund. Written only.
struct SubscriptionRefundPreview {
  std::string subscription_id;
  std::int64_t paid_minor = 0;
  std::int64_t refunded_minor = 0;
  // The ceiling for the other refunds: both the remaining refund and a custom amount are kept
  // within 0 and this figure, so it has to be settled before either of them is worked out.
  std::int64_t refund_full_minor = 0;
  // Take 9000 paid over three periods, a share of 3000 each. The first was granted, half its time
  // has passed and 150 of 600 units remain, so the used part is the larger of 0.5 and 0.75 and 750
  // comes back. The two periods not yet granted return 3000 each, 6750 in total, if the full
  // refund allows that much.
  std::int64_t refund_remaining_minor = 0;
  // A started day counts as whole, so one second into a term of 30 days this is already 1; it
  // stops at 30 however late the cancellation comes.
  std::int64_t used_days = 0;
  std::int64_t total_days = 0;
  bool is_used = false;

  bool operator==(SubscriptionRefundPreview const&) const = default;
};
constexpr std::string_view record_name(SubscriptionRefundPreview const*) { return "SubscriptionRefundPreview"; }
constexpr auto fields(SubscriptionRefundPreview const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionRefundPreview;
  return field_list(field("subscription_id", &R::subscription_id), field("paid_minor", &R::paid_minor),
                    field("refunded_minor", &R::refunded_minor), field("refund_full_minor", &R::refund_full_minor),
                    field("refund_remaining_minor", &R::refund_remaining_minor), field("used_days", &R::used_days),
                    field("total_days", &R::total_days), field("is_used", &R::is_used));
}

// The argument of "list_subscriptions"; every key may be left out. Read only.
struct SubscriptionListFilter {
  // Left out, it reads as an empty list, which is the same value as a list sent empty; the two
  // cannot be told apart afterwards.
  std::vector<SubscriptionStatus> statuses;
  std::optional<std::string> plan_id;
  std::optional<std::string> search;
  bool payment_due_only = false;
  std::optional<std::int64_t> ending_within_days;
  // Both bounds are optional on their own, so a filter may give just one side of the range. Here
  // too 0 is a time and not a sign for "no bound".
  std::optional<std::int64_t> sold_from;
  std::optional<std::int64_t> sold_to;
  std::optional<std::int64_t> limit;

  bool operator==(SubscriptionListFilter const&) const = default;
};
constexpr std::string_view record_name(SubscriptionListFilter const*) { return "SubscriptionListFilter"; }
constexpr auto fields(SubscriptionListFilter const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionListFilter;
  // Every key carries DEFAULT_IF_MISSING, so an empty object reads as a default-built filter. A
  // criterion added later should carry it too, or callers that do not know the key would have to
  // send it.
  return field_list(field("statuses", &R::statuses, DEFAULT_IF_MISSING),
                    field("plan_id", &R::plan_id, DEFAULT_IF_MISSING), field("search", &R::search, DEFAULT_IF_MISSING),
                    field("payment_due_only", &R::payment_due_only, DEFAULT_IF_MISSING),
                    field("ending_within_days", &R::ending_within_days, DEFAULT_IF_MISSING),
                    field("sold_from", &R::sold_from, DEFAULT_IF_MISSING),
                    field("sold_to", &R::sold_to, DEFAULT_IF_MISSING), field("limit", &R::limit, DEFAULT_IF_MISSING));
}

struct SubscriptionListRow {
  std::string subscription_id;
  std::string member_id;
  std::string member_name;
  std::string plan_name;
  SubscriptionStatus status = SubscriptionStatus::Active;
  std::int64_t ends_at = 0;
  // Follows the same rounding as in the member's view, so 0 or a negative number marks a
  // subscription whose end has been reached.
  std::int64_t days_remaining = 0;
  std::int64_t remaining_minutes = 0;
  bool payment_due = false;

  bool operator==(SubscriptionListRow const&) const = default;
};
constexpr std::string_view record_name(SubscriptionListRow const*) { return "SubscriptionListRow"; }
constexpr auto fields(SubscriptionListRow const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionListRow;
  return field_list(field("subscription_id", &R::subscription_id), field("member_id", &R::member_id),
                    field("member_name", &R::member_name), field("plan_name", &R::plan_name),
                    field("status", &R::status), field("ends_at", &R::ends_at),
                    field("days_remaining", &R::days_remaining), field("remaining_minutes", &R::remaining_minutes),
                    field("payment_due", &R::payment_due));
}

// Days from `now` until `ends_at`: rounded up while the end lies ahead,
// truncated toward zero once it has passed (0 during the first day after the
// end, -1 once a whole day has passed).
std::int64_t days_remaining(std::int64_t ends_at, std::int64_t now);

// Days of the term that have passed and its length, a started day counting
// as whole; the used days never exceed the term.
std::int64_t used_days(std::int64_t starts_at, std::int64_t ends_at, std::int64_t now);
// A term of 90000 seconds, one day and one hour, counts as 2 days. used_days takes this length as
// its upper limit, so the rounding of both must stay alike or a finished term could show fewer
// days used than it has.
std::int64_t total_days(std::int64_t starts_at, std::int64_t ends_at);

// The amount a cancellation refunds in `mode`, from the preview's figures:
// nothing, the full or the remaining refund, or the custom amount (absent as
// 0) kept within 0 .. refund_full_minor.
std::int64_t cancel_refund_minor(SubscriptionRefundMode mode, SubscriptionRefundPreview const& preview,
                                 std::optional<std::int64_t> custom_amount_minor);

// One billing period as the refund of a cancellation sees it: whether it
// was granted, its span, and per benefit kind with a positive total what was
// granted and what remains.
struct RefundPeriodUse {
  // Decides which refund rule applies. While false, the whole share of the period is returned, and
  // neither its time span nor its benefits reduce the amount.
  bool granted = false;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
  // In each pair the total comes first and what remains second. Both have the same type, so a
  // swapped pair compiles but gives a wrong used part. Only kinds with a positive total belong
  // here, as the used part is a quotient over that total. An empty list leaves the elapsed time as
  // the only measure.
  std::vector<std::pair<std::int64_t, std::int64_t>> total_and_remaining;
};

// The refund for what is left unused: every period an equal share of
// `paid_minor` (integer division), a period not granted its whole share, a
// granted one its share x (1 - u) rounded to the nearest minor unit, u being
// the larger of the part of its time passed and the used part of each kind
// (limited to 0..1); the sum kept within 0 .. refund_full_minor; 0 without
// periods.
std::int64_t refund_remaining_minor(std::int64_t paid_minor, std::int64_t refund_full_minor,
                                    std::vector<RefundPeriodUse> const& periods, std::int64_t now);

// ---- figures -----------------------------------------------------------------

struct SubscriptionPlanStat {
  // May be absent, in which case the name is all that identifies the row; code that groups or
  // looks up rows by id has to allow for this. The same row type serves both the overview and the
  // report, so a change here reaches both.
  std::optional<std::string> plan_id;
  std::string plan_name;
  std::int64_t active_count = 0;
  std::int64_t sold_count = 0;
  std::int64_t cancelled_count = 0;
  std::int64_t revenue_minor = 0;

  bool operator==(SubscriptionPlanStat const&) const = default;
};
constexpr std::string_view record_name(SubscriptionPlanStat const*) { return "SubscriptionPlanStat"; }
constexpr auto fields(SubscriptionPlanStat const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionPlanStat;
  return field_list(field("plan_id", &R::plan_id), field("plan_name", &R::plan_name),
                    field("active_count", &R::active_count), field("sold_count", &R::sold_count),
                    field("cancelled_count", &R::cancelled_count), field("revenue_minor", &R::revenue_minor));
}

// One point of a daily series. The struct does not promise that days without sales are present, so
// place points by `day` and not by their position in the list.
struct SubscriptionDailyPoint {
  std::int64_t day = 0;
  std::int64_t sold_count = 0;
  std::int64_t revenue_minor = 0;

  bool operator==(SubscriptionDailyPoint const&) const = default;
};
constexpr std::string_view record_name(SubscriptionDailyPoint const*) { return "SubscriptionDailyPoint"; }
constexpr auto fields(SubscriptionDailyPoint const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionDailyPoint;
  return field_list(field("day", &R::day), field("sold_count", &R::sold_count),
                    field("revenue_minor", &R::revenue_minor));
}

struct SubscriptionMethodRow {
  // Cash is merely the initial value. Set the method together with the two figures, or the amounts
  // of another method would appear as cash.
  SubscriptionPaymentMethod method = SubscriptionPaymentMethod::Cash;
  std::int64_t count = 0;
  std::int64_t amount_minor = 0;

  bool operator==(SubscriptionMethodRow const&) const = default;
};
constexpr std::string_view record_name(SubscriptionMethodRow const*) { return "SubscriptionMethodRow"; }
constexpr auto fields(SubscriptionMethodRow const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionMethodRow;
  return field_list(field("method", &R::method), field("count", &R::count), field("amount_minor", &R::amount_minor));
}

struct SubscriptionGoodsRow {
  std::int64_t product_id = 0;
  std::string product_name;
  // A number of units, while the figure after it is money in minor units; the two must not be
  // added or shown in the same format.
  std::int64_t units = 0;
  std::int64_t forgone_minor = 0;

  bool operator==(SubscriptionGoodsRow const&) const = default;
};
constexpr std::string_view record_name(SubscriptionGoodsRow const*) { return "SubscriptionGoodsRow"; }
constexpr auto fields(SubscriptionGoodsRow const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionGoodsRow;
  return field_list(field("product_id", &R::product_id), field("product_name", &R::product_name),
                    field("units", &R::units), field("forgone_minor", &R::forgone_minor));
}

struct SubscriptionStats {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t active_count = 0;
  std::int64_t grace_count = 0;
  std::int64_t ending_soon_count = 0;
  std::int64_t payment_due_count = 0;
  std::int64_t new_count = 0;
  std::int64_t renewed_count = 0;
  std::int64_t cancelled_count = 0;
  std::int64_t lapsed_count = 0;
  // Prices are spread over their terms and rounded once at the end. 12000 for 12 months adds 1000
  // a month. Two sales of 1000 for 3 months add 333.33 each and come to 667, where rounding each
  // sale first would give 666.
  std::int64_t mrr_minor = 0;
  std::int64_t collected_minor = 0;
  std::int64_t pending_minor = 0;
  std::int64_t refunded_minor = 0;
  // With 5000 collected, 2000 refunded and 3 sales, avg_sale_minor() gives 1000. If the refunds
  // exceed what was collected the result is 0 and not negative.
  std::int64_t avg_sale_minor = 0;
  // Starts at -1, the value renewal_rate_bps() gives when nothing ended, so "no rate" stays
  // distinct from a true rate of 0. Three renewals out of four ended give 7500, or 75 percent.
  // Check for -1 before formatting it as a percentage.
  std::int64_t renewal_rate_bps = -1;
  std::int64_t minutes_granted = 0;
  std::int64_t minutes_used = 0;
  std::int64_t forgone_goods_minor = 0;
  std::vector<SubscriptionPlanStat> plans;
  std::vector<SubscriptionDailyPoint> daily;

  bool operator==(SubscriptionStats const&) const = default;
};
constexpr std::string_view record_name(SubscriptionStats const*) { return "SubscriptionStats"; }
constexpr auto fields(SubscriptionStats const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionStats;
  // The names of the counters and of the calculating functions partly coincide (mrr_minor,
  // avg_sale_minor, renewal_rate_bps). Qualifying them with &R:: makes sure the member is meant
  // here and not the free function of the same name.
  return std::tuple{field("from", &R::from), field("to", &R::to), field("active_count", &R::active_count),
                    field("grace_count", &R::grace_count), field("ending_soon_count", &R::ending_soon_count),
                    field("payment_due_count", &R::payment_due_count), field("new_count", &R::new_count),
                    field("renewed_count", &R::renewed_count), field("cancelled_count", &R::cancelled_count),
                    field("lapsed_count", &R::lapsed_count), field("mrr_minor", &R::mrr_minor),
                    field("collected_minor", &R::collected_minor), field("pending_minor", &R::pending_minor),
                    field("refunded_minor", &R::refunded_minor), field("avg_sale_minor", &R::avg_sale_minor),
                    field("renewal_rate_bps", &R::renewal_rate_bps), field("minutes_granted", &R::minutes_granted),
                    field("minutes_used", &R::minutes_used), field("forgone_goods_minor", &R::forgone_goods_minor),
                    field("plans", &R::plans), field("daily", &R::daily)};
}

struct SubscriptionReport {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t sold_count = 0;
  std::int64_t collected_minor = 0;
  std::int64_t pending_minor = 0;
  std::int64_t refunded_minor = 0;
  // A stored figure: nothing in this struct derives it from the collected and refunded amounts, so
  // whoever changes one of those has to set this again.
  std::int64_t net_minor = 0;
  std::int64_t forgone_goods_minor = 0;
  std::int64_t minutes_granted = 0;
  std::vector<SubscriptionPlanStat> plans;
  std::vector<SubscriptionMethodRow> methods;
  std::vector<SubscriptionGoodsRow> goods;

  bool operator==(SubscriptionReport const&) const = default;
};
constexpr std::string_view record_name(SubscriptionReport const*) { return "SubscriptionReport"; }
constexpr auto fields(SubscriptionReport const*) {
  using namespace veradazud_types::record;
  using R = SubscriptionReport;
  // No key has a default, so lists without rows still need their keys when a report is read back.
  // The rows of the three lists are described by the field lists of their own types.
  return std::tuple{field("from", &R::from), field("to", &R::to), field("sold_count", &R::sold_count),
                    field("collected_minor", &R::collected_minor), field("pending_minor", &R::pending_minor),
                    field("refunded_minor", &R::refunded_minor), field("net_minor", &R::net_minor),
                    field("forgone_goods_minor", &R::forgone_goods_minor),
                    field("minutes_granted", &R::minutes_granted), field("plans", &R::plans),
                    field("methods", &R::methods), field("goods", &R::goods)};
}

// The overview's average sale: (collected - refunded, not below 0) divided by
// the sales, 0 without sales.
std::int64_t avg_sale_minor(std::int64_t collected_minor, std::int64_t refunded_minor, std::int64_t sold);
// Renewed x 10000 / ended, -1 when nothing ended in the window.
std::int64_t renewal_rate_bps(std::int64_t renewed, std::int64_t ended);
// Monthly recurring revenue over (price at sale, billing months at sale)
// pairs: the sum of price / months (months <= 0 counting as 1) in floating
// point, rounded once to the nearest minor unit.
std::int64_t mrr_minor(std::vector<std::pair<std::int64_t, std::int32_t>> const& sales);

}  // namespace veradazud_types::types::subscriptions
