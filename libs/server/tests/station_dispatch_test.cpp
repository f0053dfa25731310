// Pieces of the station message handling without a network: answer
// builders, tamper detail bounds and enforcement, the bookkeeping pause, the
// licence liveness store and the status decision of a status report.

#include <algorithm>
#include <gtest/gtest.h>

#include "models/server/link/ping.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_types/time.hpp"

namespace {

namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
using cs::ClientStatus;

// The text before the colon decides, not the sense of the message: "serverStorageError: ..." gives
// 503, while "transaction_write_failed" gives 401 although it also speaks of a write.
TEST(StationDispatch, HandlerErrorsAreStorageFailuresOnlyByTheirPrefix) {
  EXPECT_EQ(srv::response_code(srv::handler_error_response("r", "serverStorageError: disk full")), 503u);
  EXPECT_EQ(srv::response_code(srv::handler_error_response("r", "transaction_write_failed")), 401u);
  EXPECT_EQ(srv::response_code(srv::err_response("r", "x")), 401u);
  auto ok = srv::ok_payload("r", {});
  EXPECT_TRUE(srv::response_ok(ok));
  ASSERT_TRUE(ok.data);
  EXPECT_EQ(ok.id, "r");
}

// The limit is 8192 bytes including the marker. At 8192 the text stays whole; at 8193 it is cut to
// 8180 bytes, and the 12 bytes of " [truncated]" bring it back to exactly 8192.
TEST(StationDispatch, TamperDetailBoundsAndReportOnlyActions) {
  EXPECT_EQ(srv::bounded_tamper_detail(std::string(8192, 'a')).size(), 8192u);
  auto cut = srv::bounded_tamper_detail(std::string(8193, 'a'));
  EXPECT_EQ(cut, std::string(8180, 'a') + " [truncated]");
  // A two-byte character across byte 8180 goes whole.
  auto multi = std::string(8179, 'a') + "\xC3\xA9" + std::string(20, 'b');
  // The input has 8179 + 2 + 20 = 8201 bytes, so it must be cut. Keeping 8180 bytes would leave
  // half of the two-byte character, so the cut moves back to 8179 and the result is 8191 bytes
  // long.
  EXPECT_EQ(srv::bounded_tamper_detail(multi), std::string(8179, 'a') + " [truncated]");
  struct Case {
    char const* detail;
    bool report_only;
  };
  // The key must be the whole word "action" followed by "=", and the value must end right after
  // "report_only". Either kind of quote and either case are accepted, and a space or a semicolon
  // may stand before the key.
  for (auto const& c : {Case{"pid=4 action='REPORT_ONLY'", true}, Case{"a=1;action=\"report_only\"", true},
                        Case{"action=report_onlyx", false}, Case{"xaction=report_only", false},
                        Case{"action report_only", false}}) {
    EXPECT_EQ(srv::tamper_detail_has_report_only_action(c.detail), c.report_only) << c.detail;
  }
  srv::TamperEventRecord e;
  e.category = "Memory_Write_Behavior";
  EXPECT_FALSE(e.is_enforcement_eligible());
  // Only the category changes between the two checks, so it alone turns the answer.
  e.category = "proc_kill";
  EXPECT_TRUE(e.is_enforcement_eligible());
}

// The failure is recognised from the message text, and a constraint error does not count as one.
// The pause takes its times as arguments, so the test needs no sleeping: it still holds after 14 s
// and is over at exactly 15 s.
TEST(StationDispatch, StorageFailuresPauseBookkeepingForFifteenSeconds) {
  EXPECT_TRUE(srv::is_storage_failure("step: database or disk is full"));
  EXPECT_FALSE(srv::is_storage_failure("constraint failed"));
  srv::BookkeepingWritePause p;
  auto const t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.paused_at(t0));
  p.pause_from(t0);
  EXPECT_TRUE(p.paused_at(t0 + std::chrono::seconds(14)));
  EXPECT_FALSE(p.paused_at(t0 + std::chrono::seconds(15)));
}

TEST(StationDispatch, LicenceLivenessKeepsLiveAppsAndDropsOldSightings) {
  srv::LicenseLiveness l;
  std::vector<cs::RunningAppState> apps(2);
  apps[0].app_name = "a.exe";
  apps[0].live = true;
  // `live` keeps its default here, and the single app in the snapshot shows that this entry is
  // left out.
  apps[1].app_name = "b.exe";
  l.record("m1", apps, 1000, nullptr);
  auto snap = l.snapshot(1000);
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].apps.size(), 1u);
  // A sighting lasts 21600 s, the last second included: it is still listed at 22600 and gone at
  // 22601.
  EXPECT_EQ(l.snapshot(1000 + 21600).size(), 1u);
  EXPECT_EQ(l.snapshot(1000 + 21601).size(), 0u);
  // Recorded afresh because the first sighting has aged out. Without this, the empty snapshot
  // below would prove nothing about forget().
  l.record("m1", apps, 2000, nullptr);
  l.forget("m1");
  EXPECT_TRUE(l.snapshot(2000).empty());
}

TEST(StationDispatch, LicenceLivenessAgesEachSightingOnItsOwn) {
  srv::LicenseLiveness l;
  std::vector<cs::RunningAppState> apps(1);
  apps[0].app_name = "a.exe";
  apps[0].live = true;
  // Sorted so that the comparisons do not depend on the order in which a snapshot lists the
  // stations.
  auto macs = [&](std::int64_t at) {
    std::vector<std::string> out;
    for (auto const& s : l.snapshot(at)) out.push_back(s.mac);
    std::sort(out.begin(), out.end());
    return out;
  };
  l.record("old", apps, 1000, nullptr);
  l.record("new", apps, 5000, nullptr);
  // Reports of other stations at a time when "old" has aged out drop it.
  l.record("later", apps, 1000 + 21601, nullptr);
  EXPECT_EQ(macs(1000 + 21601), (std::vector<std::string>{"later", "new"}));
  // "new" is now 21601 s old and drops out, while "later", recorded at 22601, is 4000 s old.
  EXPECT_EQ(macs(5000 + 21601), (std::vector<std::string>{"later"}));
  // A report stamped earlier than the others (the clock was set back) ages
  // from its own time.
  l.record("back", apps, 3000, nullptr);
  // At 24600 "back" is exactly 21600 s old and still counts. "new" would be only 19600 s old at
  // this time, but it does not return once it has aged out.
  EXPECT_EQ(macs(3000 + 21600), (std::vector<std::string>{"back", "later"}));
  EXPECT_EQ(macs(3000 + 21601), (std::vector<std::string>{"later"}));
  // Refreshing a station's sighting keeps it.
  l.record("later", apps, 22601 + 21000, nullptr);
  // At 44202 the first sighting of "later" would be 21601 s old. The refresh at 43601 makes it 601
  // s old, so it stays.
  EXPECT_EQ(macs(22601 + 21601), (std::vector<std::string>{"later"}));
}

TEST(StationDispatch, StatusDecisionOfAStatusReport) {
  auto const now = veradazud_types::time::now_secs();
  struct Case {
    char const* name;
    bool waiting;
    std::optional<std::string> held_id;
    // Used only when `held_id` is set; without an id the record gets no session at all.
    std::uint32_t held_total, held_used;
    ClientStatus record_status;
    bool auto_relogin;
    std::optional<std::string> reported_id;
    ClientStatus reported;
    ClientStatus expect;
  };
  // A report without a session turns Online into Idle, and a reported session passes its own
  // status on. A record waiting for login is Busy while time is left (3600 - 10 = 3590 s),
  // whatever id is reported, and Idle once 60 of 60 s are used. An Offline record that holds a
  // session becomes Busy again only in the row with automatic relogin.
  std::vector<Case> const cases{
      {"no session, Online report", false, {}, 0, 0, ClientStatus::Online, false, {}, ClientStatus::Online,
       ClientStatus::Idle},
      {"reported session", false, {}, 0, 0, ClientStatus::Idle, false, "s", ClientStatus::Paused, ClientStatus::Paused},
      {"waiting, time left, no report", true, "s", 3600, 10, ClientStatus::Idle, false, {}, ClientStatus::Online,
       ClientStatus::Busy},
      {"waiting, other id reported", true, "s", 3600, 10, ClientStatus::Idle, false, "x", ClientStatus::Online,
       ClientStatus::Busy},
      {"waiting, exhausted", true, "s", 60, 60, ClientStatus::Idle, false, {}, ClientStatus::Online,
       ClientStatus::Idle},
      {"resumable after offline", false, "s", 0, 600, ClientStatus::Offline, true, {}, ClientStatus::Online,
       ClientStatus::Busy},
      {"not resumable without relogin", false, "s", 0, 600, ClientStatus::Offline, false, {}, ClientStatus::Offline,
       ClientStatus::Offline},
  };
  for (auto const& c : cases) {
    veradazud_server::models::client::Client r;
    r.waiting_for_login = c.waiting;
    r.status = c.record_status;
    if (c.held_id) {
      cs::SessionInfo s;
      s.session_id = c.held_id;
      s.total_seconds = c.held_total;
      s.used_seconds = c.held_used;
      // Paused is not the expected answer in any row with a held session, so a decision that
      // merely copied the held status would fail.
      s.status = ClientStatus::Paused;
      r.session = s;
    }
    cs::SessionInfo report;
    report.session_id = c.reported_id;
    report.status = c.reported;
    EXPECT_EQ(srv::ping_status_decision(r, report, c.auto_relogin, now), c.expect) << c.name;
  }
}

}  // namespace
