// The member usage sync and the amount-ticket check of the usage tick.

#include "veradazud_server/models/client/usage_probes.hpp"

#include <algorithm>
#include <iostream>

#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"

namespace veradazud_server::models::client {

UsageProbeOutcome member_usage_sync(veradazud_db::Connection& c, UsageSnapshot const& snap,
                                    spr::PricingSettingsView const& s, UsageStores const& stores, std::int64_t now) {
  UsageProbeOutcome out;
  if (snap.status != cs::ClientStatus::Online && snap.status != cs::ClientStatus::Busy) return out;
  if (!snap.session_id || !snap.member_id) return out;
  auto const& member = *snap.member_id;
  auto const& session = *snap.session_id;

  auto const group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(c, snap.mac);
  spr::GroupId gid;
  if (group) gid = *group;
  std::optional<std::int64_t> read_discount;
  if (stores.member_billing.billing_discount_bps) {
    if (auto d = stores.member_billing.billing_discount_bps(c, member)) read_discount = *d;
  }
  std::int64_t const discount = read_discount.value_or(0);
  spr::MemberPricingRule rule;
  if (stores.member_billing.member_pricing_rule) {
    if (auto r = stores.member_billing.member_pricing_rule(c, member); r && *r) rule = **r;
  }
  bool const wins = spr::member_discount_wins(s, gid, discount, rule);
  std::int64_t const hourly = spr::effective_member_hourly_price_at(s, now, gid, wins, rule);
  auto const minimum = spr::member_session_minimum(s, gid, false);
  bool const postpaid = s.sessions.enable_member_postpaid;
  double const vat_percent = s.pricing.vat > 0 ? static_cast<double>(s.pricing.vat) / 100.0 : 0.0;

  bool debt_allowed = false;
  if (postpaid) {
    debt_allowed = true;  // a failed read lets the debt run
    if (stores.member_allows_debt) {
      if (auto a = stores.member_allows_debt(c, member)) debt_allowed = *a;
    }
  }
  if (stores.link_member_session) (void)stores.link_member_session(c, member, session, snap.mac);

  if (rule.mode == spr::MemberPricingMode::Free) {
    out.charged = 0;
    return out;
  }
  SessionUsageSyncRequest req{session, snap.used_seconds, hourly, vat_percent, wins, debt_allowed, "pc=" + snap.mac,
                              minimum, member, read_discount};
  Result<std::optional<SessionUsageSyncResult>> synced =
      stores.sync_member_session_usage
          ? stores.sync_member_session_usage(c, req)
          : Result<std::optional<SessionUsageSyncResult>>{veradazud_types::in_error, "usage ledger unavailable"};
  if (!synced) {
    std::cerr << "❌ member usage sync failed mac=" << snap.mac << " member=" << member << " err=" << synced.error()
              << "\n";
    return out;
  }
  if (!*synced) return out;
  auto const& r = **synced;
  out.should_member_stop = r.must_stop;
  out.remaining_from_ledger = r.remaining_seconds;
  out.charged = r.debt_charged_minor;
  std::int64_t debt = 0;
  if (stores.session_debt_charged_minor) {
    if (auto d = stores.session_debt_charged_minor(c, session)) debt = *d;
  }
  out.debt = debt;
  return out;
}

UsageProbeOutcome amount_ticket_check(veradazud_db::Connection& c, UsageSnapshot const& snap) {
  namespace tq = veradazud_db::tickets::queries;
  UsageProbeOutcome out;
  if (snap.payment_type == cs::PaymentType::Member || snap.user_type != cs::UserType::Ticket) return out;
  if (!snap.ticket_id) return out;
  auto ticket = tq::get_by_id(c, *snap.ticket_id);
  if (!ticket || !*ticket) return out;
  auto const& t = **ticket;
  if (t.kind != tq::TicketKind::Amount || t.price_minor <= 0) return out;
  // An unreadable history counts as nothing spent before this session.
  auto left = tq::remaining_amount_minor(c, t);
  std::int64_t const remaining = left ? *left : t.price_minor;
  if (std::max<std::int64_t>(snap.computed_amount, 0) >= remaining) out.should_member_stop = true;
  return out;
}

}  // namespace veradazud_server::models::client
