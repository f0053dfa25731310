/*
 * Checks the station directory and the floor list against a temporary database, through the query
 * functions alone. Tests open their own TempDb, so rows do not leak between them. Stations enter
 * either through station(), which inserts a row under an exact display name, or through
 * name_of_new(), which sends a connect report and returns the name the directory chose. A first
 * group covers choosing names and refreshing known stations; the rest covers renaming, MAC
 * lookups, floors and pricing groups. Which calls compare MACs exactly and which ignore letter
 * case is a rule that several tests pin down.
 */
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/floors/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace q = veradazud_db::clients::queries;
namespace fq = veradazud_db::floors::queries;
using money_test::TempDb;

namespace {

// The OS name and version set here are the values that the refresh test later expects to survive
// reports with those fields empty.
q::ClientConnectReport report(std::int64_t now, bool hostname_first = true, std::string prefix = "") {
  q::ClientConnectReport r;
  r.ip = "10.0.0.5";
  r.naming = {hostname_first, std::move(prefix)};
  r.now = now;
  r.version = "5.2.0";
  r.os_platform = "windows";
  r.os_name = "Windows 11";
  return r;
}

// Inserts a station under an exact display name.
void station(veradazud_db::Connection& c, std::string const& mac, std::string const& name) {
  // The host name is built from the MAC, which lets a test find a station by "host-" plus its MAC.
  auto r = q::insert_client_row(c, name, mac, "10.0.0.1", "host-" + mac, "", "", "", 100);
  // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on
  // after the failure is recorded.
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(std::holds_alternative<q::Inserted>(*r));
}

// Returns an empty name when the upsert fails, so the caller's comparison fails too. It also
// expects the station to be new: a MAC that is already stored would be refreshed rather than
// named.
std::string name_of_new(veradazud_db::Connection& c, std::string const& mac, std::string const& hostname,
                        q::ClientConnectReport const& rep) {
  auto r = q::upsert_client_on_connect_reporting(c, mac, hostname, rep);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return {};
  EXPECT_TRUE(r->created);
  return r->entry.display_name;
}

}  // namespace

// The names are compared as text without regard to case: "pc 10" precedes "PC 2" because '1' sorts
// before '2'. A case-sensitive byte order would put "PC 2" first, since 'P' sorts before 'p', and
// a numeric order would do so as well.
TEST(ClientDirectory, EmptyTableAndOrderByNameIgnoringCase) {
  TempDb t;
  auto c = t.conn();
  EXPECT_TRUE(q::get_clients(*c)->empty());
  EXPECT_EQ(*q::count_clients(*c), 0u);
  EXPECT_FALSE(*q::get_client_by_mac(*c, "AA"));
  station(*c, "02:00:00:00:00:02", "PC 2");
  station(*c, "02:00:00:00:00:10", "pc 10");
  auto const all = q::get_clients(*c);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].display_name, "pc 10");
  EXPECT_EQ((*all)[1].display_name, "PC 2");
  EXPECT_EQ(*q::count_clients(*c), 2u);
}

// Covers both phases of naming: the trimmed host name first, with " (2)" and so on when it is
// taken, then prefix plus number. Passing false for hostname_first skips the first phase, so
// "PC-7" is ignored there and the result is "PC #1".
TEST(ClientDirectory, NewStationsAreNamedAfterTheirHostNameOrNumbered) {
  struct Case {
    char const* what;
    std::vector<std::string> existing;
    std::string hostname;
    bool hostname_first;
    std::string prefix;
    std::string expected;
  };
  // Numbering takes the lowest free number from 1 up. With "PC #1" and "pc #3" stored the gap
  // gives "PC #2"; with 1 to 3 stored it gives "PC #4". A blank prefix falls back to "PC #", and
  // "PC #1" does not use up a number for the prefix "Seat-".
  std::vector<Case> const cases = {
      {"trimmed host name", {}, " DESKTOP-1 ", true, "", "DESKTOP-1"},
      {"host name taken in other case", {"DESKTOP-1"}, "desktop-1", true, "", "desktop-1 (2)"},
      {"unknown host name", {}, "UNKNOWN", true, "", "PC #1"},
      {"empty host name", {}, "", true, "", "PC #1"},
      {"automatic naming", {}, "PC-7", false, "", "PC #1"},
      {"gaps and odd names", {"PC #1", "pc #3", "PC # 4 ", "PC #x5", "PC #+6"}, "h", false, "", "PC #2"},
      {"full run", {"PC #1", "PC #2", "PC #3"}, "h", false, "", "PC #4"},
      {"zero is never chosen", {"PC #0"}, "h", false, "", "PC #1"},
      {"blank prefix", {"PC #1"}, "h", false, "   ", "PC #2"},
      {"own prefix", {"PC #1"}, "h", false, "Seat-", "Seat-1"},
  };
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    // Each case needs an empty database, because the names left by an earlier case would change
    // which name is free.
    TempDb t;
    auto c = t.conn();
    int i = 0;
    // Counting from 10 gives the existing stations distinct MACs, none equal to the one that
    // reports below.
    for (auto const& n : cs.existing) station(*c, "02:00:00:00:01:" + std::to_string(10 + i++), n);
    auto const rep = report(1000, cs.hostname_first, cs.prefix);
    EXPECT_EQ(name_of_new(*c, "02:AA:00:00:00:01", cs.hostname, rep), cs.expected);
    // The station reported with "AA" and is looked up with "aa", so this read also relies on the
    // lookup ignoring case.
    auto const row = q::get_client_by_mac(*c, "02:aa:00:00:00:01");
    ASSERT_TRUE(row && *row);
    // Only the display name is trimmed: for " DESKTOP-1 " the hostname column keeps both blanks.
    EXPECT_EQ((*row)->hostname, cs.hostname);  // kept as reported
    EXPECT_EQ((*row)->last_seen, 1000);
    EXPECT_EQ((*row)->add_time, 1000);
  }
}

// "PC-7" and "PC-7 (2)" to "PC-7 (64)" make 64 taken names. The host name phase then gives up
// instead of trying "PC-7 (65)", and numbering starts at "PC #1".
TEST(ClientDirectory, HostNamePhaseFallsBackToNumbersAfterSixtyFourTries) {
  TempDb t;
  auto c = t.conn();
  station(*c, "02:00:00:00:02:01", "PC-7");
  for (int n = 2; n <= 64; ++n) station(*c, "02:00:00:00:03:" + std::to_string(n), "PC-7 (" + std::to_string(n) + ")");
  EXPECT_EQ(name_of_new(*c, "02:AA:00:00:00:02", "PC-7", report(5)), "PC #1");
}

// The stored "Seat-1" to "Seat-64" count as taken for the prefix "seat-", so 65 is the next
// number. The new name uses the prefix as the report spells it, not as the stored rows do.
TEST(ClientDirectory, NumberedNamesAreCollectedIgnoringTheCaseOfThePrefix) {
  TempDb t;
  auto c = t.conn();
  for (int n = 1; n <= 64; ++n) station(*c, "02:00:00:00:04:" + std::to_string(n), "Seat-" + std::to_string(n));
  EXPECT_EQ(name_of_new(*c, "02:AA:00:00:00:03", "x", report(5, false, "seat-")), "seat-65");
}

// A known station is written again when its address changes or when at least 60 seconds have
// passed since the stored last_seen. Other reports leave the row alone, which spares a write for
// each reconnect.
TEST(ClientDirectory, KnownStationIsRefreshedOnlyWhenSomethingChanged) {
  TempDb t;
  auto c = t.conn();
  auto const first = q::upsert_client_on_connect_reporting(*c, "02:BB:00:00:00:01", "pc-1", report(1000));
  ASSERT_TRUE(first && first->created);

  struct Case {
    char const* what;
    std::int64_t now;
    std::string ip;
    std::string os_name;
    std::int64_t expected_last_seen;
  };
  // The cases share one row and depend on their order. Against the stored 1000, 1059 is 59 s later
  // and 900 is earlier, so neither is written; 1060 is exactly 60 s later and is. The last report
  // comes only 1 s after that, but its new address forces the write.
  Case const cases[] = {
      {"same report within 59 s", 1059, "10.0.0.5", "", 1000},
      {"stored time later than the report", 900, "10.0.0.5", "", 1000},
      {"60 s later", 1060, "10.0.0.5", "", 1060},
      {"new address", 1061, "10.0.0.6", "", 1061},
  };
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto rep = report(cs.now);
    rep.ip = cs.ip;
    // With the version emptied as well, the report must not erase what the first connect stored.
    rep.version.clear();
    rep.os_name = cs.os_name;
    auto const r = q::upsert_client_on_connect_reporting(*c, "02:BB:00:00:00:01", "pc-1", rep);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->created);
    EXPECT_FALSE(r->write_error);
    EXPECT_EQ(r->entry.last_seen, cs.expected_last_seen);
    EXPECT_EQ(r->entry.os_name, "Windows 11");  // an empty report keeps it
    EXPECT_EQ(r->entry.version, "5.2.0");
    auto const stored = q::get_client_by_mac(*c, "02:BB:00:00:00:01");
    EXPECT_EQ((*stored)->last_seen, cs.expected_last_seen);
    EXPECT_EQ((*stored)->os_name, "Windows 11");
    EXPECT_EQ((*stored)->ip, cs.ip);
  }
  // A refresh that cannot be written still answers the stored record.
  ASSERT_TRUE(c->execute("CREATE TRIGGER no_refresh BEFORE UPDATE ON clients BEGIN SELECT RAISE(ABORT, 'refresh refused'); END"));
  // Both the time and the address differ from the stored row, so this report is certain to attempt
  // the update that the trigger aborts.
  auto rep = report(5000);
  rep.ip = "10.0.0.7";
  auto const r = q::upsert_client_on_connect_reporting(*c, "02:BB:00:00:00:01", "pc-1", rep);
  ASSERT_TRUE(r) << r.error();
  // The failed write is reported beside the entry, not as an error of the call, so a connecting
  // station still gets its record. That entry holds the stored address and time, not the values of
  // the report.
  ASSERT_TRUE(r->write_error);
  EXPECT_NE(r->write_error->find("refresh refused"), std::string::npos);
  EXPECT_EQ(r->entry.ip, "10.0.0.6");
  EXPECT_EQ(r->entry.last_seen, 1061);
}

// Names are trimmed before they are checked: three blanks count as missing, and "back" collides
// with "Back" because uniqueness ignores case.
TEST(ClientDirectory, RenameChecksAndMacLetterCase) {
  TempDb t;
  auto c = t.conn();
  station(*c, "02:CC:00:00:00:01", "Front");
  station(*c, "02:CC:00:00:00:02", "Back");
  EXPECT_EQ(q::update_client_display_name(*c, "02:CC:00:00:00:01", "   ").error(), q::CLIENT_DISPLAY_NAME_REQUIRED);
  EXPECT_EQ(q::update_client_display_name(*c, "02:CC:00:00:00:01", "back").error(), q::CLIENT_DISPLAY_NAME_TAKEN);
  EXPECT_EQ(q::update_client_display_name(*c, "02:CC:00:00:00:99", "X").error(), q::CLIENT_NOT_FOUND);
  auto r = q::update_client_display_name(*c, "02:CC:00:00:00:01", "  Window  ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->display_name, "Window");
  // A MAC typed in other case renames the station itself, and a change of
  // letter case of its own name is written.
  r = q::update_client_display_name(*c, "02:cc:00:00:00:01", "WINDOW");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->display_name, "WINDOW");
  EXPECT_EQ((*q::get_client_by_mac(*c, "02:CC:00:00:00:01"))->display_name, "WINDOW");
}

TEST(ClientDirectory, LookupByMacPrefersTheSpellingAsGivenAndElseIgnoresCase) {
  TempDb t;
  auto c = t.conn();
  // Two rows whose MACs differ in letter case only (as older files may hold).
  station(*c, "02:EE:00:00:00:01", "Upper");
  // Both inserts must answer Inserted, so a MAC that differs only in letter case gets a row of its
  // own here.
  station(*c, "02:ee:00:00:00:01", "Lower");
  station(*c, "02:EE:00:00:00:02", "Only");
  struct Case {
    char const* mac;
    char const* name;
  };
  // The first two spellings each match a row exactly and must not be swapped. The last two match
  // no row as written and reach "Only" through the comparison that ignores case.
  for (auto const& cs : {Case{"02:EE:00:00:00:01", "Upper"}, Case{"02:ee:00:00:00:01", "Lower"},
                         Case{"02:ee:00:00:00:02", "Only"}, Case{"02:Ee:00:00:00:02", "Only"}}) {
    auto const row = q::get_client_by_mac(*c, cs.mac);
    ASSERT_TRUE(row && *row) << cs.mac;
    EXPECT_EQ((*row)->display_name, cs.name) << cs.mac;
  }
  EXPECT_FALSE(*q::get_client_by_mac(*c, "02:ee:00:00:00:03"));
}

// Unlike get_client_by_mac, the setters, the group lookup and the delete compare the MAC exactly.
// The lower-case "dd" spellings below must therefore miss.
TEST(ClientDirectory, ExactMacSettersFloorsGroupsAndLookups) {
  TempDb t;
  auto c = t.conn();
  station(*c, "02:DD:00:00:00:01", "Alpha");
  station(*c, "02:DD:00:00:00:02", "Beta");
  auto const floor = fq::add_floor(*c, "Ground");
  ASSERT_TRUE(floor);
  ASSERT_TRUE(q::set_client_floor(*c, "02:DD:00:00:00:01", floor->id));
  EXPECT_EQ((*q::get_client_by_mac(*c, "02:DD:00:00:00:01"))->floor_id, floor->id);
  EXPECT_FALSE(q::set_client_floor(*c, "02:DD:00:00:00:01", 999));  // no such floor: foreign key
  EXPECT_EQ(q::set_client_floor(*c, "02:dd:00:00:00:01", std::nullopt).error(), q::CLIENT_NOT_FOUND);
  // An empty floor id takes the station off its floor.
  ASSERT_TRUE(q::set_client_floor(*c, "02:DD:00:00:00:01", std::nullopt));
  EXPECT_FALSE((*q::get_client_by_mac(*c, "02:DD:00:00:00:01"))->floor_id);

  ASSERT_TRUE(q::set_client_pricing_group(*c, "02:DD:00:00:00:01", std::string("vip")));
  ASSERT_TRUE(q::set_client_pricing_group(*c, "02:DD:00:00:00:02", std::string("vip")));
  EXPECT_EQ(q::get_pricing_group_id_by_mac(*c, "02:DD:00:00:00:01"), "vip");
  EXPECT_FALSE(q::get_pricing_group_id_by_mac(*c, "02:dd:00:00:00:01"));
  // Clearing a group answers the stations it touched: none for an unknown group, both for "vip".
  EXPECT_TRUE(q::clear_clients_pricing_group(*c, "none")->empty());
  EXPECT_EQ(q::clear_clients_pricing_group(*c, "vip")->size(), 2u);
  EXPECT_FALSE(q::get_pricing_group_id_by_mac(*c, "02:DD:00:00:00:01"));

  // An identifier matches a display name in any case but a host name only as stored. A MAC in the
  // wrong case resolves to nothing.
  EXPECT_EQ(q::resolve_mac_by_identifier(*c, "alpha"), "02:DD:00:00:00:01");
  EXPECT_EQ(q::resolve_mac_by_identifier(*c, "host-02:DD:00:00:00:02"), "02:DD:00:00:00:02");
  EXPECT_FALSE(q::resolve_mac_by_identifier(*c, "HOST-02:DD:00:00:00:02"));
  EXPECT_FALSE(q::resolve_mac_by_identifier(*c, "02:dd:00:00:00:02"));

  // The delete answers false when no row matched, and the station is still there for the exact
  // spelling on the next line.
  EXPECT_FALSE(*q::delete_client(*c, "02:dd:00:00:00:02"));
  EXPECT_TRUE(*q::delete_client(*c, "02:DD:00:00:00:02"));
  EXPECT_EQ(*q::count_clients(*c), 1u);

  // A second insert of a known MAC (in any case) answers the existing row.
  auto again = q::insert_client_row(*c, "Gamma", "02:DD:00:00:00:01", "", "", "", "", "", 5);
  ASSERT_TRUE(again);
  // "Gamma" is free, so only the MAC stands in the way. MacExists carries the stored row, still
  // named "Alpha".
  ASSERT_TRUE(std::holds_alternative<q::MacExists>(*again));
  EXPECT_EQ(std::get<q::MacExists>(*again).entry.display_name, "Alpha");
  // A taken name is one of the outcomes inside a successful result, not an error, and here too
  // "ALPHA" equals "Alpha".
  auto taken = q::insert_client_row(*c, "ALPHA", "02:DD:00:00:00:09", "", "", "", "", "", 5);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::holds_alternative<q::DisplayNameTaken>(*taken));
}

// New floors go last, starting at position 0. The order of the calls matters, since later checks
// use the positions left by the reorder.
TEST(FloorStore, AddRenameReorderDelete) {
  TempDb t;
  auto c = t.conn();
  EXPECT_TRUE(fq::list_floors(*c)->empty());
  EXPECT_EQ(fq::add_floor(*c, "   ").error(), fq::FLOOR_NAME_REQUIRED);
  auto const a = fq::add_floor(*c, "  Ground  ");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Ground");
  EXPECT_EQ(a->sort_order, 0);
  auto const b = fq::add_floor(*c, "Ground");  // names need not be unique
  auto const d = fq::add_floor(*c, "Upper");
  ASSERT_TRUE(b && d);
  EXPECT_EQ(d->sort_order, 2);

  // Positions come from the index in the list: d 0, a 1, 999 2, b 3, d again 4. The unknown id is
  // skipped without an error but still uses up its position.
  ASSERT_TRUE(fq::reorder_floors(*c, {d->id, a->id, 999, b->id, d->id}));
  auto list = fq::list_floors(*c);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // d ends at its later position (4), a at 1, b at 3.
  EXPECT_EQ((*list)[0].id, a->id);
  EXPECT_EQ((*list)[1].id, b->id);
  EXPECT_EQ((*list)[2].id, d->id);
  EXPECT_EQ((*list)[2].sort_order, 4);
  // The next position follows the highest one in use, 4 + 1 = 5, not the number of floors, which
  // is 3.
  EXPECT_EQ(fq::add_floor(*c, "Roof")->sort_order, 5);
  ASSERT_TRUE(fq::reorder_floors(*c, {}));

  EXPECT_EQ(fq::rename_floor(*c, 999, "X").error(), fq::FLOOR_NOT_FOUND);
  EXPECT_EQ(fq::rename_floor(*c, a->id, " ").error(), fq::FLOOR_NAME_REQUIRED);
  ASSERT_TRUE(fq::rename_floor(*c, a->id, " Basement "));
  EXPECT_EQ((*fq::list_floors(*c))[0].name, "Basement");

  station(*c, "02:EE:00:00:00:01", "Alpha");
  // Deleting a floor must clear it from the stations placed on it while the stations themselves
  // stay.
  ASSERT_TRUE(q::set_client_floor(*c, "02:EE:00:00:00:01", a->id));
  ASSERT_TRUE(fq::delete_floor(*c, a->id));
  EXPECT_FALSE((*q::get_client_by_mac(*c, "02:EE:00:00:00:01"))->floor_id);
  EXPECT_EQ(fq::delete_floor(*c, a->id).error(), fq::FLOOR_NOT_FOUND);
}
