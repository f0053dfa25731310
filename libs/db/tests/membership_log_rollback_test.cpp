// A balance-changing action whose log row cannot be written is undone
// whole: its lots, draws, purchase, money-ledger, debt and loyalty rows are
// all gone again, and no transaction is left open. Actions that keep no log
// row of their own (per-minute billing, wallet spends) are not among them.

#include <gtest/gtest.h>

#include "membership_action_cases.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::membership_cases;

TEST(MembershipLogFailure, EveryLoggedActionRollsBackWhole) {
  std::vector<std::string> logged;
  for (auto const& action : actions()) {
    SCOPED_TRACE(action.name);
    SettlementDb db;
    auto& c = db.c();
    base_setup(c);
    action.setup(c);
    auto const logs_before = int_of(c, "SELECT COUNT(*) FROM logs WHERE category = 'membership'");
    {
      // Whether the action writes a log row at all, on a copy of the state.
      SettlementDb probe;
      base_setup(probe.c());
      action.setup(probe.c());
      ASSERT_TRUE(action.run(probe.c()));
      if (int_of(probe.c(), "SELECT COUNT(*) FROM logs WHERE category = 'membership'") == logs_before) continue;
    }
    logged.emplace_back(action.name);
    auto const before = ledger_state(c);
    must(c.execute("CREATE TRIGGER no_logs BEFORE INSERT ON logs BEGIN SELECT RAISE(ABORT, 'log disk full'); END"));
    EXPECT_FALSE(action.run(c));
    EXPECT_EQ(ledger_state(c), before);
    EXPECT_FALSE(c.in_transaction());
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"top-up with bonus", "debt payment with surplus", "debt charge",
                                              "withdrawal with advance", "refund", "manual deduction", "expiry",
                                              "package sale", "time sale", "manual grant"}));
}

// The summary an action answers with is read before its savepoint is
// released: when that read fails, the action is undone rather than reported
// as failed while it stays booked (a cashier would book it again).
TEST(MembershipSummaryFailure, ActionsAnsweringWithASummaryRollBackWhenItCannotBeRead) {
  std::vector<std::string> undone;
  for (auto const& action : actions()) {
    SCOPED_TRACE(action.name);
    SettlementDb db;
    auto& c = db.c();
    base_setup(c);
    action.setup(c);
    auto const before = ledger_state(c);
    // The summary's next-tier read needs this table (and so does the billing
    // discount of per-minute billing, which answers without a summary).
    must(c.execute("DROP TABLE member_loyalty_tiers"));
    if (action.run(c)) continue;
    undone.emplace_back(action.name);
    EXPECT_EQ(ledger_state(c), before);
    EXPECT_FALSE(c.in_transaction());
  }
  EXPECT_EQ(undone, (std::vector<std::string>{"top-up with bonus", "debt payment with surplus", "debt charge",
                                              "withdrawal with advance", "refund", "manual deduction", "expiry",
                                              "package sale", "time sale", "manual grant", "session time in one go",
                                              "order paid from the wallet", "session billing"}));
}

}  // namespace
