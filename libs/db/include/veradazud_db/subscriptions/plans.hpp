#pragma once
// The catalogue of subscription plans, the benefit lines each plan hands over
// per grant period, and the one cafe-wide subscription configuration row.
// Plans are deleted softly and never read again once deleted; a plan's
// benefit lines are replaced whole by every save.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/subscriptions.hpp"

namespace veradazud_db::subscriptions::plans {

using veradazud_types::Result;
using veradazud_types::types::subscriptions::SubscriptionConfig;
using veradazud_types::types::subscriptions::SubscriptionDiscountScope;
using veradazud_types::types::subscriptions::SubscriptionPlan;
using veradazud_types::types::subscriptions::SubscriptionPlanBenefit;

inline constexpr std::string_view PLAN_NAME_EMPTY = "planNameEmpty";
inline constexpr std::string_view PLAN_BILLING_MONTHS_INVALID = "planBillingMonthsInvalid";
inline constexpr std::string_view PLAN_PRICE_INVALID = "planPriceInvalid";
inline constexpr std::string_view PLAN_DEVICE_SCOPE_INVALID = "planDeviceScopeInvalid";
inline constexpr std::string_view PLAN_BENEFIT_AMOUNT_INVALID = "planBenefitAmountInvalid";
inline constexpr std::string_view PLAN_BENEFIT_PRODUCT_MISSING = "planBenefitProductMissing";

// Plans that are not deleted (and, unless asked, active), by sort order then
// name, each with its benefit lines and its count of live subscriptions.
[[nodiscard]] Result<std::vector<SubscriptionPlan>> list_subscription_plans(Connection& c, bool include_inactive);
// The plan, inactive ones included; none when missing or deleted.
[[nodiscard]] Result<std::optional<SubscriptionPlan>> get_subscription_plan(Connection& c, std::string_view id);
// Checks, normalises and saves a plan with its benefit lines in one
// transaction; the plan's id (a new UUID when none was given).
[[nodiscard]] Result<std::string> upsert_subscription_plan(Connection& c, SubscriptionPlan const& plan,
                                                           std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<void> delete_subscription_plan(Connection& c, std::string_view id);
// Sort order by position in the list, in one transaction; unknown ids are
// skipped.
[[nodiscard]] Result<void> reorder_subscription_plans(Connection& c, std::vector<std::string> const& ids);
[[nodiscard]] Result<SubscriptionConfig> get_subscription_config(Connection& c);
[[nodiscard]] Result<void> set_subscription_config(Connection& c, SubscriptionConfig const& config);
[[nodiscard]] Result<std::vector<SubscriptionPlanBenefit>> list_plan_benefits(Connection& c, std::string_view plan_id);
// Subscriptions of the plan in status "active" or "grace".
[[nodiscard]] Result<std::int64_t> count_active_members(Connection& c, std::string_view plan_id);

// Positive whole numbers of a comma-separated text, largest first, without
// repeats; pieces that are not numbers are dropped.
std::vector<std::int32_t> parse_reminder_days(std::string_view text);
// "cafeteria", "session" or "all"; none for anything else.
std::optional<SubscriptionDiscountScope> discount_scope_from(std::optional<std::string_view> text);

}  // namespace veradazud_db::subscriptions::plans
