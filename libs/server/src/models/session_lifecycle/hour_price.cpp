// Hourly price and member billing of a station.

#include "veradazud_server/models/server/sessions/hour_price.hpp"

#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace {

// A null connection counts as a station without a group, so pricing still works when the database
// can't be asked.
std::optional<std::string> group_of(veradazud_db::Connection* c, std::string_view mac) {
  if (!c) return std::nullopt;
  return veradazud_db::clients::queries::get_pricing_group_id_by_mac(*c, mac);
}

spr::GroupId as_group_id(std::optional<std::string> const& g) {
  if (g) return spr::GroupId{*g};
  return std::nullopt;
}

}  // namespace

std::int64_t resolve_client_hour_price_at(veradazud_db::Connection* c, spr::PricingSettingsView const& s,
                                          std::string_view mac) {
  auto const group = group_of(c, mac);
  return spr::current_base_price(s, as_group_id(group));
}

// Discount and rule start at their defaults and are replaced only if there is a connection, the id
// is more than blanks, the matching reader is set and its read succeeds. A failed read thus bills
// like a member with no discount or rule.
MemberBilling resolve_member_billing_at(veradazud_db::Connection* c, spr::PricingSettingsView const& s,
                                        std::string_view mac, std::optional<std::string> const& member_id,
                                        MemberBillingReads const& reads, std::int64_t now) {
  std::int64_t discount = 0;
  spr::MemberPricingRule rule;
  if (c && member_id) {
    auto const id = veradazud_types::text::trim(*member_id);
    if (!id.empty()) {
      if (reads.billing_discount_bps) {
        if (auto d = reads.billing_discount_bps(*c, id)) discount = *d;
      }
      if (reads.member_pricing_rule) {
        // The outer check says the read succeeded, the inner one that a rule exists; both must
        // hold before the double dereference.
        if (auto r = reads.member_pricing_rule(*c, id); r && *r) rule = **r;
      }
    }
  }
  auto const group = group_of(c, mac);
  auto const gid = as_group_id(group);
  // The same flag feeds the price and goes back to the caller, so the two agree.
  bool const wins = spr::member_discount_wins(s, gid, discount, rule);
  return MemberBilling{spr::effective_member_hourly_price_at(s, now, gid, wins, rule), wins};
}

}  // namespace veradazud_server::models::server
