// All or nothing: a child runs one balance-changing membership action on the
// database file and is killed at the start of its Nth statement, for every N
// until the action completes. After each kill the ledger (lots, consumptions,
// purchases, money-ledger rows, debt, loyalty, links and log rows) is exactly
// as before the action or exactly as after a whole run, never in between.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "store_fixtures.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;

// Every figure an action can change, free of the random ids and clock times
// it writes.
std::string ledger_state(Connection& c) {
  return text_of(
      c,
      "SELECT (SELECT COUNT(*) || ':' || COALESCE(SUM(payment_minor), 0) || ':' || COALESCE(SUM(refunded_paid_minor), "
      "0) || ':' || COALESCE(SUM(entitlement_bonus_minor), 0) || ':' || COALESCE(group_concat(status), '') FROM "
      "member_campaign_purchases) || '|' || (SELECT COUNT(*) || ':' || COALESCE(SUM(remaining_minor), 0) || ':' || "
      "COALESCE(SUM(total_minor), 0) FROM member_wallet_lots) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(consumed_minutes), 0) FROM member_time_consumptions) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(CASE entry_type WHEN 'credit' THEN -amount_minor ELSE amount_minor END), 0) FROM "
      "member_debt_ledger) || '|' || (SELECT COUNT(*) || ':' || COALESCE(SUM(CASE WHEN is_refund = 1 THEN -amount "
      "ELSE amount END), 0) FROM transactions) || '|' || (SELECT COUNT(*) || ':' || COALESCE(SUM(points_delta), 0) "
      "FROM member_loyalty_events) || '|' || (SELECT COUNT(*) FROM logs WHERE category = 'membership') || '|' || "
      "(SELECT COALESCE(SUM(billed_minutes), 0) || ':' || COALESCE(SUM(rate_carry), 0) FROM member_session_links)");
}

struct Action {
  char const* name;
  std::function<void(Connection&)> setup;
  std::function<bool(Connection&)> run;
};

void top_up(Connection& c, std::int64_t amount) {
  ms::MoneyActionRequest r;
  r.member_id = "m";
  r.amount_minor = amount;
  r.payment_method = "cash";
  auto done = ms::wallet_top_up_paid(c, r);
  if (!done) throw std::runtime_error(done.error());
}

ms::MoneyActionRequest money(std::int64_t amount) {
  ms::MoneyActionRequest r;
  r.member_id = "m";
  r.amount_minor = amount;
  r.payment_method = "cash";
  return r;
}

void base_setup(Connection& c) {
  add_member_row(c, "m");
  must(c.exec("INSERT INTO member_topup_bonus_config (id, enabled, percent_bps) VALUES (1, 1, 1000)"));
}

std::vector<Action> actions() {
  return {
      {"top-up with bonus", [](Connection&) {}, [](Connection& c) { return bool(ms::wallet_top_up_paid(c, money(1000))); }},
      {"debt payment with surplus",
       [](Connection& c) {
         if (!ms::charge_member_debt(c, money(500), 0.0)) throw std::runtime_error("charge");
       },
       [](Connection& c) { return bool(ms::wallet_top_up_paid(c, money(800))); }},
      {"debt charge", [](Connection& c) { top_up(c, 1000); },
       [](Connection& c) { return bool(ms::charge_member_debt(c, money(1500), 0.2)); }},
      {"withdrawal with advance", [](Connection& c) { top_up(c, 1000); },
       [](Connection& c) { return bool(ms::withdraw_wallet_cash(c, money(1200), true)); }},
      {"refund", [](Connection& c) { top_up(c, 1000); },
       [](Connection& c) {
         auto id = c.query_text("SELECT id FROM member_campaign_purchases");
         return bool(ms::refund_purchase_partial(c, "m", **id, std::nullopt, std::nullopt, true));
       }},
      {"manual deduction",
       [](Connection& c) {
         must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
                     "VALUES ('a', 'm', 'bonus', 20, 20), ('b', 'm', 'paid', 20, 20)"));
       },
       [](Connection& c) {
         return bool(ms::grant_manual_time(c, "m", -30, std::nullopt, ms::MembershipDeviceScope::Both, std::nullopt,
                                           std::nullopt));
       }},
      {"expiry",
       [](Connection& c) {
         top_up(c, 1000);
         must(c.exec("UPDATE member_wallet_lots SET expires_at = 10"));
       },
       [](Connection& c) { return bool(ms::expire_rights(c, std::string("m"), 1000, std::nullopt, std::nullopt)); }},
      {"session billing",
       [](Connection& c) {
         top_up(c, 10);
         must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
                     "VALUES ('t', 'm', 'paid', 1, 1)"));
         if (!ms::link_member_session(c, "m", "s-1", std::nullopt, std::nullopt, ms::MembershipDeviceScope::Client)) {
           throw std::runtime_error("link");
         }
       },
       [](Connection& c) {
         ms::MemberUsageSyncArgs a;
         a.session_id = "s-1";
         a.elapsed_seconds = 300;
         a.hourly_rate_minor = 1000;
         a.debt_allowed = true;
         auto r = ms::sync_member_session_usage(c, a);
         return r && *r;
       }},
  };
}

int g_statements_left = -1;
int on_statement(unsigned, void*, void*, void*) {
  if (g_statements_left >= 0 && g_statements_left-- == 0) {
    ::raise(SIGKILL);
    ::_exit(99);
  }
  return 0;
}

TEST(MembershipKill, EveryBalanceChangeIsAllOrNothing) {
  for (auto const& action : actions()) {
    SCOPED_TRACE(action.name);
    std::string before;
    std::string after;
    {
      SettlementDb reference;
      base_setup(reference.c());
      action.setup(reference.c());
      before = ledger_state(reference.c());
      ASSERT_TRUE(action.run(reference.c()));
      after = ledger_state(reference.c());
    }
    ASSERT_NE(before, after);
    // The state before the action, copied afresh for every kill.
    SettlementDb seed;
    base_setup(seed.c());
    action.setup(seed.c());
    auto const path = (seed.path().parent_path() / "run.db").string();
    bool completed = false;
    for (int n = 0; n < 400 && !completed; ++n) {
      std::filesystem::copy_file(seed.path(), path, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(path + "-journal");
      pid_t const pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto child = Connection::open(path);
        if (!child) ::_exit(3);
        (void)(*child)->execute("PRAGMA foreign_keys = ON");
        sqlite3_trace_v2((*child)->raw(), SQLITE_TRACE_STMT, on_statement, nullptr);
        g_statements_left = n;
        ::_exit(action.run(**child) ? 0 : 5);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      auto reopened = Connection::open(path);
      ASSERT_TRUE(reopened);
      auto const state = ledger_state(**reopened);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the action failed without a kill";
        EXPECT_EQ(state, after);
        completed = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_TRUE(state == before || state == after) << "killed at statement " << n << ": " << state;
      }
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
