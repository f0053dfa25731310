#include "veradazud_server/models/server/member_store_reads.hpp"

#include "veradazud_db/members/queries.hpp"

namespace veradazud_server::models::server {

namespace {

namespace mq = veradazud_db::members::queries;
namespace gen = veradazud_types::types::general;

spr::MemberPricingMode billing_mode(gen::MemberPricingMode m) {
  switch (m) {
    case gen::MemberPricingMode::Standard: return spr::MemberPricingMode::Standard;
    case gen::MemberPricingMode::Member: return spr::MemberPricingMode::Member;
    case gen::MemberPricingMode::Free: return spr::MemberPricingMode::Free;
    case gen::MemberPricingMode::Custom: return spr::MemberPricingMode::Custom;
  }
  return spr::MemberPricingMode::Member;
}

}  // namespace

veradazud_types::Result<std::optional<spr::MemberPricingRule>> stored_member_pricing_rule(veradazud_db::Connection& c,
                                                                                          std::string_view member_id) {
  auto stored = mq::member_pricing_rule(c, member_id);
  if (!stored) return {veradazud_types::in_error, stored.error()};
  return std::optional<spr::MemberPricingRule>(
      spr::MemberPricingRule{billing_mode(stored->mode), stored->custom_price_minor});
}

MemberBillingReads member_store_billing_reads() {
  MemberBillingReads reads;
  reads.member_pricing_rule = stored_member_pricing_rule;
  return reads;
}

void fill_member_store_reads(client::UsageStores& stores) {
  stores.member_billing.member_pricing_rule = stored_member_pricing_rule;
  stores.member_allows_debt = [](veradazud_db::Connection& c, std::string_view member_id) {
    return mq::member_allows_debt(c, member_id);
  };
}

}  // namespace veradazud_server::models::server
