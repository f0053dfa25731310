// The member usage sync and the amount-ticket check of the usage tick.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_server/models/client/usage_probes.hpp"

using namespace vz_pricing_test;
namespace cl = veradazud_server::models::client;
namespace cs = veradazud_types::types::client_server;

namespace {

class UsageProbes : public PricingTest {};

cl::UsageSnapshot member_snapshot() {
  cl::UsageSnapshot s;
  s.session_id = "s-1";
  s.member_id = "m-1";
  s.mac = "aa:01";
  s.used_seconds = 600;
  s.status = cs::ClientStatus::Online;
  s.payment_type = cs::PaymentType::Member;
  s.user_type = cs::UserType::Member;
  return s;
}

struct Ledger {
  std::optional<cl::SessionUsageSyncRequest> seen;
  std::vector<std::string> links;
  sp::MemberPricingRule rule;
  bool allows_debt = false;
  bool fail_sync = false;
};

cl::UsageStores stores(Ledger& l) {
  cl::UsageStores s;
  s.member_billing.billing_discount_bps = [](veradazud_db::Connection&, std::string_view) -> veradazud_types::Result<std::int64_t> {
    return std::int64_t{0};
  };
  s.member_billing.member_pricing_rule = [&l](veradazud_db::Connection&, std::string_view)
      -> veradazud_types::Result<std::optional<sp::MemberPricingRule>> { return std::optional{l.rule}; };
  s.member_allows_debt = [&l](veradazud_db::Connection&, std::string_view) -> veradazud_types::Result<bool> {
    return l.allows_debt;
  };
  s.link_member_session = [&l](veradazud_db::Connection&, std::string_view m, std::string_view session,
                               std::string_view) -> veradazud_types::Result<void> {
    l.links.push_back(std::string(m) + ":" + std::string(session));
    return {veradazud_types::in_error, "ignored"};  // a failed link does not stop the sync
  };
  s.sync_member_session_usage = [&l](veradazud_db::Connection&, cl::SessionUsageSyncRequest const& r)
      -> veradazud_types::Result<std::optional<cl::SessionUsageSyncResult>> {
    l.seen = r;
    if (l.fail_sync) return {veradazud_types::in_error, "busy"};
    return std::optional{cl::SessionUsageSyncResult{250, true, 1200}};
  };
  s.session_debt_charged_minor = [](veradazud_db::Connection&, std::string_view) -> veradazud_types::Result<std::int64_t> {
    return std::int64_t{900};
  };
  s.ticket_kind_and_price = [](veradazud_db::Connection&, std::string_view id)
      -> veradazud_types::Result<std::optional<std::pair<cl::TicketKind, std::int64_t>>> {
    if (id == "amount") return std::optional{std::pair{cl::TicketKind::Amount, std::int64_t{1000}}};
    if (id == "minutes") return std::optional{std::pair{cl::TicketKind::Minutes, std::int64_t{1000}}};
    return std::optional<std::pair<cl::TicketKind, std::int64_t>>{};
  };
  s.ticket_total_charged_minor = [](veradazud_db::Connection&, std::string_view) -> veradazud_types::Result<std::int64_t> {
    return std::int64_t{600};
  };
  return s;
}

TEST_F(UsageProbes, MemberSyncHandsUsageToTheLedger) {
  auto db = schema_db();
  auto s = cafe();
  s.pricing.vat = 18;
  s.pricing.member_price_per_hour = 900;
  s.sessions.enable_member_postpaid = true;
  Ledger l;
  l.allows_debt = true;
  auto const out = cl::member_usage_sync(*db, member_snapshot(), s, stores(l), at(0, 10));
  EXPECT_EQ(out, (cl::UsageProbeOutcome{250, 1200, 900, true}));
  ASSERT_TRUE(l.seen);
  EXPECT_EQ(l.seen->hourly_price_minor, 900);
  EXPECT_EQ(l.seen->vat_percent, 0.18);
  EXPECT_TRUE(l.seen->debt_allowed);
  EXPECT_EQ(l.seen->note, "pc=aa:01");
  EXPECT_EQ(l.seen->used_seconds, 600u);
  EXPECT_EQ(l.links, std::vector<std::string>{"m-1:s-1"});

  s.sessions.enable_member_postpaid = false;  // no debt without member post-pay
  (void)cl::member_usage_sync(*db, member_snapshot(), s, stores(l), at(0, 10));
  EXPECT_FALSE(l.seen->debt_allowed);
}

TEST_F(UsageProbes, MemberSyncCases) {
  auto db = schema_db();
  Ledger l;
  auto idle = member_snapshot();
  idle.status = cs::ClientStatus::Idle;
  EXPECT_EQ(cl::member_usage_sync(*db, idle, cafe(), stores(l), at(0, 10)), cl::UsageProbeOutcome{});
  EXPECT_FALSE(l.seen);

  l.rule.mode = sp::MemberPricingMode::Free;
  auto const free = cl::member_usage_sync(*db, member_snapshot(), cafe(), stores(l), at(0, 10));
  EXPECT_EQ(free, (cl::UsageProbeOutcome{0, {}, {}, false}));
  EXPECT_FALSE(l.seen);  // a free member is not synced

  l.rule.mode = sp::MemberPricingMode::Member;
  l.fail_sync = true;
  EXPECT_EQ(cl::member_usage_sync(*db, member_snapshot(), cafe(), stores(l), at(0, 10)), cl::UsageProbeOutcome{});
}

TEST_F(UsageProbes, AmountTicketStopsAtItsPrice) {
  auto db = schema_db();
  Ledger l;
  struct Case {
    char const* ticket;
    std::int64_t computed;
    bool stop;
  };
  for (auto const& k : {Case{"amount", 399, false}, Case{"amount", 400, true}, Case{"minutes", 5000, false},
                        Case{"missing", 5000, false}}) {
    SCOPED_TRACE(std::string(k.ticket) + " " + std::to_string(k.computed));
    cl::UsageSnapshot snap;
    snap.payment_type = cs::PaymentType::PrePaid;
    snap.user_type = cs::UserType::Ticket;
    snap.ticket_id = k.ticket;
    snap.computed_amount = k.computed;
    EXPECT_EQ(cl::amount_ticket_check(*db, snap, stores(l)).should_member_stop, k.stop);
  }
}

}  // namespace
