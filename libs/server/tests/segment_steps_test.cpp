/*
 * Checks how a session's time is cut into priced segments and what each segment costs. A segment
 * is opened with its slot, multiplier and base price, and closing it stores the amount and the
 * reason. The other steps work on plain records without a database: the cost so far of an open
 * segment, whether the slot or price has moved on, where a segment starts after a break, and how a
 * stretch of time splits at tier boundaries. Amounts are rounded up to a whole unit. A segment has
 * to be opened before a close can find it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pricing_test_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/segment_steps.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace q = veradazud_db::session_pricing::queries;
using namespace vz_pricing_test;

namespace {

class SegmentSteps : public PricingTest {};

// No end means the segment is still open. The multiplier keeps its default, which the amounts
// below show to be 1.0.
q::PricingSegmentRecord seg(std::int64_t start, std::optional<std::int64_t> end) {
  q::PricingSegmentRecord r;
  r.session_id = "s1";
  r.segment_start = start;
  r.segment_end = end;
  r.pricing_slot_id = "base";
  r.base_price_snapshot = 1200;
  return r;
}

}  // namespace

TEST_F(SegmentSteps, ClosingNeverHappensAtTheStart) {
  auto db = schema_db();
  auto s = cafe();
  s.pricing.base_price_per_hour = 1500;
  ASSERT_TRUE(sp::open_next_segment(*db, "s1", "aa", 1.5, 1000, " ", 1500, "session_start"));
  EXPECT_EQ((*q::get_open_segment(*db, "s1"))->pricing_slot_id, "base");  // a blank slot id reads as base
  // A close at or before the start answers false and leaves the segment open, which is why the
  // close at 1601 still finds it.
  EXPECT_EQ(*sp::close_current_segment(*db, "s1", 1000, s, "tick"), false);
  EXPECT_EQ(*sp::close_current_segment(*db, "s1", 999, s, "tick"), false);
  // 1,500 x 1.5 over 601 s = 375.625 -> 376
  EXPECT_EQ(*sp::close_current_segment(*db, "s1", 1601, s, "pause"), true);
  auto const closed = (*q::list_segments(*db, "s1"))[0];
  EXPECT_EQ(closed.calculated_amount, 376);
  EXPECT_EQ(closed.boundary_reason, "pause");  // the reason of the close replaces that of the open
  // With no open segment left a close answers false; it is not an error.
  EXPECT_EQ(*sp::close_current_segment(*db, "s1", 1700, s, "tick"), false);

  // One second after the start, by the minute: one whole minute of 1,500 x 1.5 / 60 = 37.5 -> 38.
  s.pricing.calculate_by_minutes = true;
  // This adds a second row, so the list below is read at index 1 while the closed first row stays
  // as it was.
  ASSERT_TRUE(sp::open_next_segment(*db, "s1", "aa", 1.5, 2000, "orange", 1500, "resume"));
  EXPECT_EQ(*sp::close_current_segment(*db, "s1", 2001, s, "tick"), true);
  EXPECT_EQ((*q::list_segments(*db, "s1"))[1].calculated_amount, 38);
}

TEST_F(SegmentSteps, OpenPartial) {
  auto s = cafe();
  auto open = seg(1000, std::nullopt);
  EXPECT_EQ(sp::compute_open_partial(std::nullopt, 5000, s), 0);
  EXPECT_EQ(sp::compute_open_partial(open, 1000, s), 0);
  // Rounding to the nearest unit would give 20, so this value pins the rounding up.
  EXPECT_EQ(sp::compute_open_partial(open, 1061, s), 21);  // 1,200 x 61 / 3600 = 20.3 -> 21
  s.pricing.calculate_by_minutes = true;
  // By the minute, 61 s count as two begun minutes: 1,200 x 2 / 60 = 40.
  EXPECT_EQ(sp::compute_open_partial(open, 1061, s), 40);  // 2 minutes
  open.multiplier = 0.0;
  EXPECT_EQ(sp::compute_open_partial(open, 5000, s), 0);
  // NaN slips through an ordinary comparison with zero, yet it must give 0 here and not spoil a
  // sum.
  open.multiplier = std::nan("");
  EXPECT_EQ(sp::compute_open_partial(open, 5000, s), 0);
  open.multiplier = 1.0;
  open.base_price_snapshot = 0;
  EXPECT_EQ(sp::compute_open_partial(open, 5000, s), 0);
}

TEST_F(SegmentSteps, SlotChanges) {
  auto const open = seg(1000, std::nullopt);
  struct Case {
    char const* what;
    sp::ResolvedPricingSlot slot;
    std::int64_t base;
    bool changed;
  };
  // 1.0 + 1e-17 is exactly 1.0 as a double, because the next value above 1.0 is about 2.2e-16
  // away; 1e-15 is several such steps and does show. The last case keeps slot and multiplier and
  // still counts as a change, since the base price is part of the comparison.
  Case const cases[] = {
      {"same", {"base", 1.0}, 1200, false},
      {"blank slot id reads as base", {" ", 1.0}, 1200, false},
      {"another tier", {"orange", 1.0}, 1200, true},
      {"multiplier moved by 1e-17: no change", {"base", 1.0 + 1e-17}, 1200, false},
      {"multiplier moved by 1e-15", {"base", 1.0 + 1e-15}, 1200, true},
      {"NaN difference is no change", {"base", std::nan("")}, 1200, false},
      {"group price 1,200 -> 1,500", {"base", 1.0}, 1500, true},
  };
  for (auto const& c : cases) EXPECT_EQ(sp::current_slot_changed(open, c.slot, c.base), c.changed) << c.what;
  // Without an open segment there is nothing to compare, so even a different slot and price are no
  // change.
  EXPECT_FALSE(sp::current_slot_changed(std::nullopt, {"orange", 3.0}, 1));
}

TEST_F(SegmentSteps, WhereAReopenedSegmentStarts) {
  struct Case {
    char const* what;
    std::vector<q::PricingSegmentRecord> segments;
    std::optional<std::int64_t> start_time;
    std::uint32_t offline;
    std::int64_t expected;
  };
  // The start is now minus the offline seconds, raised to the last priced moment and to the
  // session's start, and capped at now. For the first case 10,000 - 300 = 9,700, which is later
  // than 9,500 and 9,000, so it stands. Raising it keeps time from being priced twice. With
  // neither segments nor a start time there is no lower bound to trust, and the answer is now.
  Case const cases[] = {
      {"300 s back from 10,000, last priced 9,500", {seg(9000, 9500)}, 9000, 300, 9700},
      {"never before the last priced moment", {seg(9000, 9900)}, 9000, 300, 9900},
      {"no offline seconds: now", {seg(9000, 9500)}, 9000, 0, 10000},
      {"never before the session's start", {}, 9800, 600, 9800},
      {"no segments, no start: now", {}, std::nullopt, 600, 10000},
      {"segments without start_time", {seg(9000, 9200)}, std::nullopt, 600, 9400},
      {"an open segment counts up to now", {seg(9000, std::nullopt)}, 9000, 600, 10000},
      {"never after now", {seg(9000, 12000)}, 9000, 600, 10000},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sp::reopened_segment_start(c.segments, c.start_time, c.offline, 10000), c.expected) << c.what;
  }
}

TEST_F(SegmentSteps, BackfillPieces) {
  auto const s = cafe();
  // 17:59:30 to 18:01:00 across the orange tier at 18:00: two pieces.
  auto pieces = sp::backfill_slot_pieces(s, at(0, 17, 59, 30), at(0, 18, 1));
  ASSERT_EQ(pieces.size(), 2u);
  // A piece holds only its start and its slot; it lasts until the next piece begins. The first
  // starts where the range does, not at the start of its slot.
  EXPECT_EQ(pieces[0].first, at(0, 17, 59, 30));
  EXPECT_EQ(pieces[0].second.id, "base");
  EXPECT_EQ(pieces[1].first, at(0, 18));
  EXPECT_EQ(pieces[1].second.id, "orange");
  // Inside one slot: one piece.
  EXPECT_EQ(sp::backfill_slot_pieces(s, at(0, 17, 59, 30), at(0, 17, 59, 50)).size(), 1u);
  // A piece may begin exactly at the end.
  EXPECT_EQ(sp::backfill_slot_pieces(s, at(0, 17, 50), at(0, 18)).back().first, at(0, 18));
  // 17:30 to 23:30 crosses two tier boundaries.
  pieces = sp::backfill_slot_pieces(s, at(0, 17, 30), at(0, 23, 30));
  // The pieces start at 17:30, 18:00 and 23:00.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].first, at(0, 23));
  EXPECT_EQ(pieces[2].second.multiplier, 2.0);
}
