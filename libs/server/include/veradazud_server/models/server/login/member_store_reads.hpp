#pragma once
// The member reads that billing takes from the member store: a member's
// pricing rule and debt permission.

#include "veradazud_server/models/client/usage_probes.hpp"
#include "veradazud_server/models/server/sessions/debt_sales.hpp"
#include "veradazud_server/models/server/sessions/hour_price.hpp"

namespace veradazud_server::models::server {

// The member's pricing rule as the member store keeps it (the default rule
// for an unknown member).
[[nodiscard]] veradazud_types::Result<std::optional<spr::MemberPricingRule>> stored_member_pricing_rule(
    veradazud_db::Connection& c, std::string_view member_id);

// Billing reads with the member store's pricing rule and the membership
// ledger's billing discount.
MemberBillingReads member_store_billing_reads();
// The membership ledger's booking of closed sessions' debt as sales.
BookClosedSessionDebtSales membership_ledger_debt_sales();
// Fills the member store's and membership ledger's operations into usage
// stores: the pricing rule, the billing discount, the debt permission (an
// unknown member may not run a debt), the session link, the per-tick usage
// sync and the session's debt so far.
void fill_member_store_reads(client::UsageStores& stores);

}  // namespace veradazud_server::models::server
