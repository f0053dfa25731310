// The bulk member import and its opening lots: balances become the right
// lots, taken usernames are skipped, and any failure leaves nothing behind.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/import.hpp"
#include "veradazud_db/members/queries.hpp"

namespace {

using namespace vz_test;
namespace mq = veradazud_db::members::queries;
namespace gen = veradazud_types::types::general;

// The display name gets extra blanks so that the import has something to trim: " Alice " goes in
// with two on each side and is stored as "Alice".
gen::MemberImportRow row(std::string username) {
  gen::MemberImportRow r;
  r.member.username = std::move(username);
  r.member.display_name = " " + r.member.username + " ";
  return r;
}

// Every lot of the member as "kind:source:total/remaining:status:note", in a
// fixed order.
std::string lots(Connection& c, std::string const& username) {
  // Wallet and time lots share one text shape and are sorted as text, so "time" comes before
  // "wallet" and "bonus" before "paid". The username is joined into the SQL and has to match the
  // stored, normalised form, such as "alice".
  return text_of(c, "SELECT COALESCE(group_concat(x, ' '), '') FROM (SELECT 'wallet:' || source_kind || ':' || "
                    "total_minor || '/' || remaining_minor || ':' || status || ':' || note AS x FROM member_wallet_lots "
                    "WHERE member_id = (SELECT id FROM members WHERE username = '" + username + "') "
                    "UNION ALL SELECT 'time:' || source_kind || ':' || total_minutes || '/' || remaining_minutes || ':' "
                    "|| status || ':' || note FROM member_time_lots WHERE member_id = (SELECT id FROM members WHERE "
                    "username = '" + username + "') ORDER BY x)");
}

TEST(MemberImport, BalancesBecomeLots) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "cash-1");
  // This account exists before the import. The row "Taken" below differs from it only in letter
  // case and has to be skipped, with its 500 not credited.
  ASSERT_TRUE(mq::add_member(c, [] {
    gen::Member m;
    m.username = "taken";
    m.plain_password = "pw";
    m.display_name = "T";
    return m;
  }()));

  std::vector<gen::MemberImportRow> rows;
  auto a = row(" Alice ");
  a.member.plain_password = "pw1";
  a.member.gender = " Female ";
  a.member.avatar_url = "  ";
  a.wallet_amount_minor = 500;
  a.bonus_amount_minor = 50;
  a.wallet_minutes = 120;
  a.remain_minutes = 90;  // ignored: wallet minutes are given
  // Used time becomes a lot of its own, already spent: 45 minutes in total and 0 remaining.
  a.used_minutes = 45;
  rows.push_back(a);
  auto b = row("bob");
  b.remain_minutes = 90;  // the paid time when no other minutes are given
  rows.push_back(b);
  auto cy = row("cy");
  cy.bonus_minutes = 15;
  cy.remain_minutes = 90;  // ignored: bonus minutes are given
  // A negative amount yields no lot and does not fail the row.
  cy.wallet_amount_minor = -5;
  rows.push_back(cy);
  auto again = row("ALICE");  // an earlier row has the name
  again.wallet_amount_minor = 999;
  rows.push_back(again);
  auto old = row("Taken");
  old.wallet_amount_minor = 500;
  rows.push_back(old);

  auto const result = mq::bulk_add_members(c, rows, std::string("cash-1"));
  ASSERT_TRUE(result) << result.error();
  // Three rows are added (Alice, bob, cy) and two skipped (ALICE, Taken).
  EXPECT_EQ(*result, (gen::BulkImportResult{3, 2, {}}));
  EXPECT_EQ(lots(c, "alice"),
            "time:paid:120/120:active:csv_import time:paid:45/0:consumed:csv_import_legacy_used "
            "wallet:bonus:50/50:active:csv_import wallet:paid:500/500:active:csv_import");
  EXPECT_EQ(lots(c, "bob"), "time:paid:90/90:active:csv_import");
  EXPECT_EQ(lots(c, "cy"), "time:bonus:15/15:active:csv_import");
  EXPECT_EQ(lots(c, "taken"), "");
  // The spent lot comes with a consumption row for the same 45 minutes, so the lot's total less
  // its consumptions equals what remains.
  EXPECT_EQ(int_of(c, "SELECT SUM(consumed_minutes) FROM member_time_consumptions WHERE note = "
                      "'csv_import_legacy_used' AND context_type = 'refund_adjustment'"),
            45);
  // Alice's paid and bonus lots. Neither the skipped rows nor the negative amount added a wallet
  // lot.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_wallet_lots WHERE cashier_id = 'cash-1'"), 2);
  EXPECT_EQ(text_of(c, "SELECT display_name || '/' || gender || '/' || COALESCE(avatar_url, 'null') || '/' || "
                       "cashier_id FROM members WHERE username = 'alice'"),
            "Alice/female/null/cash-1");
  // The import sends no notices of its own.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type <> 'member'"), 0);

  // Passwords: the given one opens the account; a blank one gives an
  // account no password opens.
  EXPECT_TRUE(mq::member_login(c, "alice", "pw1"));
  // Bob's row had no password, yet a hash is stored for him. member_has_password therefore says
  // that a hash exists, not that somebody can log in with it.
  auto const bob_id = *mq::get_member_userid(c, "bob");
  EXPECT_TRUE(*mq::member_has_password(c, bob_id));
  EXPECT_FALSE(mq::member_login(c, "bob", ""));
}

TEST(MemberImport, ABadRowLeavesNothing) {
  SettlementDb db;
  auto& c = db.c();
  std::vector<gen::MemberImportRow> rows;
  // Four good rows stand before the bad one, so empty tables afterwards show that work already
  // done was undone, not merely that the import stopped.
  for (auto const* name : {"a", "b", "c", "d"}) {
    auto r = row(name);
    r.wallet_amount_minor = 100;
    rows.push_back(r);
  }
  rows.push_back(row("   "));
  EXPECT_EQ(mq::bulk_add_members(c, rows, std::nullopt).error(), "usernameRequired");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM members"), 0);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_wallet_lots"), 0);

  // A database refusal of a lot (an unknown cashier) undoes the whole list too.
  rows.pop_back();
  // With the blank row removed, the list fails only because of the cashier. The error then carries
  // the database's own text instead of a short code.
  auto const refused = mq::bulk_add_members(c, rows, std::string("no-such-cashier"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("FOREIGN KEY"), std::string::npos) << refused.error();
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM members"), 0);

  // An empty list is a success with nothing added or skipped.
  EXPECT_EQ(*mq::bulk_add_members(c, {}, std::nullopt), gen::BulkImportResult{});
}

TEST(MemberImport, OpeningLots) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-1");
  // The last argument decides whether a cloud notice is queued. The first call must leave the
  // queue empty, so that the payload read below can only be the second one's.
  ASSERT_TRUE(mq::insert_time_lot(c, "m-1", "paid", 90, std::nullopt, "n", false));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM cloud_sync_queue"), 0);
  ASSERT_TRUE(mq::insert_time_lot(c, "m-1", "bonus", 90, std::nullopt, "n", true));
  // The lot's id is generated, so the expected text reads it back from the queue row. The keys
  // stand in alphabetical order.
  EXPECT_EQ(text_of(c, "SELECT entity_type || ' ' || payload FROM cloud_sync_queue"),
            "time_lot {\"id\":\"" + text_of(c, "SELECT entity_id FROM cloud_sync_queue") +
                "\",\"member_id\":\"m-1\",\"minutes\":90,\"note\":\"n\",\"source_kind\":\"bonus\"}");
  // Both lots are stored alike, with or without a notice.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_time_lots WHERE device_scope = 'both' AND status = 'active' AND "
                      "expires_at IS NULL AND total_minutes = 90 AND remaining_minutes = 90"),
            2);

  // A negative amount, an unknown source kind and an unknown cashier are each refused, and none of
  // them leaves a row.
  EXPECT_FALSE(mq::insert_wallet_lot_record(c, "m-1", "paid", -1, std::nullopt, "n"));
  EXPECT_FALSE(mq::insert_wallet_lot_record(c, "m-1", "gift", 10, std::nullopt, "n"));
  EXPECT_FALSE(mq::insert_wallet_lot_record(c, "m-1", "paid", 10, std::string_view("nobody"), "n"));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_wallet_lots"), 0);

  // This variant takes no switch: the notice goes with the lot. A wallet notice carries
  // "amount_minor" where a time notice carries "minutes".
  ASSERT_TRUE(mq::insert_wallet_lot_with_required_sync(c, "m-1", "paid", 250, std::nullopt, "cloud_payment"));
  auto const lot = text_of(c, "SELECT id FROM member_wallet_lots");
  EXPECT_EQ(text_of(c, "SELECT payload FROM cloud_sync_queue WHERE entity_type = 'wallet_lot'"),
            "{\"amount_minor\":250,\"id\":\"" + lot +
                "\",\"member_id\":\"m-1\",\"note\":\"cloud_payment\",\"source_kind\":\"paid\"}");
}

}  // namespace
