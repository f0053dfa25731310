// Member session links and the reversal of a cancelled session's draw-downs.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/membership_service.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;
using Scope = ms::MembershipDeviceScope;

// Each column is joined with '/', so one comparison checks the whole row. In SQLite, joining with
// NULL makes the entire result NULL, which is why the two nullable columns, mac and ended_at, are
// turned into '-'. The session id is pasted into the statement, so pass plain literals only.
std::string link_state(Connection& c, std::string const& session) {
  return text_of(c, "SELECT member_id || '/' || COALESCE(mac, '-') || '/' || device_scope || '/' || status || '/' || "
                    "billed_minutes || '/' || started_at || '/' || COALESCE(ended_at, '-') "
                    "FROM member_session_links WHERE session_id = '" + session + "'");
}

TEST(MemberSessionLinks, LinkRelinkAndClose) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-1");
  add_member_row(c, "m-2");
  ASSERT_TRUE(ms::link_member_session(c, "m-1", "s-1", std::string_view("MAC-1"), 1000, Scope::Client));
  EXPECT_EQ(link_state(c, "s-1"), "m-1/MAC-1/client/active/0/1000/-");
  // Gives the row billing values other than zero, so the steps below can show that closing and
  // relinking keep them. No WHERE is needed while s-1 is the only link.
  ASSERT_TRUE(c.execute("UPDATE member_session_links SET billed_minutes = 7, rate_carry = 3"));

  ASSERT_TRUE(ms::close_member_session_link(c, "s-1", 2000));
  EXPECT_EQ(link_state(c, "s-1"), "m-1/MAC-1/client/closed/7/1000/2000");
  // Closing again finds no active link and is no error.
  ASSERT_TRUE(ms::close_member_session_link(c, "s-1", 3000));
  // The end time is still 2000, not 3000: a repeated close must not move the recorded end.
  EXPECT_EQ(link_state(c, "s-1"), "m-1/MAC-1/client/closed/7/1000/2000");

  // Relinking reactivates the row with the new member and scope and keeps
  // what was billed, its start and (with no MAC given) its MAC.
  ASSERT_TRUE(ms::link_member_session(c, "m-2", "s-1", std::nullopt, 1500, Scope::Both));
  // The start stays 1000 although 1500 was passed, and the end time is cleared again because the
  // link is active.
  EXPECT_EQ(link_state(c, "s-1"), "m-2/MAC-1/both/active/7/1000/-");
  EXPECT_EQ(int_of(c, "SELECT rate_carry FROM member_session_links"), 3);

  // With no start time given the link gets one of its own. The check below can only ask for a
  // value above 1000, since the exact one is not known here.
  ASSERT_TRUE(ms::link_member_session(c, "m-1", "s-2", std::string_view("MAC-1"), std::nullopt, Scope::Console));
  ASSERT_TRUE(ms::link_member_session(c, "m-1", "s-3", std::string_view("MAC-2"), 10, Scope::Client));
  EXPECT_GT(int_of(c, "SELECT started_at FROM member_session_links WHERE session_id = 's-2'"), 1000);
  // A blank MAC succeeds but closes nothing, so s-1, s-2 and s-3 are all still active.
  ASSERT_TRUE(ms::close_member_session_links_by_mac(c, "  ", 5000));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_session_links WHERE status = 'active'"), 3);
  // MAC-1 is on s-1, which kept it through the relink and now belongs to m-2, and on s-2 of m-1.
  // Closing by MAC therefore cuts across members; s-3 on MAC-2 stays open.
  ASSERT_TRUE(ms::close_member_session_links_by_mac(c, "MAC-1", 5000));
  EXPECT_EQ(text_of(c, "SELECT group_concat(session_id) FROM member_session_links WHERE status = 'active'"), "s-3");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_session_links WHERE ended_at = 5000"), 2);
}

TEST(MemberSessionLinks, LinkRefusals) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-1");
  // A session id made only of spaces counts as missing, even though the member exists.
  auto blank = ms::link_member_session(c, "m-1", "  ", std::nullopt, std::nullopt, Scope::Client);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "sessionIdRequired");
  auto unknown = ms::link_member_session(c, "nobody", "s-1", std::nullopt, std::nullopt, Scope::Client);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "memberNotFound");
  // Neither refusal may leave a link row behind.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_session_links"), 0);
  // Parsing refuses an unknown word, while normalizing trims, ignores case, maps client_only to
  // client and turns an empty scope into both.
  EXPECT_FALSE(ms::parse_device_scope("pc"));
  EXPECT_EQ(ms::normalize_device_scope("  Client_Only "), "client");
  EXPECT_EQ(ms::normalize_device_scope("CONSOLE"), "console");
  EXPECT_EQ(ms::normalize_device_scope(""), "both");
}

TEST(MemberSessionLinks, ScopeMismatchLeavesATraceOnANewLinkOnly) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-1");
  // The console lot has 45 of its 90 minutes left, so the trace shows whether remaining or total
  // minutes are counted. The lot for both kinds of device is usable on a client and must not add
  // its 60.
  must(c.execute("INSERT INTO member_time_lots (id, member_id, source_kind, device_scope, total_minutes, "
                 "remaining_minutes) VALUES ('t-console', 'm-1', 'paid', 'console_only', 90, 45), "
                 "('t-both', 'm-1', 'paid', 'both', 60, 60)"));
  ASSERT_TRUE(ms::link_member_session(c, "m-1", "s-1", std::nullopt, std::nullopt, Scope::Client));
  EXPECT_EQ(text_of(c, "SELECT action || ' ' || member_id || ' ' || message FROM logs WHERE category = 'membership'"),
            "memberSessionScopeMismatch m-1 session=s-1 scope=client unusable_minutes=45");
  // The same mismatch still exists here, but s-1 already has a link, so no second trace is
  // written.
  ASSERT_TRUE(ms::link_member_session(c, "m-1", "s-1", std::nullopt, std::nullopt, Scope::Client));
  // A console session can use both lots, so this new link has nothing to report.
  ASSERT_TRUE(ms::link_member_session(c, "m-1", "s-2", std::nullopt, std::nullopt, Scope::Console));
  ASSERT_TRUE(ms::link_member_session(c, "m-1", "s-3", std::nullopt, std::nullopt, Scope::Both));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM logs"), 1);
}

TEST(MemberSessionReversal, GivesDrawDownsBackOnce) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-1");
  // The time lots cover three outcomes: t-1 goes 20 + 40 = 60, exactly its total; t-2 goes 0 + 30
  // = 30 and must become active again; t-3 would reach 40 + 25 = 65 and is capped at 50. The row
  // tc-other belongs to s-2 and d-3 to an order, so both must survive untouched.
  must(c.execute_batch(
      "INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes, status) VALUES "
      "('t-1', 'm-1', 'paid', 60, 20, 'active'), ('t-2', 'm-1', 'bonus', 30, 0, 'consumed'), "
      "('t-3', 'm-1', 'paid', 50, 40, 'active');"
      "INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, context_type, context_ref) "
      "VALUES ('tc-1', 'm-1', 't-1', 40, 'session_time', 's-1'), ('tc-2', 'm-1', 't-2', 30, 'session_time', 's-1'), "
      "('tc-3', 'm-1', 't-3', 25, 'session_time', 's-1'), ('tc-other', 'm-1', 't-3', 5, 'session_time', 's-2');"
      "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor, status) VALUES "
      "('w-1', 'm-1', 'paid', 1000, 0, 'expired');"
      "INSERT INTO member_wallet_consumptions (id, member_id, lot_id, consumed_minor, context_type, context_ref) "
      "VALUES ('wc-1', 'm-1', 'w-1', 300, 'session_time', 's-1');"
      "INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor, source_entity, source_entity_id) "
      "VALUES ('d-1', 'm-1', 'debit', 50, 'member_session_usage', 's-1'), "
      "('d-2', 'm-1', 'debit', 30, 'member_session_usage', 's-1'), "
      "('d-3', 'm-1', 'debit', 100, 'order', '7')"));

  // Both ids carry stray spaces and must still find the rows stored without them.
  auto r = ms::reverse_member_session_usage_in_tx(c, " m-1 ", "s-1 ", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // Time: 40 + 30 + 25 given back; the third lot stops at its total of 50.
  EXPECT_EQ(*r, (ms::SessionUsageReversal{300, 95, 80}));
  EXPECT_EQ(text_of(c, "SELECT group_concat(id || ':' || remaining_minutes || ':' || status, ' ') FROM "
                       "(SELECT * FROM member_time_lots ORDER BY id)"),
            "t-1:60:active t-2:30:active t-3:50:active");
  // An expired wallet lot gets the money but stays expired.
  EXPECT_EQ(text_of(c, "SELECT remaining_minor || ':' || status FROM member_wallet_lots"), "300:expired");
  // The three consumption rows are kept but get a new type and reference, so they no longer read
  // as session time of s-1.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_time_consumptions WHERE context_type = 'refund_adjustment' "
                      "AND context_ref = 's-1:cancelled'"),
            3);
  EXPECT_EQ(text_of(c, "SELECT context_ref FROM member_time_consumptions WHERE id = 'tc-other'"), "s-2");
  EXPECT_EQ(text_of(c, "SELECT context_type || ':' || context_ref FROM member_wallet_consumptions"),
            "refund_adjustment:s-1:cancelled");
  // Debt: both debits renamed, one credit of 80 from a balance of 180.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_debt_ledger WHERE source_entity = 'member_session_usage_cancelled'"),
            2);
  // Only the session's debits are credited: 50 + 30 = 80. The balance falls from 50 + 30 + 100 =
  // 180 to 100, which is the order debt that remains.
  EXPECT_EQ(text_of(c, "SELECT amount_minor || ':' || balance_after_minor || ':' || source_entity_id || ':' || note "
                       "FROM member_debt_ledger WHERE entry_type = 'credit' AND source_entity = 'member_session_cancel'"),
            "80:100:s-1:session_cancelled");

  // A second reversal finds nothing left to give back and reports zeros as a success, so repeating
  // it cannot refund twice.
  auto again = ms::reverse_member_session_usage_in_tx(c, "m-1", "s-1", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, ms::SessionUsageReversal{});
  // A blank member id is also a success with zeros, although s-2 does have a consumption row.
  auto blank = ms::reverse_member_session_usage_in_tx(c, "", "s-2", std::nullopt);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, ms::SessionUsageReversal{});
  // Three seeded debits plus one credit: neither of the last two calls added an entry.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_debt_ledger"), 4);
}

}  // namespace
