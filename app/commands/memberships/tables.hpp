#pragma once
// The command tables of this area, one per file: memberships: balance actions, views, loyalty, campaigns, subscriptions and their plans.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// A member's balances changed by a cashier: top-ups, sales of packages and
// time, grants, debt, withdrawals and refunds.
std::span<dispatch::CommandRow const> membership_action_commands();
// Subscription plans sold to members, and the maintenance run of periods.
std::span<dispatch::CommandRow const> subscription_sale_commands();
// What the subscription screens read: a member's current subscription, one
// subscription in full, a member's history, the live and the filtered lists.
std::span<dispatch::CommandRow const> subscription_view_commands();
// Campaigns and their packages: lists, one record, create, edit, pause,
// resume, delete and the bulk imports.
std::span<dispatch::CommandRow const> campaign_commands();
// Where members stand: the cafe-wide balance totals, one member's summary,
// refund preview, refundable purchases and welcome offers.
std::span<dispatch::CommandRow const> membership_view_commands();
// Subscription plans and options, and a member's subscription units left.
std::span<dispatch::CommandRow const> subscription_plan_commands();
// Loyalty tiers and configuration, and the top-up bonus rule.
std::span<dispatch::CommandRow const> loyalty_commands();

}  // namespace VeradAzud::commands
