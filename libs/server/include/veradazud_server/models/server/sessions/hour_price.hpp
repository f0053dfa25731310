#pragma once
// The hourly price a station's session is told at its start: from the
// station's pricing group, and for a member from the member's pricing rule,
// discount and the time-of-day member multiplier. The rules are the pricing
// engine's; these gather their inputs on one connection and combine them.
// Nothing fails: a read that fails counts as absent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::server {

namespace spr = veradazud_server::models::session_pricing;

// The member reads of the membership ledger and member store: the billing
// discount for the scope "session" (0 to 10000) and the member's pricing
// rule (none for a missing member). An absent reader counts as a failed read.
struct MemberBillingReads {
  std::function<veradazud_types::Result<std::int64_t>(veradazud_db::Connection&, std::string_view member_id)>
      billing_discount_bps;
  std::function<veradazud_types::Result<std::optional<spr::MemberPricingRule>>(veradazud_db::Connection&,
                                                                               std::string_view member_id)>
      member_pricing_rule;
};

struct MemberBilling {
  std::int64_t hour_price = 0;
  bool discount_wins = false;

  bool operator==(MemberBilling const&) const = default;
};

// `c` is none when the server has no application state: nothing is read.
std::int64_t resolve_client_hour_price_at(veradazud_db::Connection* c, spr::PricingSettingsView const& s,
                                          std::string_view mac);
// A member id of blanks counts as none: no discount and the default rule.
MemberBilling resolve_member_billing_at(veradazud_db::Connection* c, spr::PricingSettingsView const& s,
                                        std::string_view mac, std::optional<std::string> const& member_id,
                                        MemberBillingReads const& reads, std::int64_t now);

}  // namespace veradazud_server::models::server
