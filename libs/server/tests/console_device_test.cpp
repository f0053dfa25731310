// The console device: charges over time, time limits, start and stop,
// equipment counts, moving the start, usage segments, and the snapshot file
// each change leaves behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "test_env.hpp"
#include "veradazud_server/models/console_device/console_device.hpp"
#include "veradazud_server/models/console_device/snapshot.hpp"

namespace {

namespace cd = veradazud_server::models::console_device;
using cd::ConsoleDevice;
using veradazud_types::types::general::ConsoleEquipmentState;
using veradazud_types::types::general::ConsoleStatus;
using veradazud_types::types::general::Session;
using veradazud_types::types::settings::EquipmentChargeMode;
using veradazud_types::types::settings::EquipmentPricingRule;

// The device calls take the current time as an argument, so each test names its own seconds from
// this base and gets exact figures without waiting.
constexpr std::int64_t T0 = 1'700'000'000;

// Each test gets a fresh fixture and so its own folder. Devices made within one test share id 7
// and therefore one snapshot file.
class ConsoleDeviceTest : public ::testing::Test {
 protected:
  // Builds an idle device at 600 an hour, which is 10 a minute. The id is set on the device and on
  // its session info, and it must match the name in `file()`.
  ConsoleDevice make(std::int64_t price = 600, std::int64_t fee = 0, std::int64_t rounding = 0) {
    auto d = ConsoleDevice::make_new();
    d.device_id = 7;
    d.session_info.device_id = 7;
    d.name = "PS5-1";
    d.price_per_hour = price;
    d.startup_fee = fee;
    d.rounding = rounding;
    d.snapshot_dir = home_.root() / "consoles";
    return d;
  }
  std::filesystem::path file() const { return home_.root() / "consoles" / "7.jsonl"; }
  vz_test::TempHome home_;
};

// `cost` follows the time played, while `amount` moves only with completed hours: 89 minutes cost
// 890 but count as one hour, 600.
TEST_F(ConsoleDeviceTest, WalkInChargesByTheMinuteAndByCompletedHour) {
  struct Case {
    std::int64_t fee;
    std::int64_t played;
    std::int64_t amount;
    std::int64_t cost;
  };
  // 59 min * 600 / 60 = 590. In the last case a minute is worth 10, yet the cost is 500 and not
  // 510: the time does not come on top of the start-up fee.
  for (auto const& c : {Case{0, 59 * 60, 0, 590}, Case{0, 89 * 60, 600, 890}, Case{0, 90 * 60, 600, 900},
                        Case{500, 60, 500, 500}}) {
    auto d = make(600, c.fee);
    // A limit of 0 seconds means open-ended. After it come the prepaid flag, the prepaid amount,
    // the member, the user name, the equipment counts and the time.
    ASSERT_TRUE(d.start(0, false, 0, std::nullopt, std::nullopt, {}, T0));
    // False although time and charges moved on: the result is true in these tests when the update
    // changes the status.
    EXPECT_FALSE(d.update_timer_internal(false, T0 + c.played));
    EXPECT_EQ(d.used_seconds, c.played);
    EXPECT_EQ(d.amount, c.amount) << c.played;
    EXPECT_EQ(d.cost, c.cost) << c.played;
    EXPECT_EQ(d.status, ConsoleStatus::Online);
  }
}

TEST_F(ConsoleDeviceTest, PostPaidLimitReachedBecomesUnpaidOnceCutAtTheLimit) {
  auto d = make();
  ASSERT_TRUE(d.start(3600, false, 0, std::nullopt, std::nullopt, {}, T0));
  // The update arrives five seconds after the limit, as a loop that ticks late would.
  EXPECT_TRUE(d.update_timer_internal(false, T0 + 3605));
  EXPECT_EQ(d.status, ConsoleStatus::Unpaid);
  EXPECT_EQ(d.used_seconds, 3600u);
  // The overshoot, 3605 - 3600, is kept apart from the used time, so it is not billed.
  EXPECT_EQ(d.diff_remaining_seconds, 5u);
  EXPECT_EQ(d.remaining_seconds, 0u);
  ASSERT_EQ(d.session_info.sessions.size(), 1u);
  // The segment's end is pulled back to the limit instead of the time of the update, so the
  // segment and `used_seconds` agree.
  EXPECT_EQ(d.session_info.sessions[0].check_point, static_cast<std::uint64_t>(T0 + 3600));
  EXPECT_EQ(d.cost, 600);
  // Later cycles must leave an unpaid session alone, or its time would keep growing while it waits
  // for payment.
  EXPECT_FALSE(d.update_timer_internal(false, T0 + 3606));
  EXPECT_EQ(d.used_seconds, 3600u);
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(ConsoleDeviceTest, PrepaidLimitInTheLoopWaitsUnpaidButInAForcedUpdateEnds) {
  auto d = make();
  ASSERT_TRUE(d.start(600, true, 100, std::nullopt, std::nullopt, {}, T0));
  // False as the first argument is the loop's update and true the forced one. The loop leaves a
  // finished prepaid session for someone to close; the forced update closes it at once.
  EXPECT_TRUE(d.update_timer_internal(false, T0 + 601));
  EXPECT_EQ(d.status, ConsoleStatus::Unpaid);
  // 100 is the prepaid amount and also the price of 600 s at 600 an hour.
  EXPECT_EQ(d.cost, 100);
  EXPECT_EQ(d.used_seconds, 600u);
  EXPECT_FALSE(d.update_timer_internal(false, T0 + 602));

  auto e = make();
  ASSERT_TRUE(e.start(600, true, 100, std::nullopt, std::nullopt, {}, T0));
  EXPECT_TRUE(e.update_timer_internal(true, T0 + 700));
  EXPECT_EQ(e.status, ConsoleStatus::Idle);
  EXPECT_TRUE(e.session_info.sessions.empty());
  // Both devices write to the same path, so this also shows that nothing of the first one's
  // snapshot is left.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConsoleDeviceTest, StartRules) {
  auto d = make();
  // A member session ignores the limit and the prepaid amount.
  ASSERT_TRUE(d.start(600, true, 900, std::string("  m1 "), std::string(" ann "), {}, T0));
  EXPECT_EQ(d.member_id, "m1");
  EXPECT_EQ(d.user, "ann");
  EXPECT_FALSE(d.is_timelimited);
  EXPECT_FALSE(d.is_prepaid);
  // Zero stands for no limit, so the 600 passed in is dropped and not merely ignored by the timer.
  EXPECT_EQ(d.total_seconds, 0u);
  // The id joins device, member and start second, so a member's next session on the same device
  // gets a different one.
  EXPECT_EQ(d.member_session_id(), "console:7:m1:" + std::to_string(T0));
  // Running: a second start changes nothing.
  auto const before = d.json_text();
  EXPECT_FALSE(d.start(0, false, 0, std::nullopt, std::nullopt, {}, T0 + 5));
  EXPECT_EQ(d.json_text(), before);
  // Tables take no member and no money.
  auto t = make();
  t.is_table = true;
  ASSERT_TRUE(t.start(600, true, 900, std::string("m1"), std::nullopt, {}, T0));
  EXPECT_FALSE(t.member_id);
  EXPECT_FALSE(t.is_prepaid);
  EXPECT_EQ(t.cost, 0);
  // A console would owe about 666 for 4000 s at 600 an hour; a table's clock runs without
  // charging.
  t.update_timer_internal(false, T0 + 4000);
  EXPECT_EQ(t.amount, 0);
  EXPECT_EQ(t.cost, 0);
}

TEST_F(ConsoleDeviceTest, StopEndsOpenSessionsAndLeavesTimeLimitedPostPaidUnpaid) {
  auto d = make();
  // Stopping an idle device reports that nothing changed.
  EXPECT_FALSE(d.stop(T0));
  ASSERT_TRUE(d.start(0, false, 0, std::nullopt, std::nullopt, {}, T0));
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_TRUE(d.stop(T0 + 60));
  EXPECT_EQ(d.status, ConsoleStatus::Idle);
  EXPECT_FALSE(std::filesystem::exists(file()));

  auto e = make();
  ASSERT_TRUE(e.start(3600, false, 0, std::nullopt, std::nullopt, {}, T0));
  // Stopped after 60 of 3600 s, the session still waits for payment, and its snapshot stays until
  // it is settled.
  EXPECT_TRUE(e.stop(T0 + 60));
  EXPECT_EQ(e.status, ConsoleStatus::Unpaid);
  EXPECT_TRUE(std::filesystem::exists(file()));
}

// Counts are held between a rule's `included` and `max`. Hourly items charge for the units above
// `included`, flat ones once per unit.
TEST_F(ConsoleDeviceTest, EquipmentCountsAreClampedAndCharged) {
  auto d = make();
  EquipmentPricingRule pad;
  pad.item_id = "pad";
  pad.name = "Controller";
  pad.kind = "controller";
  pad.included = 1;
  pad.max = 4;
  pad.mode = EquipmentChargeMode::Hourly;
  pad.price_minor = 360;
  EquipmentPricingRule vr = pad;
  vr.item_id = "vr";
  vr.kind = "vr";
  vr.included = 0;
  vr.max = 2;
  vr.mode = EquipmentChargeMode::Flat;
  vr.price_minor = 300;
  // The rules must be in place before the start, which matches the requested counts against them.
  d.sync_equipment_rules({pad, vr});
  ASSERT_EQ(d.equipment.size(), 2u);
  // The key is trimmed and matched without regard to case, and 9 pads are cut to the maximum of 4.
  ASSERT_TRUE(d.start(0, false, 0, std::nullopt, std::nullopt, {{" PAD ", 9}, {"vr", 2}}, T0));
  EXPECT_EQ(d.equipment_state("pad")->count, 4u);
  EXPECT_EQ(d.equipment_state("vr")->charged_minor, 600);
  d.update_timer_internal(false, T0 + 1800);
  // 300 for the half hour, 3 extra pads at 360/h for half an hour, 600 flat.
  EXPECT_EQ(d.cost, 300 + 540 + 600);
  // The flat headset charge stays out of the hourly rate: 600 + 3 * 360 = 1680.
  EXPECT_EQ(d.effective_price_per_hour(), 600 + 3 * 360);
  EXPECT_EQ(d.flat_equipment_charge_minor(), 600);
  // The two `vr` units are not counted, as their kind is not "controller".
  EXPECT_EQ(d.controller_count_for_archive(), 4u);

  struct Case {
    char const* key;
    std::uint32_t count;
    char const* error;
    std::uint32_t stored;
  };
  // The cases build on each other. 0 is raised to the one included pad, 99 is cut to 4, and the
  // unknown key must leave that 4 in place.
  for (auto const& c : {Case{"pad", 0, nullptr, 1}, Case{"pad", 3, nullptr, 3}, Case{"pad", 99, nullptr, 4},
                        Case{"nothing", 1, "equipmentNotConfigured", 4}}) {
    auto r = d.set_equipment_count(c.key, c.count, T0 + 1800);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(d.equipment_state("pad")->count, c.stored) << c.key << " " << c.count;
  }
  auto p = make();
  p.sync_equipment_rules({pad});
  ASSERT_TRUE(p.start(600, true, 100, std::nullopt, std::nullopt, {}, T0));
  EXPECT_EQ(p.set_equipment_count("pad", 2, T0).error(), "equipmentLockedOnPrepaid");
  auto t = make();
  t.is_table = true;
  EXPECT_EQ(t.set_equipment_count("pad", 2, T0).error(), "equipmentNotAvailable");
  ConsoleDevice none = make();
  // Without equipment rules the archive still gets one controller.
  EXPECT_EQ(none.controller_count_for_archive(), 1u);
}

TEST_F(ConsoleDeviceTest, MovingTheStartTime) {
  struct Case {
    std::int64_t back;  // seconds before now
    char const* error;
  };
  // 14400 s, four hours, is the furthest accepted move. A start equal to now is not in the future,
  // but it lies past the end recorded for the segment begun at T0 - 60.
  for (auto const& c : {Case{14400, nullptr}, Case{14401, "consoleStartTimeTooOld"},
                        Case{-1, "consoleStartTimeInFuture"}, Case{0, "consoleStartTimeAfterSegmentEnd"}}) {
    auto d = make();
    ASSERT_TRUE(d.start(0, false, 0, std::nullopt, std::nullopt, {}, T0 - 60));
    auto r = d.set_session_start_time(T0 - c.back, T0);
    if (c.error) {
      ASSERT_FALSE(r) << c.back;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(d.session_start(), T0 - 60);
    } else {
      ASSERT_TRUE(r) << r.error();
      // Success returns the old start, and the used time is recounted at once: T0 - (T0 - 14400).
      EXPECT_EQ(*r, T0 - 60);
      EXPECT_EQ(d.used_seconds, 14400u);
      EXPECT_EQ(d.session_start(), T0 - c.back);
    }
  }
  auto m = make();
  ASSERT_TRUE(m.start(0, false, 0, std::string("m1"), std::nullopt, {}, T0 - 60));
  EXPECT_EQ(m.set_session_start_time(T0 - 100, T0).error(), "consoleStartTimeMemberNotAllowed");
  auto idle = make();
  EXPECT_EQ(idle.set_session_start_time(T0 - 100, T0).error(), "consoleStartTimeSessionNotActive");
}

TEST_F(ConsoleDeviceTest, FailedSaveOfAMovedStartPutsTheSessionBack) {
  auto d = make();
  ASSERT_TRUE(d.start(0, false, 0, std::nullopt, std::nullopt, {}, T0 - 60));
  // The snapshot folder becomes a plain file: every write fails.
  std::filesystem::remove_all(home_.root() / "consoles");
  vz_test::write_file(home_.root() / "consoles", "x");
  auto r = d.set_session_start_time(T0 - 600, T0);
  ASSERT_FALSE(r);
  EXPECT_EQ(d.session_start(), T0 - 60);
  // Measured from the restored start, T0 - 60. The attempted start would have given 600.
  EXPECT_EQ(d.used_seconds, 60u);
}

TEST_F(ConsoleDeviceTest, UsageSegmentsAccountForEveryUsedSecond) {
  auto d = make();
  d.status = ConsoleStatus::Online;
  // The first segment is closed at 60 s. The second is still open, so its end is taken as the time
  // asked for, 230, which adds 30 and reaches the 90 used.
  d.session_info.sessions = {Session{100, 160}, Session{200, 200}};
  d.used_seconds = 90;
  using Segs = std::vector<cd::UsageSegment>;
  EXPECT_EQ(d.usage_segments_at(230), (Segs{{100, 160}, {200, 230}}));
  // When the segments do not add up to the used time, the answer is empty rather than a list that
  // disagrees with the bill.
  d.used_seconds = 200;
  EXPECT_TRUE(d.usage_segments_at(230).empty());
  d.used_seconds = 0;
  EXPECT_TRUE(d.usage_segments_at(230).empty());
}

TEST_F(ConsoleDeviceTest, FreezingAMemberSessionAndResettingIt) {
  auto d = make();
  ASSERT_TRUE(d.start(0, false, 0, std::string("m1"), std::nullopt, {}, T0));
  // Freezing closes the running segment at the given second and leaves the session unpaid, so a
  // second freeze finds nothing running and reports false.
  EXPECT_TRUE(d.freeze_member_for_archive(T0 + 30));
  EXPECT_EQ(d.status, ConsoleStatus::Unpaid);
  EXPECT_EQ(d.session_info.sessions.back().check_point, static_cast<std::uint64_t>(T0 + 30));
  EXPECT_FALSE(d.freeze_member_for_archive(T0 + 40));
  d.reset_usage_state();
  EXPECT_EQ(d.status, ConsoleStatus::Idle);
  EXPECT_FALSE(d.member_id);
  EXPECT_TRUE(d.session_info.sessions.empty());
  auto w = make();
  ASSERT_TRUE(w.start(0, false, 0, std::nullopt, std::nullopt, {}, T0));
  // A walk-in session has no member to freeze for.
  EXPECT_FALSE(w.freeze_member_for_archive(T0 + 30));
}

TEST_F(ConsoleDeviceTest, TheSnapshotCarriesTheSessionAndItsScale) {
  auto d = make();
  // Set before the start, because the start itself writes the snapshot.
  d.fraction_digits = 3;
  ASSERT_TRUE(d.start(0, false, 0, std::string("m1"), std::string("ann"), {}, T0));
  auto const text = vz_test::read_file(file());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The snapshot is one compact line closed by a newline. No value here holds a space, so finding
  // one would mean padded JSON.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.rfind("{\"cost\":0,\"device_id\":7,", 0), 0u) << text;
  EXPECT_NE(text.find("\"fraction_digits\":3"), std::string::npos);
  EXPECT_NE(text.find("\"member_username\":\"ann\""), std::string::npos);
  auto back = d.load_session(3, false, 3);
  ASSERT_TRUE(back) << back.error();
  // Two layers: the result says whether the read worked, the optional inside it whether there was
  // a session.
  ASSERT_TRUE(*back);
  EXPECT_EQ((*back)->member_id, "m1");
  EXPECT_EQ((*back)->status, ConsoleStatus::Online);
  ASSERT_EQ((*back)->sessions.size(), 1u);
  ASSERT_TRUE(d.delete_session());
  // Deleting a snapshot that is already gone counts as success.
  ASSERT_TRUE(d.delete_session());
  auto none = d.load_session(3, false, 3);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
