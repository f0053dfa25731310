// The console session settlement and cancel with the real stores on a
// database file: the archived row, its clipped usage intervals, the member
// link, and the ledger read back against the session's bill.

#include <gtest/gtest.h>

#include <limits>

#include "console_store_support.hpp"
#include "money_test_db.hpp"
#include "settlement_test_support.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/settlement/stores.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;
using Seg = sq::ConsoleUsageSegmentInput;

// Flattens the stored intervals of one row into text such as "1000-1100,1100-1150", so that a case
// can compare them in one step. group_concat over no rows gives NULL, which COALESCE turns into
// the empty text.
std::string intervals(Connection& c, std::int64_t row) {
  return text_of(c, "SELECT COALESCE(group_concat(start_time || '-' || end_time, ','), '') FROM (SELECT * FROM "
                    "console_alt_sessions WHERE session_id = " + std::to_string(row) + " ORDER BY start_time)");
}

// The window is fixed at 1000 to 1200, which holds 200 seconds. The used time is passed apart from
// the segments so that a case can make the two disagree. Device and start stay the same between
// calls, so repeated settlements address the same session.
sq::ConsoleSettlementInput input(std::uint32_t device, std::vector<Seg> segs, std::uint32_t used) {
  sq::ConsoleSettlementInput in;
  in.device_id = device;
  in.start_time = 1000;
  in.end_time = 1200;
  in.usage_segments = std::move(segs);
  in.used_time = used;
  in.total_time = used;
  in.hourly_price = 600;
  in.amount = 250;
  in.controller_count = 1;
  in.mac = "console:" + std::to_string(device);
  return in;
}

TEST(ConsoleIntervalClipping, Cases) {
  struct Case {
    char const* what;
    std::vector<Seg> segs;
    // The budget in seconds. The intervals that are kept must add up to exactly this; if they
    // cannot reach it, none are kept.
    std::uint32_t used;
    std::vector<Seg> want;
  };
  // With the smallest value in the saturating case, this makes a segment whose length does not fit
  // in 64 bits, so the ends have to be cut to the window before anything is subtracted.
  auto const big = std::numeric_limits<std::int64_t>::max();
  std::vector<Case> const cases{
      {"overlap removed", {{1050, 1150}, {1000, 1100}}, 150, {{1000, 1100}, {1100, 1150}}},
      {"cut to the budget", {{1000, 1100}, {1100, 1200}}, 150, {{1000, 1100}, {1100, 1150}}},
      {"short of the budget", {{1000, 1100}, {1100, 1200}}, 250, {}},
      {"nothing used", {{1000, 1100}}, 0, {}},
      {"outside the window", {{100, 900}, {1300, 1400}, {1000, 1010}}, 10, {{1000, 1010}}},
      {"clipped to the window", {{900, 1250}}, 200, {{1000, 1200}}},
      {"overflowing ends saturate", {{std::numeric_limits<std::int64_t>::min(), big}}, 200, {{1000, 1200}}},
  };
  // All cases use the window 1000 to 1200. In the first, the segments are sorted and the later one
  // loses its overlap: 100 + 50 = 150, the full budget. In the third, 200 seconds cannot fill 250,
  // so the whole list is dropped instead of being stored incomplete.
  for (auto const& c : cases) {
    EXPECT_EQ(sq::clip_console_usage_intervals(c.segs, 1000, 1200, c.used), c.want) << c.what;
  }
  // A window reaching the largest time: nothing wraps.
  auto const far = sq::clip_console_usage_intervals({{big - 10, big}}, big - 10, big, 10);
  // A fatal check, because the next line indexes the first element.
  ASSERT_EQ(far.size(), 1u);
  // The segment is 10 seconds long and so is the budget, so its end must stay at the limit itself.
  EXPECT_EQ(far[0].end_time, big);
}

class ConsoleCommitTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test starts from its own database with one
  // console and the member m1.
  ConsoleCommitTest() : g_(tmp_.conn()), c_(*g_) {
    device_ = static_cast<std::uint32_t>(add_console_row(c_, "PS5-1"));
    add_member_row(c_, "m1");
  }
  // Despite its name, this runs any query that gives one integer. The tests also read single
  // columns through it, such as the amount, which relies on the table holding one matching row.
  std::int64_t count(std::string const& sql) { return int_of(c_, sql); }

  // The order of these members matters: the guard takes its connection from tmp_, and c_ refers to
  // what the guard holds. They are built from top to bottom and destroyed in reverse.
  money_test::TempDb tmp_;
  veradazud_db::ConnGuard g_;
  Connection& c_;
  sq::SettlementStores const stores_ = sq::production_settlement_stores();
  std::uint32_t device_ = 0;
};

TEST_F(ConsoleCommitTest, SettlementStoresTheRowAndItsIntervals) {
  struct Case {
    char const* what;
    std::vector<Seg> segs;
    std::uint32_t used;
    char const* stored;
  };
  // Each case settles the same session again: the row is rewritten, and its
  // earlier intervals never linger.
  for (auto const& k : {Case{"overlap", {{1000, 1100}, {1050, 1150}}, 150, "1000-1100,1100-1150"},
                        Case{"short", {{1000, 1100}, {1100, 1200}}, 250, ""},
                        Case{"exact", {{1000, 1100}, {1100, 1200}}, 200, "1000-1100,1100-1200"}}) {
    // Device and start are the same in every round, which is what makes the store find the earlier
    // row. The count therefore stays at 1 while the used time changes.
    auto r = sq::commit_console_session_settlement(c_, input(device_, k.segs, k.used), stores_);
    ASSERT_TRUE(r) << k.what << ": " << r.error();
    EXPECT_EQ(intervals(c_, *r), k.stored) << k.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM console_sessions"), 1) << k.what;
    // In the "short" case the row still records 250 used seconds although it has no intervals, so
    // archived intervals cannot be assumed to add up to used_time.
    EXPECT_EQ(count("SELECT used_time FROM console_sessions"), k.used) << k.what;
    EXPECT_EQ(count("SELECT completed FROM console_sessions"), 1);
  }
  // The input carries no sale transaction, so three settlements leave the ledger empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 0);
}

TEST_F(ConsoleCommitTest, ReturnIfArchivedAnswersTheSameRowAndWritesNothing) {
  auto in = input(device_, {{1000, 1100}}, 100);
  // Switches from the rewriting seen in the test above to answering with the row already stored.
  in.return_if_archived = true;
  in.sale_transaction = ledger_row("consoles", 250);
  auto first = sq::commit_console_session_settlement(c_, in, stores_);
  ASSERT_TRUE(first) << first.error();
  // The repeat differs in amount and in segments, so any write would show as 999 or as 1000-1010.
  auto again = in;
  again.amount = 999;
  again.usage_segments = {{1000, 1010}};
  auto second = sq::commit_console_session_settlement(c_, again, stores_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(count("SELECT amount FROM console_sessions"), 250);
  EXPECT_EQ(intervals(c_, *first), "1000-1100");
  // The sale row of the bill, once, tied to the row with kind "console".
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 1);
  EXPECT_EQ(count("SELECT net_amount FROM transactions WHERE session_id = " + std::to_string(*first) +
                  " AND session_kind = 'console'"),
            250);
}

TEST_F(ConsoleCommitTest, SettlementClosesTheMemberLinkAndTheOpenOrders) {
  // The link must be open before the settlement. Its session text is repeated in member_close
  // below, and that text selects what is closed.
  ASSERT_TRUE(ms::link_member_session(c_, "m1", "console:1:m1:1000", std::string_view("PS5-1"), 1000,
                                      veradazud_types::types::general::MembershipDeviceScope::Console));
  // The station text has the same form as the mac that input() sets, which ties this order to the
  // session being settled.
  auto const order = add_order_row(c_, OrderSpec{}.station("console:" + std::to_string(device_)));
  add_line(c_, order, std::nullopt, 1, 300);
  auto in = input(device_, {{1000, 1100}}, 100);
  in.member_id = "m1";
  in.member_close = sq::CloseLinksOfSession{"console:1:m1:1000"};
  in.close_open_orders = true;
  ASSERT_TRUE(sq::commit_console_session_settlement(c_, in, stores_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM member_session_links WHERE ended_at IS NULL"), 0);
  EXPECT_EQ(text_of(c_, "SELECT status FROM orders WHERE id = " + std::to_string(order)), "closed");
  EXPECT_EQ(text_of(c_, "SELECT member_id FROM console_sessions"), "m1");
}

TEST_F(ConsoleCommitTest, CancelRules) {
  auto const mac = "console:" + std::to_string(device_);
  // A cash start sale and a part payment of the session.
  must(c_.exec("INSERT INTO transactions (transaction_type, mac, base_amount, vat_amount, gross_amount, net_amount, amount, "
               "currency, payment_method, note, timestamp, session_kind) "
               "VALUES ('consoles', ?1, 500, 0, 500, 500, 500, 'EUR', 'cash', 'Console Start', 990, 'console')",
               mac));
  // This row has no mac. What names its session is the note, with the console and the start time
  // 1000, whereas the sale above carries the mac. The cancel has to find both.
  must(c_.exec("INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, amount, "
               "currency, payment_method, note, timestamp, session_kind) "
               "VALUES ('consoles', 200, 0, 200, 200, 200, 'EUR', 'cash', ?1, 1100, 'console')",
               "partial_payment:console:" + std::to_string(device_) + ":1000"));

  sq::ConsoleCancelInput in;
  // The cancel carries a complete settlement because it archives the session as well, with its
  // intervals.
  in.settlement = input(device_, {{1000, 1100}}, 100);
  in.ledger_mac = mac;
  // The refund rows and the cancel row have different notes, so the checks below can leave the
  // cancel row out by its note.
  in.reversal_note = "session_cancel_reversal";
  in.cancel_transaction = ledger_row("consoles", 0);
  in.cancel_transaction.note = "session_cancel";

  // An open order refuses the cancel and writes nothing.
  auto const order = add_order_row(c_, OrderSpec{}.station(mac));
  auto refused = sq::commit_console_session_cancel(c_, in, stores_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sessionHasOpenOrders");
  EXPECT_EQ(count("SELECT COUNT(*) FROM console_sessions"), 0);
  // Still the two rows inserted above: no refund was written before the refusal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 2);
  // With the order gone, the very same input is accepted, so the order was the only obstacle.
  must(c_.exec("DELETE FROM orders WHERE id = ?1", order));

  auto done = sq::commit_console_session_cancel(c_, in, stores_);
  ASSERT_TRUE(done) << done.error();
  // 500 from the start sale plus 200 from the part payment.
  EXPECT_EQ(done->reversed_collections, 700);
  // One refund row per collection, and the ledger nets to zero.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE is_refund = 1 AND session_kind = 'console'"), 2);
  // Refund rows hold positive amounts and is_refund gives the sign, so a plain sum would give
  // 1400. With the sign it is 500 + 200 - 500 - 200 = 0.
  EXPECT_EQ(count("SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END), 0) FROM "
                  "transactions WHERE note <> 'session_cancel'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE note = 'session_cancel' AND session_id = " +
                  std::to_string(done->console_session_id)),
            1);
  // The input asked for 250, but a cancelled session is archived with no charge.
  EXPECT_EQ(count("SELECT amount + controller_charge FROM console_sessions"), 0);
  // The time of the cancel is the end time of the settlement input.
  EXPECT_EQ(count("SELECT cancelled_at FROM console_sessions"), 1200);
  EXPECT_EQ(intervals(c_, done->console_session_id), "1000-1100");

  // Taken after the successful cancel, so that the two refused calls below can be shown to add
  // nothing.
  auto const rows = count("SELECT COUNT(*) FROM transactions");
  // A settled row may be settled again, but a cancelled one may not; otherwise the bill would
  // return after its money was refunded.
  auto settle = sq::commit_console_session_settlement(c_, in.settlement, stores_);
  ASSERT_FALSE(settle);
  EXPECT_EQ(settle.error(), "consoleStateError");
  // A second cancel must be refused, or the 700 could be refunded twice.
  auto twice = sq::commit_console_session_cancel(c_, in, stores_);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "sessionNotCancellable");
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), rows);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE note = 'session_cancel'"), 1);
}

TEST_F(ConsoleCommitTest, GuestTabTakesTheSessionAndItsOrders) {
  auto const mac = "console:" + std::to_string(device_);
  auto const order = add_order_row(c_, OrderSpec{}.station(mac));
  auto in = input(device_, {{1000, 1100}}, 100);
  in.close_open_orders = true;
  // The first field is empty, so no existing tab is named and a new one is opened for the session.
  in.tab_charge = sq::TabChargeInput{std::nullopt, 1000, "Table 4", std::nullopt, std::nullopt, true};
  auto r = sq::commit_console_session_settlement(c_, in, stores_);
  ASSERT_TRUE(r) << r.error();
  auto const tab = count("SELECT tab_id FROM console_sessions");
  EXPECT_GT(tab, 0);
  EXPECT_EQ(count("SELECT tab_id FROM orders WHERE id = " + std::to_string(order)), tab);
  // close_open_orders is set here too, yet the order stays open: with a tab charge it moves to the
  // tab instead of being closed.
  EXPECT_EQ(text_of(c_, "SELECT status FROM orders WHERE id = " + std::to_string(order)), "open");

  // A new start makes this a different session, so a commit that went through would add a second
  // row.
  in.start_time = 2000;
  in.end_time = 2100;
  // No tab has this id, so the charge is refused, and the count below shows that the session row
  // was not kept either.
  in.tab_charge = sq::TabChargeInput{123456, std::nullopt, "", std::nullopt, std::nullopt, false};
  auto closed = sq::commit_console_session_settlement(c_, in, stores_);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "billNotOpen");
  EXPECT_EQ(count("SELECT COUNT(*) FROM console_sessions"), 1);
}

}  // namespace
