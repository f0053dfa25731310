/*
 * Runs the session pricing segment queries and the prepaid counters against an in-memory database
 * that the fixture makes new for each test. A segment is opened, then closed, moved or deleted by
 * later calls, and the tests read it back through the listing to see what was stored. Most
 * refusals come back as a false value inside a successful result, while a broken table constraint
 * comes back as an error with SQLite's text. The last test needs a settlement row and a runtime
 * session row in place, because recording prepaid use touches both.
 */
#include <gtest/gtest.h>

#include <vector>

#include "session_store_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"

namespace q = veradazud_db::session_pricing::queries;
using vz_test::int_of;
using vz_test::must;

namespace {

class Segments : public ::testing::Test {
 protected:
  std::unique_ptr<veradazud_db::Connection> db = vz_test::schema_db();

  // Opens a segment for session s1 with fixed slot, multiplier and price, so a test chooses just
  // the start and the reason. A failed insert is recorded as a non-fatal failure and gives id 0,
  // so the caller runs on with an id that came from no insert.
  std::int64_t open(std::int64_t start, char const* reason = "session_start") {
    auto id = q::insert_open_segment(*db, "s1", "aa", start, "base", 1.0, 1200, reason);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id ? *id : 0;
  }
};

}  // namespace

TEST_F(Segments, AtMostOneOpenSegmentPerSession) {
  open(1000);
  // Start, slot and reason all differ from the first segment, so the clash can only come from the
  // session already having one open.
  auto second = q::insert_open_segment(*db, "s1", "aa", 1010, "blue", 1.5, 1200, "tick");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("UNIQUE"), std::string::npos);
  // Another session is not held up.
  EXPECT_TRUE(q::insert_open_segment(*db, "s2", "bb", 1010, "blue", 1.5, 1200, std::nullopt));

  // Closing without a reason keeps the one written at open.
  ASSERT_EQ(*q::close_open_segment(*db, "s1", 1600, 200, std::nullopt), true);
  auto segs = *q::list_segments(*db, "s1");
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].segment_end, 1600);
  EXPECT_EQ(segs[0].calculated_amount, 200);
  EXPECT_EQ(segs[0].boundary_reason, "session_start");
  EXPECT_FALSE(*q::get_open_segment(*db, "s1"));
  // With nothing left open, closing by session answers false and is not an error.
  EXPECT_EQ(*q::close_open_segment(*db, "s1", 1700, 1, "tick"), false);

  // The next one opens; closing before its start is refused by the table.
  auto id = open(1600);
  // 1500 lies before the start of 1600. The refused close leaves the segment open, which the next
  // three calls depend on.
  auto back = q::close_open_segment_by_id(*db, id, "s1", 1500, 0, "x");
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().find("CHECK"), std::string::npos);
  // The id alone is not enough: the session must match too, or no row is changed.
  EXPECT_EQ(*q::close_open_segment_by_id(*db, id, "other", 1700, 20, "x"), false);
  EXPECT_EQ(*q::close_open_segment_by_id(*db, id, "s1", 1700, 20, "session_stop"), true);
  EXPECT_EQ(*q::close_open_segment_by_id(*db, id, "s1", 1800, 40, "session_stop"), false);  // once only
  // Still 1700, so the late close at 1800 changed nothing. Index 1 is the second segment, as it
  // starts at 1600 and the first at 1000.
  EXPECT_EQ((*q::list_segments(*db, "s1"))[1].segment_end, 1700);
}

TEST_F(Segments, ListingIsByStartThenId) {
  // The later segment goes in first, so insertion order and start order disagree and a listing by
  // id alone would fail below.
  ASSERT_TRUE(q::insert_closed_segment(*db, "s1", "aa", 2000, 2100, "blue", 1.5, 1000, 42, "pricing_slot_change"));
  ASSERT_TRUE(q::insert_closed_segment(*db, "s1", "aa", 1000, 2000, "base", 1.0, 1000, 278, "session_start"));
  open(2100);
  auto segs = *q::list_segments(*db, "s1");
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].segment_start, 1000);
  EXPECT_EQ(segs[1].pricing_slot_id, "blue");
  EXPECT_DOUBLE_EQ(segs[1].multiplier, 1.5);
  EXPECT_FALSE(segs[2].segment_end);
  EXPECT_EQ((*q::get_open_segment(*db, "s1"))->segment_start, 2100);
}

TEST_F(Segments, MovingAStartNeedsTheExpectedStart) {
  auto id = *q::insert_closed_segment(*db, "s1", "aa", 1000, 2000, "base", 1.0, 1000, 278, std::nullopt);
  EXPECT_EQ(*q::move_segment_start(*db, id, "s1", 999, 900, 300), false);   // stale expectation
  // The closed segment ends at 2000. Here a start past the end gives false, unlike a close before
  // the start, which surfaces as a CHECK error.
  EXPECT_EQ(*q::move_segment_start(*db, id, "s1", 1000, 2001, 0), false);   // past the end
  EXPECT_EQ(*q::move_segment_start(*db, id, "s1", 1000, 900, 306), true);
  // The move before it set the start to 900, so an expected start of 1000 no longer matches. This
  // is what stops two callers from both moving the same segment.
  EXPECT_EQ(*q::move_segment_start(*db, id, "s1", 1000, 800, 333), false);  // a second, stale move
  auto seg = (*q::list_segments(*db, "s1"))[0];
  EXPECT_EQ(seg.segment_start, 900);
  EXPECT_EQ(seg.calculated_amount, 306);
}

TEST_F(Segments, DeletingClosedSegmentsLeavesTheOpenOne) {
  auto a = *q::insert_closed_segment(*db, "s1", "aa", 1000, 1100, "base", 1.0, 1000, 28, std::nullopt);
  auto b = *q::insert_closed_segment(*db, "s1", "aa", 1100, 1200, "base", 1.0, 1000, 28, std::nullopt);
  auto o = open(1200);
  // Two closed segments, the open one and an id that does not exist. The last two are skipped
  // without an error, so the count is 2.
  std::vector<std::int64_t> const ids{a, o, b, 999};
  EXPECT_EQ(*q::delete_closed_segments(*db, "s1", ids), 2);
  // An empty id list deletes nothing; it is not read as "no filter".
  EXPECT_EQ(*q::delete_closed_segments(*db, "s1", {}), 0);
  EXPECT_EQ(q::list_segments(*db, "s1")->size(), 1u);
}

TEST_F(Segments, UsedSecondsCountTheOpenSegmentToNow) {
  EXPECT_EQ(*q::sum_session_used_seconds(*db, "s1", 5000), 0);
  ASSERT_TRUE(q::insert_closed_segment(*db, "s1", "aa", 1000, 1600, "base", 1.0, 1000, 0, std::nullopt));
  ASSERT_TRUE(q::insert_closed_segment(*db, "s1", "aa", 2000, 2300, "base", 1.0, 1000, 0, std::nullopt));
  open(3000);
  // The gaps from 1600 to 2000 and from 2300 to 3000 are not counted, and the open segment adds
  // 3120 - 3000 = 120.
  EXPECT_EQ(*q::sum_session_used_seconds(*db, "s1", 3120), 600 + 300 + 120);
}

TEST_F(Segments, PrepaidCountersNeverGoBelowZero) {
  // No settlement row exists yet, and both readers answer zero for that instead of failing.
  EXPECT_EQ(*q::prepaid_consumed_seconds(*db, "s1"), 0u);
  EXPECT_EQ(*q::prepaid_goods_consumption(*db, "s1"), (std::pair<std::uint32_t, std::int64_t>{0, 0}));
  must(*db, "INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, computed_amount, "
            "charged_amount, currency, prepaid_consumed_seconds, prepaid_goods_minor) "
            "VALUES ('s1', 'PrePaid', 'start', 0, 0, '$', -5, -5)");
  // The row holds -5 in both columns, yet the readers give 0.
  EXPECT_EQ(*q::prepaid_consumed_seconds(*db, "s1"), 0u);
  EXPECT_EQ(q::prepaid_goods_consumption(*db, "s1")->second, 0);

  // Back to zero, so the sums below start from a known value and not from -5.
  must(*db, "UPDATE session_pricing_settlements SET prepaid_consumed_seconds = 0, prepaid_goods_minor = 0");
  q::RuntimeSessionSnapshot rt;
  rt.mac_address = "aa";
  rt.session_id = "s1";
  rt.status = "Online";
  // Has to be a JSON object, because recording consumption rewrites this text with the new total.
  rt.session_info_json = R"({"used_seconds":100})";
  ASSERT_TRUE(q::upsert_runtime_session(*db, rt));
  // Seconds cut without goods: only the consumed counter moves.
  ASSERT_TRUE(q::record_prepaid_goods_consumption(*db, "aa", "s1", 300, 0, 3300));
  EXPECT_EQ(*q::prepaid_consumed_seconds(*db, "s1"), 300u);
  EXPECT_EQ(*q::prepaid_goods_consumption(*db, "s1"), (std::pair<std::uint32_t, std::int64_t>{0, 0}));
  // The goods seconds end at 120 and not 420, since the 300 seconds before came with no goods
  // amount.
  ASSERT_TRUE(q::record_prepaid_goods_consumption(*db, "aa", "s1", 120, 250, 3180));
  EXPECT_EQ(*q::prepaid_goods_consumption(*db, "s1"), (std::pair<std::uint32_t, std::int64_t>{120, 250}));
  EXPECT_EQ(*q::runtime_session_total(*db, "aa", "s1"), 3180u);
  // Takes away more than was ever recorded; the counters stop at 0 instead of going to minus
  // values.
  ASSERT_TRUE(q::record_prepaid_goods_consumption(*db, "aa", "s1", -1000, -1000, 3180));
  EXPECT_EQ(*q::prepaid_consumed_seconds(*db, "s1"), 0u);
  EXPECT_EQ(*q::prepaid_goods_consumption(*db, "s1"), (std::pair<std::uint32_t, std::int64_t>{0, 0}));

  // A session record that is no object fails the rewrite, and the counters roll back.
  must(*db, "UPDATE client_runtime_sessions SET session_info_json = '[]'");
  auto r = q::record_prepaid_goods_consumption(*db, "aa", "s1", 60, 100, 3000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "runtime snapshot: not an object");
  EXPECT_EQ(*q::prepaid_consumed_seconds(*db, "s1"), 0u);
  EXPECT_FALSE(db->in_transaction());
  // No runtime row at all is no error.
  ASSERT_TRUE(q::delete_runtime_session(*db, "aa"));
  EXPECT_TRUE(q::record_prepaid_goods_consumption(*db, "aa", "s1", 60, 100, 3000));
}
