// A member's history: the money history merged from purchases, wallet spends
// and subscription payments and paged after the merge; the billed sessions
// with the device they ran on; the login history with the last-seen time.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/member_history.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;
using Item = ms::MemberTransactionLedgerItem;

// A database with two members and, for "m", one wallet lot and one subscription. The helpers write
// the ids 'lot' and 'sub' as fixed text, so the constructor has to insert those rows first. db
// must stay declared before c, because c is a reference taken from it.
struct HistoryFixture {
  SettlementDb db;
  Connection& c = db.c();
  HistoryFixture() {
    add_member_row(c, "m");
    add_member_row(c, "other");
    must(c.exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
                "VALUES ('lot', 'm', 'paid', 100000, 100000)"));
    must(c.exec("INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, plan_name_snapshot) "
                "VALUES ('sub', 'm', 1000, 9000, 'Gold')"));
  }
  // The columns not named here take their database defaults. The snapshot is stored as given, so a
  // caller can also pass text that is not JSON.
  void purchase(std::string const& id, std::int64_t at, std::string const& snapshot = R"({"kind":"wallet_topup"})",
                std::string const& member = "m") {
    must(c.exec("INSERT INTO member_campaign_purchases (id, member_id, purchased_at, payment_minor, snapshot_json) "
                "VALUES (?1, ?2, ?3, 100, ?4)",
                id, member, at, snapshot));
  }
  void spend(std::string const& ref, std::int64_t minor, std::int64_t at, std::string const& type = "wallet_spend") {
    // The counter is shared by all fixtures in the process and only has to keep the ids unique.
    // The lot's remaining amount is not lowered by a spend, so these rows serve the history and
    // not a balance.
    static int n = 0;
    must(c.exec("INSERT INTO member_wallet_consumptions (id, member_id, lot_id, consumed_minor, consumed_at, "
                "context_type, context_ref) VALUES (?1, 'm', 'lot', ?2, ?3, ?4, ?5)",
                "c" + std::to_string(++n), minor, at, type, ref));
  }
  void payment(std::string const& id, std::int64_t amount, std::string const& status, std::int64_t at) {
    // created_at is fixed at 1 and differs from paid_at, so a payment that sorts by its paid time
    // can't have got its place from created_at.
    must(c.exec("INSERT INTO subscription_payments (id, subscription_id, member_id, amount_minor, currency, method, "
                "status, paid_at, created_at) VALUES (?1, 'sub', 'm', ?2, 'EUR', 'card', ?3, ?4, 1)",
                id, amount, status, at));
  }
  std::vector<Item> ledger(std::uint64_t limit, std::uint64_t offset = 0,
                           std::optional<std::int64_t> from = std::nullopt,
                           std::optional<std::int64_t> to = std::nullopt) {
    auto r = ms::get_member_transaction_ledger(c, "m", limit, offset, from, to);
    // A failed result is thrown with its error text, which ends the test with the reason. Cases
    // that expect an error call the service directly instead.
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
};

// Keeps the order of the ledger. For a wallet spend the id is its context reference, and for a
// payment the payment's own id.
std::vector<std::string> ids_of(std::vector<Item> const& items) {
  std::vector<std::string> out;
  for (auto const& i : items) out.push_back(i.purchase_id);
  return out;
}

TEST(MemberTransactionLedger, MergedThenPagedNewestFirst) {
  HistoryFixture f;
  f.purchase("p100", 100);
  f.purchase("p300", 300);
  f.purchase("p500", 500);
  // At 450 this would stand between p500 and order:7 if the ledger did not keep to one member.
  f.purchase("theirs", 450, R"({"kind":"wallet_topup"})", "other");
  f.spend("order:7", 40, 400);
  // A session's draw and a spend of something else are not wallet spends of
  // an order or a chat.
  f.spend("s-1", 99, 450, "session_time");
  f.spend("shop:1", 99, 450);
  // The merged order is p500, order:7, p300, p100, and skipping one leaves order:7 and p300. Had
  // each source skipped its own first line before the merge, order:7 would be lost and the page
  // would read p300, p100.
  EXPECT_EQ(ids_of(f.ledger(2, 1)), (std::vector<std::string>{"order:7", "p300"}));
  EXPECT_EQ(ids_of(f.ledger(50)), (std::vector<std::string>{"p500", "order:7", "p300", "p100"}));
  // A limit of 0 is raised to 1.
  EXPECT_EQ(f.ledger(0).size(), 1u);
  EXPECT_TRUE(f.ledger(10, 4).empty());
  // The sum of offset and limit would wrap here: 10 plus the largest value gives 9. The page has
  // to come out empty and not start again at the front.
  EXPECT_TRUE(f.ledger(10, std::numeric_limits<std::uint64_t>::max()).empty());
  // Both ends of the window are inclusive, as the lines at exactly 300 and 400 stay.
  EXPECT_EQ(ids_of(f.ledger(50, 0, 300, 400)), (std::vector<std::string>{"order:7", "p300"}));

  auto const missing = ms::get_member_transaction_ledger(f.c, "ghost", 30, 0, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "memberNotFound");
}

TEST(MemberTransactionLedger, LimitIsHeldToFiveHundred) {
  HistoryFixture f;
  // Row i is bought at second i, so the newest is p600. With 500 lines kept, the last one is 600 -
  // 499 = 101.
  must(f.c.execute_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO member_campaign_purchases (id, member_id, purchased_at, snapshot_json) "
      "SELECT printf('p%03d', i), 'm', i, '{}' FROM n"));
  auto const page = f.ledger(1000);
  ASSERT_EQ(page.size(), 500u);
  EXPECT_EQ(page.front().purchase_id, "p600");
  EXPECT_EQ(page.back().purchase_id, "p101");
}

TEST(MemberTransactionLedger, WhatEachSourcePutsIntoALine) {
  HistoryFixture f;
  // One cashier has a full name with blanks around it, which is trimmed. The other has only
  // blanks, so the username stands in.
  must(f.c.exec("INSERT INTO cashiers (id, username, password, role_type, fullname) VALUES "
                "('full', 'anna', 'x', 1, '  Anna Berg '), ('blank', 'bob', 'x', 1, '   ')"));
  // A row with nearly every column filled, to be compared as a whole below. The stored scope
  // 'console_only' comes out as "console".
  must(f.c.exec("INSERT INTO member_campaign_purchases (id, member_id, purchased_at, starts_at, expires_at, status, "
                "payment_minor, refunded_paid_minor, entitlement_paid_minor, entitlement_bonus_minor, "
                "entitlement_paid_minutes, entitlement_bonus_minutes, currency, device_scope, snapshot_json, "
                "cashier_id, note) VALUES ('pkg', 'm', 200, 210, 900, 'partially_used', 1000, 100, 0, 0, 600, 60, "
                "'EUR', 'console_only', '{\"kind\":\"package_purchase\",\"name\":\"Night\",\"payment_method\":\" "
                "cash \"}', 'full', 'promo')"));
  // Three fallbacks in one row: the blank name becomes "Membership", the blank method becomes
  // none, and the cashier is shown by username.
  f.purchase("blank-method", 150, R"({"kind":"time_sale","name":"  ","payment_method":"  "})");
  must(f.c.exec("UPDATE member_campaign_purchases SET cashier_id = 'blank' WHERE id = 'blank-method'"));
  // A snapshot that can't be parsed must not fail the list. The line stays, with the kind
  // "membership".
  f.purchase("broken", 140, "not json");
  // Two draws with one reference make a single line: the sum 30 + 20 = 50, negated, at the time of
  // the later draw.
  f.spend("ai_chat:42", 30, 100);
  f.spend("ai_chat:42", 20, 130);
  f.payment("pay-refund", -1000, "paid", 120);
  f.payment("pay-refunded", 1000, "refunded", 110);
  // A pending payment is left out of the ledger. Its time, 115, lies between the other two, so it
  // would show up in the id list.
  f.payment("pay-pending", 500, "pending", 115);

  auto const items = f.ledger(50);
  // The times run 200, 150, 140, 130, 120, 110. This is an ASSERT because the checks below index
  // up to items[5].
  ASSERT_EQ(ids_of(items), (std::vector<std::string>{"pkg", "blank-method", "broken", "ai_chat:42", "pay-refund",
                                                     "pay-refunded"}));
  // Fields not set here keep their defaults, so comparing whole items also catches a field that
  // was filled unexpectedly.
  Item pkg;
  pkg.purchase_id = "pkg";
  pkg.purchased_at = 200;
  pkg.starts_at = 210;
  pkg.expires_at = 900;
  pkg.status = "partially_used";
  pkg.kind = "package_purchase";
  pkg.name = "Night";
  pkg.payment_minor = 1000;
  pkg.refunded_paid_minor = 100;
  pkg.entitlement_paid_minutes = 600;
  pkg.entitlement_bonus_minutes = 60;
  pkg.currency = "EUR";
  // The method keeps its blanks; only a wholly blank one counts as none.
  pkg.payment_method = " cash ";
  pkg.device_scope = "console";
  pkg.note = "promo";
  pkg.cashier_name = "Anna Berg";
  EXPECT_EQ(items[0], pkg);

  EXPECT_EQ(items[1].kind, "time_sale");
  EXPECT_EQ(items[1].name, "Membership");
  EXPECT_EQ(items[1].payment_method, std::nullopt);
  EXPECT_EQ(items[1].cashier_name, "bob");
  EXPECT_EQ(items[1].device_scope, "both");
  EXPECT_EQ(items[2].kind, "membership");
  EXPECT_EQ(items[2].cashier_name, std::nullopt);

  Item chat;
  chat.purchase_id = "ai_chat:42";
  chat.purchased_at = 130;
  chat.status = "fully_used";
  chat.kind = "ai_chat";
  chat.name = "AI Chat";
  chat.payment_minor = -50;
  chat.device_scope = "client";
  EXPECT_EQ(items[3], chat);
  // The window cuts the spend before it is summed.
  auto const late = f.ledger(50, 0, 120);
  auto const spend = std::find_if(late.begin(), late.end(), [](Item const& i) { return i.kind == "ai_chat"; });
  ASSERT_NE(spend, late.end());
  // The draw of 30 at second 100 lies before the start at 120, so only the 20 drawn at 130
  // remains.
  EXPECT_EQ(spend->payment_minor, -20);

  // The sign of the amount decides the kind, not the status: -1000 with status "paid" is a refund,
  // while 1000 with status "refunded" stays a subscription line. Name and dates come from the
  // subscription row.
  EXPECT_EQ(items[4].kind, "subscription_refund");
  EXPECT_EQ(items[4].payment_minor, -1000);
  EXPECT_EQ(items[4].name, "Gold");
  EXPECT_EQ(items[4].starts_at, 1000);
  EXPECT_EQ(items[4].expires_at, 9000);
  EXPECT_EQ(items[4].payment_method, "card");
  EXPECT_EQ(items[4].device_scope, "both");
  EXPECT_EQ(items[5].kind, "subscription");
  EXPECT_EQ(items[5].status, "refunded");
}

TEST(MemberTransactionLedger, SameSecondOrderedByIdLargerFirst) {
  HistoryFixture f;
  // Inserted as b, c, a and from two sources, so neither insertion order nor a grouping by source
  // would give the expected result.
  f.purchase("b-purchase", 700);
  f.payment("c-payment", 300, "paid", 700);
  f.purchase("a-purchase", 700);
  EXPECT_EQ(ids_of(f.ledger(10)), (std::vector<std::string>{"c-payment", "b-purchase", "a-purchase"}));
}

TEST(MemberTransactionLedger, DebtChargeListedButNotAnOption) {
  HistoryFixture f;
  f.purchase("charge", 100, R"({"kind":"debt_charge"})");
  f.purchase("topup", 90);
  EXPECT_EQ(ids_of(f.ledger(10)), (std::vector<std::string>{"charge", "topup"}));
  auto const options = ms::get_member_purchase_options(f.c, "m");
  ASSERT_TRUE(options) << options.error();
  ASSERT_EQ(options->size(), 2u);  // the top-up and the subscription
  // The subscription is an option by itself: no payment was written for it, which is also why the
  // ledger above does not show it.
  EXPECT_EQ((*options)[0].purchase_id, "sub");
  EXPECT_EQ((*options)[1].purchase_id, "topup");
}

TEST(MemberSessionUsageHistory, DeviceNamesChargesAndPaging) {
  HistoryFixture f;
  // PC-4 has a blank name, and PC-2 is also the address of a console with a blank name. These set
  // up the cases where no display name is found.
  must(f.c.exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('PC-1', 'Seat 1', 0, 0), "
                "('PC-2', 'Seat 2', 0, 0), ('PC-4', '   ', 0, 0)"));
  must(f.c.exec("INSERT INTO consoles (id, name, console_type, mac_address, pricing_type, price) VALUES "
                "(1, 'PS5 left', 'ps5', 'CON-1', 'hourly', 100), (2, '  ', 'ps5', 'PC-2', 'hourly', 100)"));
  // One session to insert. The start times rise down the list, so the history returns it in
  // reverse.
  struct Link {
    char const* session;
    char const* mac;
    char const* scope;
    std::int64_t started;
  };
  for (auto const& l : std::vector<Link>{{"s-pc", "PC-1", "client", 100},
                                         {"s-console", "CON-9", "console_only", 200},
                                         {"s-blank", "PC-2", "client", 300},
                                         {"s-host", "NONE", "both", 400},
                                         {"s-spaces", "PC-4", "client_only", 500}}) {
    must(f.c.exec("INSERT INTO member_session_links (member_id, session_id, mac, device_scope, billed_minutes, "
                  "started_at) VALUES ('m', ?1, ?2, ?3, 10, ?4)",
                  l.session, l.mac, l.scope, l.started));
  }
  must(f.c.exec("UPDATE member_session_links SET status = 'closed', ended_at = 160 WHERE session_id = 's-pc'"));
  // The console session was archived with its console; the last one only
  // with a host name.
  must(f.c.exec("INSERT INTO sessions (runtime_session_id, session_type, console_id, hostname) VALUES "
                "('s-console', 'console', 1, ' box '), ('s-host', 'pc', NULL, '  host-7 ')"));
  // The charge of s-pc is the sum of its own draws, 70 + 30 = 100. The order's 500 falls in the
  // same period but has another reference and must not be added.
  f.spend("s-pc", 70, 120, "session_time");
  f.spend("s-pc", 30, 150, "session_time");
  f.spend("order:1", 500, 150);

  auto r = ms::get_member_session_usage_history(f.c, "m", 30, 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 5u);
  auto const& spaces = (*r)[0];
  EXPECT_EQ(spaces.session_id, "s-spaces");
  EXPECT_EQ(spaces.source, "client");
  EXPECT_EQ(spaces.display_name, std::nullopt);
  // The address "NONE" belongs to no client or console, so the trimmed host name serves as the
  // display name too.
  auto const& host = (*r)[1];
  EXPECT_EQ(host.display_name, "host-7");
  EXPECT_EQ(host.hostname, "host-7");
  EXPECT_EQ(host.device_scope, "both");
  // A blank console name found first does not fall through to the station.
  EXPECT_EQ((*r)[2].display_name, std::nullopt);
  // CON-9 is not the address of any console here. The name is found through console_id 1 of the
  // archived session.
  auto const& console = (*r)[3];
  EXPECT_EQ(console.display_name, "PS5 left");
  EXPECT_EQ(console.source, "console");
  EXPECT_EQ(console.device_scope, "console");
  EXPECT_EQ(console.hostname, "box");

  ms::MemberSessionUsageItem pc;
  pc.session_id = "s-pc";
  pc.source = "client";
  pc.device_scope = "client";
  pc.mac = "PC-1";
  pc.display_name = "Seat 1";
  pc.billed_minutes = 10;
  pc.charged_minor = 100;
  pc.started_at = 100;
  pc.ended_at = 160;
  pc.status = "closed";
  EXPECT_EQ((*r)[4], pc);

  // The window 150 to 450 leaves s-host, s-blank and s-console, newest first. Offset 1 skips
  // s-host, and limit 2 takes the rest.
  auto page = ms::get_member_session_usage_history(f.c, "m", 2, 1, 150, 450);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].session_id, "s-blank");
  EXPECT_EQ((*page)[1].session_id, "s-console");
  // As in the ledger, a limit of 0 still returns one line.
  auto one = ms::get_member_session_usage_history(f.c, "m", 0, 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  auto missing = ms::get_member_session_usage_history(f.c, "ghost", 30, 0, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "memberNotFound");
}

TEST(MemberLoginHistory, SuccessWithAMemberSetsLastSeen) {
  HistoryFixture f;
  // The login to record and whether it should set the member's last-seen time. That takes both a
  // success and a known member; the first two cases lack one each.
  struct Case {
    char const* username;
    std::optional<std::string_view> member;
    bool success;
    bool sets_last_seen;
  };
  for (auto const& k : std::vector<Case>{{"m", std::string_view("m"), false, false},
                                         {"nobody", std::nullopt, true, false},
                                         {"m", std::string_view("m"), true, true}}) {
    // Cleared before each case, so that a time set by an earlier one can't be taken for this
    // one's.
    must(f.c.exec("UPDATE members SET last_seen = NULL WHERE id = 'm'"));
    auto r = ms::record_member_login_history(f.c, k.username, k.member, k.success, std::string_view("why"),
                                             std::string_view("AA:BB"), std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(int_of(f.c, "SELECT last_seen IS NOT NULL FROM members WHERE id = 'm'"), k.sets_last_seen ? 1 : 0)
        << k.username << k.success;
  }
  // The nullable columns are replaced by '-' because in SQLite joining text with NULL gives NULL,
  // and group_concat would then skip the whole row.
  EXPECT_EQ(text_of(f.c, "SELECT group_concat(username || ':' || COALESCE(member_id, '-') || ':' || success || ':' "
                         "|| reason || ':' || mac || ':' || COALESCE(ip, '-') || ':' || COALESCE(cashier_id, '-'), "
                         "' ') FROM member_login_history ORDER BY id"),
            "m:m:0:why:AA:BB:-:- nobody:-:1:why:AA:BB:-:- m:m:1:why:AA:BB:-:-");
  // No time is passed in, so the call itself has to stamp all three rows, the failed login
  // included.
  EXPECT_EQ(int_of(f.c, "SELECT COUNT(*) FROM member_login_history WHERE timestamp > 0"), 3);
}

}  // namespace
