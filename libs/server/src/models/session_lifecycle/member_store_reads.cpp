/*
 * Connects the session code to the member database by filling tables of callbacks with functions
 * that call the member queries and the membership ledger. The adapters turn stored types into
 * pricing types and usage requests into ledger arguments, and hand read errors back as failed
 * results. They keep no state of their own: each call works on the connection it is given. A
 * UsageStores object has to go through the fill function before its member callbacks can reach the
 * ledger.
 */
#include "veradazud_server/models/server/login/member_store_reads.hpp"

#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"

namespace veradazud_server::models::server {

namespace {

namespace mq = veradazud_db::members::queries;
namespace ms = veradazud_db::members::membership_service;
namespace gen = veradazud_types::types::general;

spr::MemberPricingMode billing_mode(gen::MemberPricingMode m) {
  switch (m) {
    case gen::MemberPricingMode::Standard: return spr::MemberPricingMode::Standard;
    case gen::MemberPricingMode::Member: return spr::MemberPricingMode::Member;
    case gen::MemberPricingMode::Free: return spr::MemberPricingMode::Free;
    case gen::MemberPricingMode::Custom: return spr::MemberPricingMode::Custom;
  }
  // Reached only by a value outside the listed enumerators, for instance one cast from a bad
  // number; it is then priced as Member.
  return spr::MemberPricingMode::Member;
}

}  // namespace

// On success the optional is always filled; only a failed query gives an error.
veradazud_types::Result<std::optional<spr::MemberPricingRule>> stored_member_pricing_rule(veradazud_db::Connection& c,
                                                                                          std::string_view member_id) {
  auto stored = mq::member_pricing_rule(c, member_id);
  if (!stored) return {veradazud_types::in_error, stored.error()};
  return std::optional<spr::MemberPricingRule>(
      spr::MemberPricingRule{billing_mode(stored->mode), stored->custom_price_minor});
}

namespace {

veradazud_types::Result<std::int64_t> session_billing_discount_bps(veradazud_db::Connection& c,
                                                                  std::string_view member_id) {
  return ms::billing_discount_bps(c, member_id, "session");
}

veradazud_types::Result<std::optional<client::SessionUsageSyncResult>> ledger_usage_sync(
    veradazud_db::Connection& c, client::SessionUsageSyncRequest const& req) {
  ms::MemberUsageSyncArgs a;
  a.session_id = req.session_id;
  a.elapsed_seconds = req.used_seconds;
  a.hourly_rate_minor = req.hourly_price_minor;
  a.vat_rate = req.vat_percent;
  a.device_scope = ms::MembershipDeviceScope::Client;
  a.apply_member_discount = req.discount_wins;
  a.debt_allowed = req.debt_allowed;
  a.note = req.note;
  a.minimum_charge_minor = req.member_minimum.first;
  a.minimum_window_seconds = req.member_minimum.second;
  // The discount travels together with the member it belongs to, and only when both are known;
  // otherwise the ledger gets no known discount.
  if (req.member_discount_bps && !req.member_id.empty()) {
    a.known_session_discount.emplace(req.member_id, *req.member_discount_bps);
  }
  auto synced = ms::sync_member_session_usage(c, a);
  if (!synced) return {veradazud_types::in_error, synced.error()};
  // An empty ledger answer is a success without a result, which the caller must tell apart from an
  // error.
  if (!*synced) return std::optional<client::SessionUsageSyncResult>{};
  auto const& r = **synced;
  client::SessionUsageSyncResult out;
  out.debt_charged_minor = r.debt_minor;
  out.must_stop = r.balance_exhausted;
  // The remaining time is worked out for the same used seconds that were just synced, so both
  // figures describe one moment.
  out.remaining_seconds = r.remaining_seconds(req.used_seconds);
  return std::optional<client::SessionUsageSyncResult>{out};
}

}  // namespace

MemberBillingReads member_store_billing_reads() {
  MemberBillingReads reads;
  reads.member_pricing_rule = stored_member_pricing_rule;
  reads.billing_discount_bps = session_billing_discount_bps;
  return reads;
}

BookClosedSessionDebtSales membership_ledger_debt_sales() {
  // The callback takes the start time before the VAT rate, while the ledger wants the rate first.
  // Both are numbers that convert silently, so a mixed-up order would still compile.
  return [](veradazud_db::Connection& c, std::string_view currency, std::int64_t since, double vat_rate) {
    return ms::book_closed_session_debt_sales(c, currency, vat_rate, since);
  };
}

// Sets only the five member callbacks and leaves whatever else the object holds untouched.
void fill_member_store_reads(client::UsageStores& stores) {
  stores.member_billing = member_store_billing_reads();
  stores.sync_member_session_usage = ledger_usage_sync;
  stores.session_debt_charged_minor = ms::session_debt_charged_minor;
  stores.link_member_session = [](veradazud_db::Connection& c, std::string_view member_id, std::string_view session_id,
                                  std::string_view mac) {
    return ms::link_member_session(c, member_id, session_id, mac, std::nullopt, ms::MembershipDeviceScope::Client);
  };
  stores.member_allows_debt = [](veradazud_db::Connection& c, std::string_view member_id) {
    return mq::member_allows_debt(c, member_id);
  };
}

}  // namespace veradazud_server::models::server
