// The client PC commands through the dispatcher, against the station server
// on loopback with simulated stations and a real database file: the
// directory row of a station's first report, rename and delete, hardware
// records, closing and waking, and the security views.

#include <gtest/gtest.h>

#include "veradazud_db/clients/hardware.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace hw = veradazud_db::clients::hardware;

namespace {

// The constructor signs in an administrator before a test body runs, so a refusal seen in a test
// comes from the command's own checks and not from a missing cashier. The security test later
// replaces this sign-in to see the role checks at work.
struct PcCafe : WindowCafe {
  PcCafe() { sign_in(add_cashier("boss", rt::Admin{})); }

  Json clients() { return call("get_clients", Json::object()); }
  // A running total, so a test takes a reading first and compares with it instead of expecting a
  // fixed number.
  std::size_t tile_events() { return h.events->count(std::string(srv::EVENT_UI_CLIENT_COMMAND)); }
  // Writes the session row straight into the database, with no live session behind it. That row is
  // what makes delete_client treat a disconnected station as one with an open session. A failed
  // assertion in this helper leaves only the helper: the test is marked failed but its body goes
  // on.
  void runtime_row(std::string const& mac) {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json) "
                        "VALUES (?1, 's-1', 'Online', '{}')",
                        mac));
  }
};

}  // namespace

TEST(ClientPcCommands, FirstReportAddsTheStationAndRenameReachesItsTile) {
  PcCafe cafe;
  std::string const mac = "02:7c:00:00:00:01";
  // The directory starts empty, so the single row found after the report can only be this
  // station's.
  EXPECT_EQ(cafe.clients(), Json::array());
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  auto listed = cafe.clients();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["mac"], mac);
  // Nobody has named the station yet, and the display name equals the reported host name.
  EXPECT_EQ(listed[0]["display_name"], "fake-pc");
  EXPECT_EQ(listed[0]["hostname"], "fake-pc");
  EXPECT_EQ(listed[0]["version"], "fake-1.0");
  EXPECT_EQ(listed[0]["ip"], "127.0.0.1");
  // A second report refreshes the row; it does not add another.
  ASSERT_TRUE(cafe.h.run(st->ping()));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM clients"), 1);

  // Read just before the rename, because the station's connection and reports may already have
  // raised events of this kind.
  auto const before = cafe.tile_events();
  // The text is 2 blanks, 300 letters and 1 blank, 303 characters in all. The answer must be
  // exactly 255 letters, which pins the order: blanks are trimmed first, then the length is cut.
  // Cutting first would keep the two leading blanks and leave only 253 letters.
  std::string const long_name = "  " + std::string(300, 'n') + " ";
  auto const renamed = cafe.call("update_client_display_name", {{"mac", mac}, {"displayName", long_name}});
  EXPECT_EQ(renamed["display_name"], std::string(255, 'n'));
  EXPECT_EQ(renamed["mac"], mac);
  EXPECT_GT(cafe.tile_events(), before);
  // The live record is checked besides the answer, since a rename that reached only the database
  // would leave the running server showing the old name.
  EXPECT_EQ((*cafe.h.record(mac))->lock_blocking()->display_name, std::string(255, 'n'));
  // The next report keeps the new name.
  ASSERT_TRUE(cafe.h.run(st->ping()));
  EXPECT_EQ(cafe.clients()[0]["display_name"], std::string(255, 'n'));

  // This station has a directory row but no connection, so the refusal below rests on the stored
  // names alone.
  cafe.directory_row("02:7c:00:00:00:02", "Bar", "bar-pc");
  // Starts as true, so the check below passes only if the call itself reports the failure.
  bool ok = true;
  // The taken name is 255 small letters and this one is 255 capitals: the comparison ignores case.
  EXPECT_EQ(cafe.call("update_client_display_name", {{"mac", "02:7c:00:00:00:02"}, {"displayName", std::string(255, 'N')}},
                      &ok),
            "clientDisplayNameTaken");
  EXPECT_FALSE(ok);
  // The name is free here, so the unknown address is the only possible cause. The next call turns
  // this round, with a known address and a name that is nothing but blanks.
  EXPECT_EQ(cafe.call("update_client_display_name", {{"mac", "02:7c:00:00:00:09"}, {"displayName", "X"}}),
            "clientNotFound");
  EXPECT_EQ(cafe.call("update_client_display_name", {{"mac", mac}, {"displayName", "   "}}),
            "clientDisplayNameRequired");
}

TEST(ClientPcCommands, DeleteRefusesConnectedStationsAndOpenSessionsUnlessForced) {
  PcCafe cafe;
  std::string const online = "02:7c:00:00:01:01";
  std::string const offline = "02:7c:00:00:01:02";
  auto st = cafe.reporting_station(online);
  ASSERT_TRUE(st);
  // The offline station gets a directory row, a runtime session and a hardware record, so the
  // forced delete below shows which of the three go and which stay.
  cafe.directory_row(offline, "Back", "back-pc");
  cafe.runtime_row(offline);
  {
    auto c = cafe.h.app->db->get_conn();
    veradazud_types::types::general::ClientHardware rec;
    rec.mac = offline;
    rec.cpu = "i5";
    ASSERT_TRUE(hw::upsert_client_hardware(*c, rec, hw::SOURCE_MANUAL));
  }

  struct Case {
    char const* what;
    Json args;
    Json answer;
  };
  // None of these cases may delete anything, so they can share one set of rows, and the two counts
  // after the loop cover them all. The blanks around the offline address show that it is trimmed
  // before the lookup: otherwise the answer would be clientNotFound.
  Case const cases[] = {
      {"blank MAC", {{"mac", "  "}}, "macAddressRequired"},
      {"connected station", {{"mac", online}}, "clientOnlineCannotDelete"},
      {"open session", {{"mac", " " + offline + " "}}, "clientHasOpenSession"},
      {"open session, force false", {{"mac", offline}, {"force", false}}, "clientHasOpenSession"},
      {"not in the directory", {{"mac", "02:7c:00:00:01:99"}}, "clientNotFound"},
  };
  for (auto const& c : cases) EXPECT_EQ(cafe.call("delete_client", c.args), c.answer) << c.what;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM clients"), 2);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_runtime_sessions"), 1);

  // With force the open session no longer blocks the delete, and its runtime row goes together
  // with the directory row.
  EXPECT_EQ(cafe.call("delete_client", {{"mac", offline}, {"force", true}}), true);
  EXPECT_TRUE(e2e::captured().has("client deleted with an open session (cashier confirmed)"));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM clients WHERE mac = ?1", offline), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_runtime_sessions"), 0);
  // The hardware record outlives the directory row.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_hardware WHERE mac = ?1", offline), 1);

  // Once its link is gone and it shows Offline, the station may go too.
  st->close();
  // The server notices the closed link in its own time, so the test polls. Both fields are awaited
  // because the delete is refused for as long as the station counts as connected. The record's
  // lock is taken anew in each poll and released when the lambda returns, which leaves the server
  // room to update the record in between.
  ASSERT_TRUE(eventually([&] {
    auto r = (*cafe.h.record(online))->lock_blocking();
    return r->connection == nullptr && r->status == cs::ClientStatus::Offline;
  }));
  EXPECT_EQ(cafe.call("delete_client", {{"mac", online}}), true);
  // The live record must go along with the row.
  EXPECT_FALSE(cafe.h.record(online));
}

TEST(ClientPcCommands, OperatorHardwareRecordOutlivesTheStationsReport) {
  PcCafe cafe;
  std::string const mac = "02:7c:00:00:02:01";
  bool ok = true;
  // The mac key is absent altogether, so the message is only searched for the field's name. A key
  // that is present but blank, as in the next call, gets the plain error code instead.
  auto const no_mac = cafe.call("save_client_hardware", {{"hardware", {{"cpu", "i5"}}}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(no_mac.get<std::string>().find("mac"), std::string::npos) << no_mac;
  EXPECT_EQ(cafe.call("save_client_hardware", {{"hardware", {{"mac", " "}}}}), "macAddressRequired");

  // One call covers three rules: the address is trimmed, 300 characters of cpu are cut to 255, and
  // the source sent by the caller is replaced by "manual". The last one matters for the next step,
  // where a report from the station must not displace what the operator entered.
  auto const saved = cafe.call(
      "save_client_hardware",
      {{"hardware", {{"mac", " " + mac}, {"cpu", std::string(300, 'c')}, {"note", "fan noisy"}, {"source", "agent"}}}});
  EXPECT_EQ(saved["mac"], mac);
  EXPECT_EQ(saved["cpu"], std::string(255, 'c'));
  EXPECT_EQ(saved["source"], "manual");
  // A field that was not sent comes back as empty text, not as null.
  EXPECT_EQ(saved["gpu"], "");
  {
    // What the station's own report writes.
    auto c = cafe.h.app->db->get_conn();
    veradazud_types::types::general::ClientHardware report;
    report.mac = mac;
    report.cpu = "reported cpu";
    // The write succeeds but hands back the operator's row unchanged. Both layers of the result
    // must be filled before the row can be read.
    auto kept = hw::upsert_client_hardware(*c, report, hw::SOURCE_AGENT);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->cpu, std::string(255, 'c'));
    EXPECT_EQ((*kept)->note, "fan noisy");
  }
  // The trailing blank is trimmed, so this call removes the record. The same delete again finds
  // nothing and answers false, which is not an error; only a blank address is.
  EXPECT_EQ(cafe.call("delete_client_hardware", {{"mac", mac + " "}}), true);
  EXPECT_EQ(cafe.call("delete_client_hardware", {{"mac", mac}}), false);
  EXPECT_EQ(cafe.call("delete_client_hardware", {{"mac", ""}}), "macAddressRequired");
}

TEST(ClientPcCommands, CloseClientReportsOnlyATimeout) {
  PcCafe cafe;
  // The silent station at the end makes its call wait out this time, so it is kept short.
  cafe.h.server->lock_blocking()->timings.reply_timeout = 300ms;
  std::string const mac = "02:7c:00:00:03:01";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  EXPECT_EQ(cafe.call("close_client", {{"mac", mac}}), "close_client success!");
  // The success text is the same for a station that is not connected, so only the station's own
  // list of received commands proves the delivery.
  EXPECT_TRUE(eventually([&] { return received(*st, "CloseClient") == 1; }));
  // A station that is not connected is answered by the server itself.
  EXPECT_EQ(cafe.call("close_client", {{"mac", "02:7c:00:00:03:99"}}), "close_client success!");
  // A station that refuses still heard it.
  st->refuse({"CloseClient"});
  EXPECT_EQ(cafe.call("close_client", {{"mac", mac}}), "close_client success!");

  fake_station::StationOptions silent;
  silent.key = e2e::KEY;
  silent.mac = "02:7c:00:00:03:02";
  silent.hostname = "silent-pc";
  auto quiet = cafe.h.station(silent);
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(cafe.h.run(quiet->ping()));
  // Switched off only after the station has connected and reported. The link then stands and only
  // the reply is missing, which is the one outcome this command reports as an error.
  quiet->options().answer_requests = false;
  bool ok = true;
  EXPECT_EQ(cafe.call("close_client", {{"mac", silent.mac}}, &ok), "close_client error: client_response_timeout");
  EXPECT_FALSE(ok);
}

TEST(ClientPcCommands, WakeUpChecksEveryAddressAgainstTheDirectory) {
  PcCafe cafe;
  cafe.directory_row("02:7c:00:00:04:01", "Wake", "wake-pc");
  // This short address is in the directory on purpose: it passes the lookup and so reaches the
  // check of the address format.
  cafe.directory_row("02:7c:00:00", "Short", "short-pc");
  struct Case {
    char const* what;
    Json macs;
    Json answer;
  };
  // The hyphen case has the same digits as the first row, yet it is not found, because the lookup
  // compares the text as written.
  Case const cases[] = {
      {"empty list", Json::array(), "wakeup_no_clients"},
      {"not in the directory", {"02:7c:00:00:04:99"}, "wakeupPartialFailure"},
      {"hyphens are another address", {"02-7c-00-00-04-01"}, "wakeupPartialFailure"},
      {"too few digits", {"02:7c:00:00"}, "wakeupPartialFailure"},
  };
  for (auto const& c : cases) EXPECT_EQ(cafe.call("wakeup_clients", {{"macs", c.macs}}), c.answer) << c.what;
  // The failing cases share one answer, so the log has to tell them apart: the second line shows
  // that the short address failed on its format and not on the lookup.
  EXPECT_TRUE(e2e::captured().has("wakeup_clients partial failure"));
  EXPECT_TRUE(e2e::captured().has("02:7c:00:00: invalid mac address"));
}

TEST(ClientPcCommands, SecurityViewsFilterLiterallyAndClampTheirLimit) {
  PcCafe cafe;
  {
    // The rows are picked to catch loose matching: two names that differ only where one has an
    // underscore, one name with a percent sign, one address in small letters, and two rows with
    // equal times. Of the tamper events one is from 1970 and the other from now.
    auto c = cafe.h.app->db->get_conn();
    ASSERT_TRUE(c->execute_batch(
        "INSERT INTO blocked_app_attempts (created_at, client_mac, pc_name, exe, path) VALUES "
        "(100, 'AA:01', 'PC 1', 'cheat_engine.exe', 'C:\\tools\\cheat_engine.exe'),"
        "(100, 'AA:01', 'PC 1', 'cheatXengine.exe', 'C:\\cheatXengine.exe'),"
        "(200, 'AA:02', 'PC 2', '100%.exe', 'D:\\100%.exe'),"
        "(300, 'aa:01', 'PC 1', 'game.exe', 'E:\\game.exe');"
        "INSERT INTO cheat_tamper_events (mac_address, category, detail, created_at) VALUES "
        "('AA:01', 'debugger', 'attached', 10), ('AA:02', 'process', 'killed', strftime('%s','now'));"));
  }
  // Sends a limit and an offset by default, since the command refuses a call without an offset, as
  // tested below. Keys in the argument replace these defaults.
  auto attempts = [&](Json extra) {
    Json args = {{"limit", 50}, {"offset", 0}};
    args.update(extra);
    return cafe.call("get_blocked_app_attempts", args);
  };
  auto const all = attempts(Json::object());
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["exe"], "game.exe");
  // Equal times: the higher id first.
  EXPECT_EQ(all[2]["exe"], "cheatXengine.exe");
  // Comparing the whole object also catches a field that is added or dropped. The id is copied
  // from the answer because the database assigns it. The member name was never inserted and comes
  // back as empty text.
  EXPECT_EQ(all[0], Json({{"id", all[0]["id"]},
                          {"created_at", 300},
                          {"client_mac", "aa:01"},
                          {"pc_name", "PC 1"},
                          {"member_name", ""},
                          {"exe", "game.exe"},
                          {"path", "E:\\game.exe"}}));
  // A limit of 0 is raised to 1: one of the four rows comes back, not none.
  EXPECT_EQ(attempts({{"limit", 0}}).size(), 1u);
  // In an SQL LIKE pattern an underscore stands for any one character, so an unescaped search
  // would also find cheatXengine.exe and give 2. In the same way a bare percent sign would match
  // all 4 rows instead of 1.
  EXPECT_EQ(attempts({{"search", "_engine"}}).size(), 1u);
  EXPECT_EQ(attempts({{"search", "%"}}).size(), 1u);
  EXPECT_EQ(attempts({{"search", "   "}}).size(), 4u);
  // Blanks are trimmed but case counts: the row stored as "aa:01" is left out, which makes 2 and
  // not 3.
  EXPECT_EQ(attempts({{"mac", " AA:01 "}}).size(), 2u);
  EXPECT_EQ(attempts({{"mac", "  "}}).size(), 4u);
  EXPECT_EQ(attempts({{"from", 150}, {"to", 250}}).size(), 1u);
  EXPECT_EQ(attempts({{"offset", 3}}).size(), 1u);
  bool ok = true;
  cafe.call("get_blocked_app_attempts", {{"limit", 10}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(cafe.call("count_blocked_app_attempts", Json::object()), 4);
  // The bound is inclusive: the rows at 200 and 300 count. An exclusive one would give 1.
  EXPECT_EQ(cafe.call("count_blocked_app_attempts", {{"since", 200}}), 2);

  auto const events = cafe.call("list_tamper_events", Json::object());
  ASSERT_TRUE(events.is_array()) << events;
  EXPECT_EQ(events.size(), 2u);
  auto const one = cafe.call("list_tamper_events", {{"limit", 1}});
  ASSERT_TRUE(one.is_array()) << one;
  ASSERT_EQ(one.size(), 1u);
  // The newest event comes first, so a limit of 1 leaves the one stamped with the current time.
  // Its severity and member were not inserted, hence the defaults checked next.
  EXPECT_EQ(one[0]["category"], "process");
  EXPECT_EQ(one[0]["severity"], "info");
  EXPECT_EQ(one[0]["member_id"], nullptr);

  // A role that sees only today's log lines sees only today's events.
  gen::CashierRole today;
  today.name = "today";
  today.log_mask = 0x1 | 0x1000 | 0x200 | 0x4;  // the security tab, today only
  cafe.sign_in(cafe.add_cashier("tina", rt::Role{cafe.add_role(today)}));
  // The event from 1970 drops out and the one stamped now stays.
  auto const todays = cafe.call("list_tamper_events", Json::object());
  ASSERT_TRUE(todays.is_array()) << todays;
  ASSERT_EQ(todays.size(), 1u);
  EXPECT_EQ(todays[0]["category"], "process");
  gen::CashierRole none;
  none.name = "none";
  // This mask is the previous one without 0x4, so that bit alone decides between a filtered list
  // and a refusal.
  none.log_mask = 0x1 | 0x1000 | 0x200;  // the tab, but no history scope
  cafe.sign_in(cafe.add_cashier("nina", rt::Role{cafe.add_role(none)}));
  EXPECT_EQ(cafe.call("list_tamper_events", Json::object()), "cashierPermissionDenied");
  cafe.sign_in(std::nullopt);
  EXPECT_EQ(cafe.call("count_blocked_app_attempts", Json::object()), "cashierRequired");
}
