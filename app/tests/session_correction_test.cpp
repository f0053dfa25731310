// Correcting a running session from the window, end to end: the rented
// equipment count and the start time of a session started late. Simulated
// stations over loopback, the dispatcher, a real database file.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "moving_cafe.hpp"
#include "veradazud_server/models/server/sessions/session_start_time.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"

using namespace moving_cafe;
namespace eq = veradazud_types::types::general;

namespace {

// A station of that client version that has reported itself idle.
std::shared_ptr<fake_station::FakeStation> station_of_version(Cafe& cafe, std::string const& mac,
                                                              std::string const& version) {
  fake_station::StationOptions o;
  o.key = e2e::KEY;
  o.mac = mac;
  o.version = version;
  auto st = cafe.h.station(o);
  // A station that could not be made is handed back as it is, before any ping; the caller's
  // ASSERT_TRUE stops the test there.
  if (!st) return st;
  cs::PingInfo info;
  // The idle status goes out in a ping of its own, so the server has a report from the station
  // before any session is started on it.
  info.session_info.status = cs::ClientStatus::Idle;
  auto r = cafe.h.run(st->ping_with(info));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return st;
}

// The one number goes into both walk_in arguments and into the draft. A refused start is only
// recorded here, since a function that returns a value cannot use ASSERT; the caller checks the
// returned id for being empty.
std::string start_prepaid(Cafe& cafe, std::string const& mac, std::uint32_t seconds) {
  Json args = {{"mac", mac}, {"data", walk_in(cs::PaymentType::PrePaid, seconds, seconds)}, {"tx", draft("cash", seconds)}};
  bool ok = false;
  auto const answer = cafe.call("start_session", args, &ok);
  EXPECT_TRUE(ok) << answer;
  return cafe.session_id(mac);
}

// Needs a running session on that station, as the record's session is read without a check. A
// session without a start time reads as 0. The result is signed, so the tests can subtract from it
// freely.
std::int64_t session_start(Cafe& cafe, std::string const& mac) {
  return cafe.with_record(mac, [](auto const& r) { return static_cast<std::int64_t>(r.session->start_time.value_or(0)); });
}

std::uint32_t used_seconds(Cafe& cafe, std::string const& mac) {
  return cafe.with_record(mac, [](auto const& r) { return r.session->used_seconds; });
}

// The reason is passed on untouched, with its blanks and control characters, so that what becomes
// of them is the server's doing.
Json correction(std::string const& mac, std::string const& sid, std::int64_t start, std::string const& reason) {
  return {{"mac", mac}, {"sessionId", sid}, {"startTime", start}, {"reason", reason}};
}

}  // namespace

TEST(SessionCorrection, EquipmentCountIsClampedLoggedAndRefusedWhereItMayNotChange) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  ASSERT_FALSE(cafe.start(mac, cs::PaymentType::PostPaid).empty());
  // The equipment is written straight into the live record. The pad can be found by its item id;
  // the second item has only a kind, written with a capital, so that the lower-case key below also
  // shows that case is ignored.
  cafe.with_record(mac, [](auto& r) {
    eq::ConsoleEquipmentState pad;
    pad.item_id = "controller";
    pad.kind = "pad";
    pad.count = 1;
    pad.included = 1;
    pad.max = 4;
    pad.price_minor = 600;
    eq::ConsoleEquipmentState off;
    off.kind = "Headset";
    off.max = 0;
    r.equipment = {pad, off};
    return 0;
  });
  // Reads the first item, the pad. In the rows refused for another key it therefore shows that the
  // pad was left alone.
  auto count = [&] { return cafe.with_record(mac, [](auto const& r) { return r.equipment.front().count; }); };

  struct Case {
    std::string key;
    std::uint32_t count;
    // Json, because the answer is true for a change, false for none, and a string when the call is
    // refused.
    Json answer;
    std::uint32_t after;
  };
  // The rows run in order on one record, each starting from the count the row before left: 1, then
  // 2, 2, 1, 4, 4, 4. Reordering them changes which calls count as a change.
  Case const cases[] = {
      {"  Controller  ", 2, true, 2},
      {"controller", 2, false, 2},            // unchanged: nothing logged
      {"CONTROLLER", 0, true, 1},             // below what is included
      {"controller", 4294967295u, true, 4},   // above the item's maximum
      {"headset", 1, "equipmentNotConfigured", 4},  // found by its kind, but max 0
      {"gamepad", 1, "equipmentNotConfigured", 4},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cafe.call("set_client_equipment_count", {{"mac", mac}, {"key", c.key}, {"count", c.count}}), c.answer)
        << c.key << " " << c.count;
    EXPECT_EQ(count(), c.after) << c.key << " " << c.count;
  }
  // Three rows answered true, and those alone are logged: the unchanged count and the two refusals
  // leave no entry.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'clientEquipmentCountChanged'"), 3);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'clientEquipmentCountChanged' AND message = ?1",
                       "Controller:2"),
            1);

  // A prepaid session's equipment was priced at its start.
  std::string const prepaid = "02:5d:00:00:00:02";
  auto other = cafe.reporting_station(prepaid);
  ASSERT_TRUE(other);
  ASSERT_FALSE(cafe.start(prepaid, cs::PaymentType::PrePaid).empty());
  // With a maximum of 4 the requested 2 would be in range, so the refusal comes from the session
  // being prepaid and not from the item.
  cafe.with_record(prepaid, [](auto& r) {
    eq::ConsoleEquipmentState pad;
    pad.item_id = "controller";
    pad.max = 4;
    r.equipment = {pad};
    return 0;
  });
  EXPECT_EQ(cafe.call("set_client_equipment_count", {{"mac", prepaid}, {"key", "controller"}, {"count", 2}}),
            "equipmentLockedOnPrepaid");

  // Known in the directory, but not connected.
  cafe.directory_row("02:5d:00:00:00:03", "PC 3", "pc-3");
  EXPECT_EQ(cafe.call("set_client_equipment_count", {{"mac", "02:5d:00:00:00:03"}, {"key", "controller"}, {"count", 2}}),
            "clientNotConnected");
}

TEST(SessionCorrection, StartMovedEarlierBillsTheTimeAndTellsTheStationItsWay) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:11";
  auto station = station_of_version(cafe, mac, "5.3.1");
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  auto const start = session_start(cafe, mac);
  ASSERT_GT(start, 0);
  // Billed so far from the first segment (a second after the start when a
  // second boundary fell between them): the move adds the rest to the bill.
  auto const billed_from =
      cafe.count("SELECT MIN(segment_start) FROM session_pricing_segments WHERE session_id = ?1", sid);
  ASSERT_GE(billed_from, start);
  ASSERT_LE(billed_from, start + 5);

  bool ok = false;
  // 5400 seconds is 90 minutes, the figure expected in the ledger note and the log below. The
  // blanks around the reason must be gone by the time it is logged.
  auto answer = cafe.call("set_pc_session_start_time", correction(mac, sid, start - 5400, "  came in at nine  "), &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1 "
                       "AND boundary_reason = 'start_time_changed' AND segment_end IS NOT NULL",
                       sid),
            1);
  // The added time has to be billed from the new start itself, so the earliest segment now begins
  // there.
  EXPECT_EQ(cafe.count("SELECT MIN(segment_start) FROM session_pricing_segments WHERE session_id = ?1", sid),
            start - 5400);
  // The range leaves a minute for the time that really passes while the test runs; the move itself
  // accounts for 5400.
  EXPECT_GE(used_seconds(cafe, mac), 5400u);
  EXPECT_LT(used_seconds(cafe, mac), 5460u);
  EXPECT_EQ(session_start(cafe, mac), start - 5400);
  // The ledger keeps a row of the move with a gross amount of 0, so the row itself adds no sale.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'session_start_change' "
                       "AND note = 'start_time_changed:90' AND gross_amount = 0 AND mac = ?1",
                       mac),
            1);
  // The pattern has no wildcard at its end, so the message must stop right after the trimmed
  // reason.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'pcStartTimeChanged' "
                       "AND message LIKE '%used_delta_minutes=90 note=came in at nine'"),
            1);
  ASSERT_EQ(received(*station, "ShiftSessionUsage"), 1u);
  for (auto const& c : station->received())
    if (auto const* s = c.get_if<cs::command::ShiftSessionUsage>()) {
      // With a start of 1000 and a first segment at 1001, the move to -4400 adds 5401 seconds, one
      // more than the start moved.
      EXPECT_EQ(s->delta_seconds, billed_from - (start - 5400));
      EXPECT_EQ(s->session_id, sid);
    }
  // The station took the shift: nothing waits for its confirmation.
  cafe.with_record(mac, [](auto const& r) {
    EXPECT_FALSE(r.pending_shift);
    return 0;
  });

  // A 5.2 station with a prepaid budget is told through its time instead.
  std::string const older = "02:5d:00:00:00:12";
  auto old_station = station_of_version(cafe, older, "5.2.0");
  ASSERT_TRUE(old_station);
  auto const psid = start_prepaid(cafe, older, 7200);
  ASSERT_FALSE(psid.empty());
  auto const pstart = session_start(cafe, older);
  // The time billed so far runs from the first segment, which the start's
  // pricing opens a second after the session's start when a second boundary
  // falls between them; the station is told what the move adds to the bill.
  auto const pbilled_from =
      cafe.count("SELECT MIN(segment_start) FROM session_pricing_segments WHERE session_id = ?1", psid);
  ASSERT_GE(pbilled_from, pstart);
  ASSERT_LE(pbilled_from, pstart + 5);
  answer = cafe.call("set_pc_session_start_time", correction(older, psid, pstart - 600, "late start"), &ok);
  ASSERT_TRUE(ok) << answer;
  // Stays empty when no such command arrives, and the comparison below then fails instead of
  // passing on a zero.
  std::optional<std::int64_t> adjusted;
  for (auto const& c : old_station->received())
    if (auto const* s = c.get_if<cs::command::AdjustTimeSecondsInSession>()) adjusted = s->delta_seconds;
  // Negative, because an earlier start leaves less of the prepaid time: with both the start and
  // the first segment at 1000, the move to 400 sends -600.
  EXPECT_EQ(adjusted, -(pbilled_from - (pstart - 600)));
  EXPECT_EQ(received(*old_station, "ShiftSessionUsage"), 0u);
}

TEST(SessionCorrection, ARefusingStationGetsTheLedgerAndTheSessionBack) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:21";
  auto station = station_of_version(cafe, mac, "5.3.1");
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  auto const start = session_start(cafe, mac);
  auto const segments = [&] {
    return cafe.count("SELECT COUNT(*) || '/' || MIN(segment_start) FROM session_pricing_segments WHERE session_id = ?1",
                      sid);
  };
  // Taken before the refused move, to compare the segments with afterwards.
  auto const before_rows = cafe.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", sid);
  auto const before_first = cafe.count("SELECT MIN(segment_start) FROM session_pricing_segments WHERE session_id = ?1", sid);
  (void)segments;

  // Must be set before the correction, which is the call that sends this command.
  station->refuse({"ShiftSessionUsage"});
  EXPECT_EQ(cafe.call("set_pc_session_start_time", correction(mac, sid, start - 5400, "late start")),
            "pcStartTimeClientUnreachable");
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", sid), before_rows);
  EXPECT_EQ(cafe.count("SELECT MIN(segment_start) FROM session_pricing_segments WHERE session_id = ?1", sid),
            before_first);
  EXPECT_EQ(session_start(cafe, mac), start);
  // A move left half undone would show here as 5400 seconds or more.
  EXPECT_LT(used_seconds(cafe, mac), 60u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'session_start_change'"), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'pcStartTimeChanged'"), 0);
  cafe.with_record(mac, [](auto const& r) {
    EXPECT_FALSE(r.pending_shift);
    // An offset may be absent or present with both parts at zero; either way nothing of the move
    // is left in the counters.
    EXPECT_FALSE(r.counter_offset && (r.counter_offset->used_seconds != 0 || r.counter_offset->total_seconds != 0));
    return 0;
  });
}

TEST(SessionCorrection, BadStartTimesAndReasonsChangeNothing) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:31";
  auto station = station_of_version(cafe, mac, "5.3.1");
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  auto const start = session_start(cafe, mac);
  // Read once, before the calls. The server's clock is later by then, which only makes the old
  // start older; the future one keeps two minutes of room.
  auto const now = static_cast<std::int64_t>(srv::current_epoch_seconds());

  struct Case {
    std::string what;
    std::string session;
    std::int64_t start;
    std::string reason;
    std::string error;
  };
  // Each row is wrong in one respect only. The first reason is five characters long with its
  // blanks, so it is the trimmed length that counts. Four hours are 14400 seconds, and the third
  // row lies 14406 back.
  Case const cases[] = {
      {"reason of two letters", sid, start - 600, "  ab ", "consoleStartTimeReasonRequired"},
      {"a start in the future", sid, now + 120, "late start", "consoleStartTimeInFuture"},
      {"older than four hours", sid, now - 14401 - 5, "late start", "consoleStartTimeTooOld"},
      {"unchanged", sid, start, "late start", "pcStartTimeUnchanged"},
      {"another session's id", "not-this-one", start - 600, "late start", "pcStartTimeStateError"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(cafe.call("set_pc_session_start_time", correction(mac, c.session, c.start, c.reason)), c.error) << c.what;
  EXPECT_EQ(received(*station, "ShiftSessionUsage"), 0u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", sid), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'session_start_change'"), 0);

  // Quotes and control characters never reach the log's note.
  bool ok = false;
  // The last two escapes are one control character, U+0085, in its two UTF-8 bytes. The apostrophe
  // is kept; only the double quotes and the control characters go.
  auto answer = cafe.call("set_pc_session_start_time",
                          correction(mac, sid, start - 120, "said \"9 o'clock\"\x01\x7f\xc2\x85 ok"), &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'pcStartTimeChanged' AND message LIKE ?1",
                       "% note=said 9 o'clock ok"),
            1);
}

TEST(SessionCorrection, MinutesRoundHalfAwayFromZero) {
  struct Case {
    std::int64_t seconds, minutes;
  };
  // 90 seconds are 1.5 minutes and give 2, and -90 gives -2, where rounding halves upward would
  // give -1. 89 is still below the half and gives 1.
  for (auto c : {Case{90, 2}, Case{89, 1}, Case{29, 0}, Case{-90, -2}, Case{-89, -1}, Case{5400, 90}})
    EXPECT_EQ(srv::rounded_minutes(c.seconds), c.minutes) << c.seconds;
}
