#pragma once
// The member reads that billing takes from the member store: a member's
// pricing rule and debt permission.

#include "veradazud_server/models/client/usage_probes.hpp"
#include "veradazud_server/models/server/hour_price.hpp"

namespace veradazud_server::models::server {

// The member's pricing rule as the member store keeps it (the default rule
// for an unknown member). The billing discount is the membership ledger's and
// stays unset here.
[[nodiscard]] veradazud_types::Result<std::optional<spr::MemberPricingRule>> stored_member_pricing_rule(
    veradazud_db::Connection& c, std::string_view member_id);

// Billing reads with the member store's pricing rule.
MemberBillingReads member_store_billing_reads();
// Fills the member store's reads into usage stores: the pricing rule and the
// debt permission (an unknown member may not run a debt).
void fill_member_store_reads(client::UsageStores& stores);

}  // namespace veradazud_server::models::server
