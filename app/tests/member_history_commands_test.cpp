// The window's history commands end to end through the dispatcher on a real
// database file: a member's money history and billed sessions under the
// member view right, and the member debt ledger page under the report right,
// its log tab and the today-only narrowing, read back against the money the
// membership actions moved.

#include <gtest/gtest.h>

#include "money_app_support.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

// These tests run the history commands against a fresh database for each test, with one cashier
// for each mix of role masks that matters. The fixture creates the cashiers and one member, and
// each test signs one of them in, seeds rows by raw SQL or by membership actions, then calls a
// command and checks the JSON reply. The signed-in cashier is state on the shared server object,
// so it stays in force until the next sign-in or reset.
struct Desk : MoneyApp {
  Desk() {
    admin = add_cashier("boss", rt::Admin{});
    viewer = add_cashier("viewer", rt::Role{add_role("Viewer", [](gen::CashierRole& r) { r.member_mask = 0x1; })});
    // Holds a member bit other than 0x1, so its refusals show that the histories ask for that one
    // bit and not just for some member right.
    blind = add_cashier("blind", rt::Role{add_role("Blind", [](gen::CashierRole& r) { r.member_mask = 0x8; })});
    // Report view and today only; the transactions tab under the log marker.
    today_only = add_cashier("today", rt::Role{add_role("Today", [](gen::CashierRole& r) {
                               r.report_mask = 0x1 | 0x4;
                               r.log_mask = 0x1 | 0x1000 | 0x20;
                             })});
    // Report view alone: past the access check and the tab, but no period.
    no_period = add_cashier("noperiod", rt::Role{add_role("NoPeriod", [](gen::CashierRole& r) {
                              r.report_mask = 0x1;
                              r.log_mask = 0x1;
                            })});
    // The report mask covers both bits today_only has, so a refusal for this cashier comes from
    // the log mask that is left unset.
    no_log = add_cashier("nolog", rt::Role{add_role("NoLog", [](gen::CashierRole& r) { r.report_mask = 0x7; })});
    auto c = state->db->get_conn();
    // The fixed id lets tests name the member directly, and the display name is what the ledger
    // page returns as member_name.
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'mia', 'Mia')"));
  }

  // Success becomes the marker "<ok>", so one table column can hold both accepted and refused
  // calls. A failed call must answer with a JSON string, otherwise get throws.
  std::string error_of(std::string const& name, Json args) {
    bool ok = false;
    auto r = call(name, std::move(args), &ok);
    return ok ? std::string("<ok>") : r.get<std::string>();
  }
  // A failure is recorded but does not stop the test, because the fatal ASSERT macros cannot be
  // used in a function that returns a value. The caller then goes on with the error reply.
  Json ok_call(std::string const& name, Json args) {
    bool ok = false;
    auto r = call(name, std::move(args), &ok);
    EXPECT_TRUE(ok) << name << ": " << r;
    return r;
  }
  Json apply(Json action) { return ok_call("member_apply_membership_action", {{"action", std::move(action)}}); }
  // Runs a whole batch, since one seed text below holds two statements separated by a semicolon.
  void sql(std::string const& text) {
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->execute_batch(text)) << text;
  }

  std::string admin, viewer, blind, today_only, no_period, no_log;
};

Json ledger_args(Json filter) {
  return {{"filter", std::move(filter)}, {"offset", 0}, {"limit", 50}, {"weekDay", 0}};
}

TEST(MemberHistoryCommands, WhoMayReadWhat) {
  Desk d;
  Json const member = {{"memberId", "m"}};
  Json const year = ledger_args({{"date_key", "thisYear"}});
  struct Case {
    char const* command;
    Json args;
    // Points at a string inside the Desk, which must outlive the table; null means that nobody is
    // signed in.
    std::string const* cashier;
    char const* answer;
  };
  // The histories need only the member view bit, so viewer passes there and is refused on the debt
  // ledger page. The page needs report view, the log tab and a usable period: no_log lacks the
  // second, no_period the third. Today_only may ask for a whole year and is still answered. The
  // limit of -1 fails while the arguments are decoded, so its message names the field.
  Case const cases[] = {
      {"member_get_transaction_ledger", member, nullptr, "cashierRequired"},
      {"member_get_transaction_ledger", member, &d.blind, "cashierPermissionDenied"},
      {"member_get_transaction_ledger", member, &d.viewer, "<ok>"},
      {"member_get_session_usage_history", member, &d.blind, "cashierPermissionDenied"},
      {"member_get_session_usage_history", member, &d.viewer, "<ok>"},
      {"member_get_session_usage_history", {{"memberId", "ghost"}}, &d.viewer, "memberNotFound"},
      {"member_get_transaction_ledger", {{"memberId", "m"}, {"limit", -1}}, &d.viewer,
       "invalid args `limit` for command `member_get_transaction_ledger`: invalid value: integer `-1`, expected u64"},
      {"get_member_debt_ledger_page", year, nullptr, "cashierRequired"},
      {"get_member_debt_ledger_page", year, &d.viewer, "cashierPermissionDenied"},
      {"get_member_debt_ledger_page", year, &d.no_log, "cashierPermissionDenied"},
      {"get_member_debt_ledger_page", year, &d.no_period, "cashierPermissionDenied"},
      {"get_member_debt_ledger_page", year, &d.today_only, "<ok>"},
      {"get_member_debt_ledger_page", year, &d.admin, "<ok>"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    if (c.cashier) {
      d.sign_in(*c.cashier);
    } else {
      // The previous row's cashier is still signed in, so it has to be removed here. The lock is a
      // temporary that ends with this statement, before the command is called.
      d.state->server->lock_blocking()->replace_cashier(std::nullopt);
    }
    EXPECT_EQ(d.error_of(c.command, c.args), c.answer);
  }
}

TEST(MemberHistoryCommands, TopUpOfAMemberInDebtIsAPaymentOnTheDebtLedgerPage) {
  Desk d;
  d.sign_in(d.admin);
  // 1000 basis points are 10 percent. The row must exist before the top-up, which is when the
  // bonus is worked out.
  d.sql("INSERT INTO member_topup_bonus_config (id, enabled, percent_bps) VALUES (1, 1, 1000)");
  d.apply({{"action", "charge_member_debt"}, {"member_id", "m"}, {"amount_minor", 500}});
  auto const topped = d.apply(
      {{"action", "wallet_top_up_paid"}, {"member_id", "m"}, {"amount_minor", 800}, {"payment_method", "cash"}});
  // Of the 800 paid in, 500 settles the debt first and 300 reaches the wallet. The bonus is 10
  // percent of those 300, which is 30, and not 80 on the full payment.
  EXPECT_EQ(topped["summary"]["debt_balance_minor"], 0);
  EXPECT_EQ(topped["summary"]["wallet_paid_minor"], 300);
  EXPECT_EQ(topped["summary"]["wallet_bonus_minor"], 30);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'member_debt_payment' AND amount = 500"),
            1);

  auto const page = d.ok_call("get_member_debt_ledger_page", ledger_args({{"date_key", "thisYear"}}));
  EXPECT_EQ(page["total"], 2);
  // Fatal on purpose, because the rows are indexed next.
  ASSERT_EQ(page["rows"].size(), 2u);
  // Newest first: the payment, then the charge.
  auto const& payment = page["rows"][0];
  EXPECT_EQ(payment["kind"], "payment");
  // Rows carry a sign, negative for payments, while the paid total below is a positive 500.
  // Outstanding is 500 added less 500 paid, so 0.
  EXPECT_EQ(payment["amount_minor"], -500);
  EXPECT_EQ(payment["member_name"], "Mia");
  EXPECT_EQ(page["rows"][1]["kind"], "charge");
  EXPECT_EQ(page["rows"][1]["amount_minor"], 500);
  EXPECT_EQ(page["totals"], Json({{"added", 500}, {"paid", 500}, {"reversed", 0}, {"outstanding", 0}}));

  // The kind is trimmed and the query matches part of the name. The out-of-range offset, limit and
  // week day are tolerated here: a limit of 0 still returns the one matching row.
  auto const paid_only = d.ok_call("get_member_debt_ledger_page",
                                   {{"filter", {{"date_key", "thisYear"}}},
                                    {"kind", " paid "},
                                    {"query", "mi"},
                                    {"offset", -5},
                                    {"limit", 0},
                                    {"weekDay", 9}});
  EXPECT_EQ(paid_only["total"], 1);
  ASSERT_EQ(paid_only["rows"].size(), 1u);
  EXPECT_EQ(paid_only["rows"][0]["kind"], "payment");
  // Only the capital letter differs from the accepted kind, so the match is case-sensitive.
  EXPECT_EQ(d.error_of("get_member_debt_ledger_page", {{"filter", {{"date_key", "thisYear"}}},
                                                       {"kind", "Paid"},
                                                       {"offset", 0},
                                                       {"limit", 50},
                                                       {"weekDay", 0}}),
            "invalidDebtLedgerKind");
  EXPECT_EQ(d.error_of("get_member_debt_ledger_page", ledger_args({{"date_key", "custom"}, {"to", 10}})),
            "Missing 'from' timestamp");

  // The member's money history lists the charge, the debt payment and the
  // top-up of the rest, each as the purchase it made.
  auto const history = d.ok_call("member_get_transaction_ledger", {{"memberId", "m"}});
  // Compares without relying on order but still counts duplicates, so a second payment entry would
  // fail.
  std::multiset<std::string> kinds;
  for (auto const& item : history) kinds.insert(item["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::multiset<std::string>{"debt_charge", "debt_payment", "wallet_topup"}));
}

TEST(MemberHistoryCommands, TodayOnlyCashierSeesTodaysEntriesWhateverThePeriodAsked) {
  Desk d;
  // The two amounts differ so that the reply shows which entry came back: 700 is forty days old,
  // 200 is from now.
  d.sql("INSERT INTO member_debt_ledger (id, member_id, created_at, entry_type, amount_minor, source_entity) VALUES "
        "('old', 'm', strftime('%s','now') - 40 * 86400, 'debit', 700, 'membership_charge'), "
        "('new', 'm', strftime('%s','now'), 'debit', 200, 'membership_charge')");
  Json const month = ledger_args({{"date_key", "thisMonth"}, {"from", 0}, {"to", 4102444800}});
  d.sign_in(d.today_only);
  auto const narrowed = d.ok_call("get_member_debt_ledger_page", month);
  EXPECT_EQ(narrowed["total"], 1);
  EXPECT_EQ(narrowed["rows"][0]["amount_minor"], 200);
  d.sign_in(d.admin);
  // With a custom period the explicit bounds apply, and they enclose both entries. The admin
  // seeing two rows proves the older one was there to be found.
  auto const custom = ledger_args({{"date_key", "custom"}, {"from", 0}, {"to", 4102444800}});
  EXPECT_EQ(d.ok_call("get_member_debt_ledger_page", custom)["total"], 2);
}

TEST(MemberHistoryCommands, MemberListsPageByDefaultThirty) {
  Desk d;
  // Times equal the counter, so p600 and s40 are the newest. 600 purchases are more than the
  // largest page of 500, and 40 sessions more than the default of 30.
  d.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
        "INSERT INTO member_campaign_purchases (id, member_id, purchased_at, snapshot_json) "
        "SELECT printf('p%03d', i), 'm', i, '{}' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
        "INSERT INTO member_session_links (member_id, session_id, device_scope, started_at) "
        "SELECT 'm', printf('s%02d', i), 'client', i FROM n;");
  d.sign_in(d.viewer);
  struct Case {
    char const* command;
    Json args;
    std::size_t size;
    char const* first;
  };
  // Lists run newest first. A limit of 0 is raised to 1 and 900 is cut to 500. With times 10 to 20
  // the list starts at p020, so offset 2 skips p020 and p019 and gives p018 down to p014. Offset
  // 35 of 40 sessions leaves five, starting at s05, and an upper bound of 3 includes s03 itself.
  Case const cases[] = {
      {"member_get_transaction_ledger", {{"memberId", "m"}}, 30, "p600"},
      {"member_get_transaction_ledger", {{"memberId", "m"}, {"limit", 0}}, 1, "p600"},
      {"member_get_transaction_ledger", {{"memberId", "m"}, {"limit", 900}}, 500, "p600"},
      {"member_get_transaction_ledger",
       {{"memberId", "m"}, {"limit", 5}, {"offset", 2}, {"fromEpoch", 10}, {"toEpoch", 20}},
       5,
       "p018"},
      {"member_get_session_usage_history", {{"memberId", "m"}}, 30, "s40"},
      {"member_get_session_usage_history", {{"memberId", "m"}, {"offset", 35}}, 5, "s05"},
      {"member_get_session_usage_history", {{"memberId", "m"}, {"toEpoch", 3}}, 3, "s03"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto const list = d.ok_call(c.command, c.args);
    ASSERT_EQ(list.size(), c.size);
    // The two commands name their row id differently. The key is tested first because reading a
    // missing key from a const JSON object is undefined.
    auto const& first = list[0].contains("purchase_id") ? list[0]["purchase_id"] : list[0]["session_id"];
    EXPECT_EQ(first, c.first);
  }
}

}  // namespace
