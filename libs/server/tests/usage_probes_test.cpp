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

// An amount ticket of 1,000 that earlier sessions and orders have drawn down
// to 350: the running session stops once it has cost those 350.
TEST_F(UsageProbes, AmountTicketStopsWhenWhatIsLeftIsSpent) {
  auto db = schema_db();
  must(*db, "INSERT INTO tickets (id, ticket_kind, status, duration_minutes, price_minor, username) VALUES "
            "('amount', 'amount', 'active', 0, 1000, 'u1'), ('minutes', 'minutes', 'active', 60, 1000, 'u2'), "
            "('free', 'amount', 'active', 0, 0, 'u3'), ('spent', 'amount', 'active', 0, 300, 'u4')");
  // Closed sessions: 400 by its stop settlement (not the archived 999), 100
  // by the archived amount; the open session is the running one, not counted.
  must(*db, "INSERT INTO sessions (runtime_session_id, session_type, mac, ticket_id, is_open, start_time, amount) "
            "VALUES ('old-1', 'pc', 'aa:01', 'amount', 0, 1, 999), ('old-2', 'pc', 'aa:01', 'amount', 0, 2, 100), "
            "('now', 'pc', 'aa:01', 'amount', 1, 3, 5000), ('old-3', 'pc', 'aa:01', 'spent', 0, 4, 250)");
  must(*db, "INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, computed_amount, "
            "charged_amount, currency) VALUES ('old-1', 'PrePaid', 'stop', 400, 400, '$')");
  // Orders on the ticket: open and closed count, cancelled does not.
  must(*db, "INSERT INTO orders (mac, created_at, status, ticket_id, total_amount) VALUES "
            "('aa:01', 1, 'closed', 'amount', 120), ('aa:01', 2, 'open', 'amount', 30), "
            "('aa:01', 3, 'cancelled', 'amount', 700), ('aa:01', 4, 'closed', 'spent', 100)");
  struct Case {
    char const* what;
    char const* ticket;
    std::int64_t computed;
    cs::PaymentType payment;
    bool stop;
  };
  Case const cases[] = {
      {"one unit short of what is left", "amount", 349, cs::PaymentType::PrePaid, false},
      {"exactly what is left", "amount", 350, cs::PaymentType::PrePaid, true},
      {"spent before this session began", "spent", 0, cs::PaymentType::PrePaid, true},
      {"a minutes ticket is not stopped here", "minutes", 5000, cs::PaymentType::PrePaid, false},
      {"a ticket without a price", "free", 5000, cs::PaymentType::PrePaid, false},
      {"no such ticket", "missing", 5000, cs::PaymentType::PrePaid, false},
      {"a member session is the ledger's business", "amount", 5000, cs::PaymentType::Member, false},
  };
  for (auto const& k : cases) {
    cl::UsageSnapshot snap;
    snap.payment_type = k.payment;
    snap.user_type = cs::UserType::Ticket;
    snap.ticket_id = k.ticket;
    snap.computed_amount = k.computed;
    EXPECT_EQ(cl::amount_ticket_check(*db, snap).should_member_stop, k.stop) << k.what;
  }
}

}  // namespace
