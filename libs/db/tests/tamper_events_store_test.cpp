// The tamper events' store: what an insert stores and gives back, the member
// reference it checks, and that the rows outlive the database handle.

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/cheat_detection/tamper_events.hpp"

namespace {

namespace cd = veradazud_db::cheat_detection;
using money_test::TempDb;

// Builds an event with member_id and session_id left unset, so a test that needs them sets them
// afterwards. Category and detail are fixed; callers choose the address, the severity and the
// time.
cd::TamperEventInput event(std::string mac, std::string severity, std::int64_t at) {
  cd::TamperEventInput e;
  e.mac_address = std::move(mac);
  e.category = "memory_write_behavior";
  e.severity = std::move(severity);
  e.detail = "pid=42 target=game.exe";
  e.created_at = at;
  return e;
}

TEST(TamperEventStore, AnInsertStoresEveryFieldAndIdsOnlyGrow) {
  TempDb t;
  auto c = t.conn();
  // The member must exist before the event that names it, because the insert checks member_id as a
  // foreign key.
  ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m1', 'm1', 'm1')"));
  auto first = event("02:00:00:00:00:01", "warn", 1'700'000'000);
  first.member_id = "m1";
  first.session_id = "S-7";
  auto const a = cd::queries::insert_tamper_event(*c, first);
  ASSERT_TRUE(a) << a.error();
  // Empty texts are stored as they are.
  cd::TamperEventInput blank;
  // One second later than the first event, so the blank one is the newest by time as well as by id
  // and comes first in the list.
  blank.created_at = 1'700'000'001;
  auto const b = cd::queries::insert_tamper_event(*c, blank);
  ASSERT_TRUE(b) << b.error();
  EXPECT_GT(*b, *a);

  auto rows = cd::queries::list_recent_tamper_events(*c, 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  // Whole rows are compared, so two swapped columns would show. The unset member and session must
  // come back as nullopt, while the four texts stay empty strings.
  EXPECT_EQ(rows->at(0), (cd::TamperEventRow{*b, "", "", "", "", std::nullopt, std::nullopt, 1'700'000'001}));
  EXPECT_EQ(rows->at(1), (cd::TamperEventRow{*a, "02:00:00:00:00:01", "memory_write_behavior", "warn",
                                             "pid=42 target=game.exe", "m1", "S-7", 1'700'000'000}));

  // A deleted newest row leaves its id unused: the next one is higher still.
  ASSERT_TRUE(c->exec("DELETE FROM cheat_tamper_events WHERE id = ?1", *b));
  // With the newest row gone, *a is the highest id left. A rule of "largest stored id plus one"
  // could hand out *b again, so the strict comparison below needs ids that are not reused.
  auto const after = cd::queries::insert_tamper_event(*c, event("02:00:00:00:00:01", "info", 1'700'000'002));
  ASSERT_TRUE(after) << after.error();
  EXPECT_GT(*after, *b);

  // Deleting the member keeps the event and clears its reference.
  ASSERT_TRUE(c->exec("DELETE FROM members WHERE id = 'm1'"));
  rows = cd::queries::list_recent_tamper_events(*c, 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Index 0 now holds the event inserted after the deletion, so the member's event is at index 1.
  // Its session id is kept although the member reference is cleared.
  EXPECT_EQ(rows->at(1).id, *a);
  EXPECT_EQ(rows->at(1).member_id, std::nullopt);
  EXPECT_EQ(rows->at(1).session_id, "S-7");
}

TEST(TamperEventStore, AnUnknownMemberIsRefusedAndNothingIsStored) {
  TempDb t;
  auto c = t.conn();
  auto e = event("02:00:00:00:00:02", "critical", 5);
  e.member_id = "nobody";
  auto const r = cd::queries::insert_tamper_event(*c, e);
  ASSERT_FALSE(r);
  // The database's own message reaches the caller, and only its telling part is matched.
  EXPECT_NE(r.error().find("FOREIGN KEY"), std::string::npos) << r.error();
  auto rows = cd::queries::list_recent_tamper_events(*c, -1, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST(TamperEventStore, ARowOfTheWrongTypesIsLeftOutOfTheList) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(cd::queries::insert_tamper_event(*c, event("02:00:00:00:00:04", "warn", 10)));
  // Raw SQL goes round the typed input and puts the text 'later' where a number belongs. The row
  // sits between two good ones, so the list must step over it and go on.
  ASSERT_TRUE(c->exec("INSERT INTO cheat_tamper_events (mac_address, category, severity, detail, created_at) "
                      "VALUES ('02:00:00:00:00:04', 'x', 'warn', 'd', 'later')"));
  ASSERT_TRUE(cd::queries::insert_tamper_event(*c, event("02:00:00:00:00:04", "critical", 20)));
  auto rows = cd::queries::list_recent_tamper_events(*c, 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).created_at, 20);
  EXPECT_EQ(rows->at(1).created_at, 10);
}

TEST(TamperEventStore, EventsAreStillThereWhenTheFileIsOpenedAgain) {
  TempDb t;
  {
    auto c = t.conn();
    for (auto const* severity : {"info", "warn", "critical"})
      ASSERT_TRUE(cd::queries::insert_tamper_event(*c, event("02:00:00:00:00:03", severity, 100)));
  }
  auto reopened = veradazud_db::DbConn::open(t.path());
  ASSERT_TRUE(reopened);
  auto c = (*reopened)->get_conn();
  // Both optional arguments equal the events' own created_at, and all three events must still be
  // listed, so neither may shut out an event at exactly that value.
  auto rows = cd::queries::list_recent_tamper_events(*c, 10, 100, 100);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  // All three events share the time 100, so time cannot order them: the one inserted last comes
  // first.
  EXPECT_EQ(rows->at(0).severity, "critical");
  EXPECT_EQ(rows->at(2).severity, "info");
}

}  // namespace
