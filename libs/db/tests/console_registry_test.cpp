// The console registry on a real database file: add, read back, update,
// delete one or several (all or nothing), floor, table label and types.
#include <gtest/gtest.h>

#include "console_store_support.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/consoles/queries.hpp"

namespace {

namespace cq = veradazud_db::consoles::queries;
namespace pq = veradazud_db::consoles::power_queries;
namespace gen = veradazud_types::types::general;
using vz_test::add_console_row;
using vz_test::count_of;
using vz_test::must;

// Builds the record in memory only; nothing is stored until a test passes it to add_console. id,
// created_at and table_label keep their defaults, and two records for the same database need
// different names.
gen::ConsoleDeviceInfo console(std::string name, std::string type = "PS5") {
  gen::ConsoleDeviceInfo d;
  d.name = std::move(name);
  d.console_type = std::move(type);
  d.pricing_type = gen::ConsolePricingType::Custom;
  d.price = 1200;
  return d;
}

TEST(ConsoleRegistry, AddStoresTheRecordButNotItsIdOrLabelAndReadsItBack) {
  vz_test::SettlementDb db;
  auto d = console("Station A");
  // The first row of a fresh table gets a low id, so a stored id of 77 could only have been copied
  // from this input. The label "Guest" is bait of the same kind: the add must drop it.
  d.id = 77;
  d.table_label = "Guest";
  d.mac_address = "AA:BB";
  d.pricing_group_id = "vip";
  auto stored = cq::add_console(db.c(), d);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_NE(stored->id, 77u);
  EXPECT_FALSE(stored->table_label);
  // The input never set created_at, so a value here was supplied by the store.
  EXPECT_TRUE(stored->created_at);
  EXPECT_EQ(stored->mac_address, "AA:BB");
  EXPECT_EQ(stored->pricing_type, gen::ConsolePricingType::Custom);
  EXPECT_EQ(stored->price, 1200);
  EXPECT_EQ(stored->pricing_group_id, "vip");
  // Checks the column text itself. The enum comparison above would still hold if writing and
  // reading agreed on some other spelling.
  EXPECT_EQ(vz_test::count_of(db.c(), "SELECT COUNT(*) FROM consoles WHERE pricing_type = 'custom'"), 1);

  // A second console with the same name hits the unique constraint. The error carries the
  // database's own message, so only a fragment of it is matched, and the count shows that the
  // first row is still alone.
  auto again = cq::add_console(db.c(), console("Station A"));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
  EXPECT_EQ(count_of(db.c(), "SELECT COUNT(*) FROM consoles"), 1);
}

TEST(ConsoleRegistry, UpdateKeepsCashierFloorLabelAndAnswersTheStoredRow) {
  vz_test::SettlementDb db;
  // Both cashiers exist, so "c2" would be a valid choice in the update below. Keeping "c1"
  // therefore shows that the field is ignored, not that the reference was bad.
  vz_test::add_cashier_row(db.c(), "c1");
  vz_test::add_cashier_row(db.c(), "c2");
  must(db.c().exec("INSERT INTO floors (name, sort_order) VALUES ('Ground', 0)"));
  // Must be read before the next insert on this connection, which would replace the value.
  auto const floor = static_cast<std::int32_t>(db.c().last_insert_rowid());
  auto d = console("Station A");
  d.cashier_id = "c1";
  d.floor_id = floor;
  auto stored = cq::add_console(db.c(), d);
  ASSERT_TRUE(stored) << stored.error();
  // The label needs its own call because add_console drops the one in the record.
  ASSERT_TRUE(cq::set_console_table_label(db.c(), stored->id, std::string("Ali")));

  // Copying the stored row carries over the id that selects the row to update. The edits fall into
  // two groups: name, pricing type and is_table must be written, while cashier, floor and label
  // must be ignored even when they are set to nothing.
  auto changed = *stored;
  changed.name = "Station B";
  changed.cashier_id = "c2";
  changed.floor_id = std::nullopt;
  changed.table_label = std::nullopt;
  changed.pricing_type = gen::ConsolePricingType::Default;
  changed.is_table = true;
  auto updated = cq::update_console(db.c(), changed);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->name, "Station B");
  EXPECT_EQ(updated->cashier_id, "c1");
  EXPECT_EQ(updated->floor_id, floor);
  EXPECT_EQ(updated->table_label, "Ali");
  EXPECT_EQ(updated->pricing_type, gen::ConsolePricingType::Default);
  EXPECT_TRUE(updated->is_table);
  EXPECT_EQ(updated->created_at, stored->created_at);

  // Only the id differs from the update that just succeeded, so the refusal comes from the missing
  // row alone.
  changed.id = 999;
  auto missing = cq::update_console(db.c(), changed);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "console_not_found");
}

TEST(ConsoleRegistry, NotFoundTextsOfEachOperation) {
  vz_test::SettlementDb db;
  // The database has no consoles, so id 5 is unknown to every call here. The texts differ by
  // operation: the read passes on a query message, delete and floor say "Console not found", and
  // the label call answers with the key that update_console uses too.
  auto const get = cq::get_console(db.c(), 5);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "Query returned no rows");
  auto const del = cq::delete_console(db.c(), 5);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "Console not found");
  auto const floor = cq::set_console_floor(db.c(), 5, std::nullopt);
  ASSERT_FALSE(floor);
  EXPECT_EQ(floor.error(), "Console not found");
  auto const label = cq::set_console_table_label(db.c(), 5, std::nullopt);
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error(), "console_not_found");
}

TEST(ConsoleRegistry, DeleteSeveralSkipsUnknownIdsAndIsAllOrNothing) {
  vz_test::SettlementDb db;
  // Ids 1..5; 99 does not exist.
  for (int i = 1; i <= 5; ++i) add_console_row(db.c(), "C" + std::to_string(i));
  // An unknown id does not fail the call as long as another one is deleted. The answer names only
  // the rows really removed, so 99 is absent and 5 - 2 = 3 rows remain.
  auto deleted = cq::delete_consoles(db.c(), {3, 99, 5});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(count_of(db.c(), "SELECT COUNT(*) FROM consoles"), 3);

  // When no id matches, the call is an error and not a success with an empty list.
  auto none = cq::delete_consoles(db.c(), {99});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No consoles were deleted");

  // Console 2 is named by the session archive: its delete fails and console 1,
  // deleted earlier in the same call, comes back.
  must(db.c().exec("INSERT INTO sessions (session_type, console_id, start_time) VALUES ('console', 2, 100)"));
  auto refused = cq::delete_consoles(db.c(), {1, 2});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("FOREIGN KEY"), std::string::npos) << refused.error();
  // A count of 1 would mean that console 1 stayed deleted although the call failed.
  EXPECT_EQ(count_of(db.c(), "SELECT COUNT(*) FROM consoles WHERE id IN (1, 2)"), 2);
  // The single delete meets the same foreign key, so a console named by the archive cannot be
  // removed that way either.
  auto single = cq::delete_console(db.c(), 2);
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().find("FOREIGN KEY"), std::string::npos);
}

TEST(ConsoleRegistry, DeletingAConsoleRemovesItsSessionsPowerLinksAndEvents) {
  vz_test::SettlementDb db;
  // The second console gets a session of its own, to show that the delete reaches no further than
  // the console it names.
  auto const id = add_console_row(db.c(), "C1");
  auto const other = add_console_row(db.c(), "C2");
  auto const s = vz_test::add_console_session(db.c(), id, 100, 200, 100);
  vz_test::add_console_segment(db.c(), s, 100, 200);
  vz_test::add_console_session(db.c(), other, 100, 200, 100);
  pq::PowerLinkInput link;
  link.host_id = "host";
  // Linked under both roles, so the zero count below covers the Display link as well as the
  // Console one.
  ASSERT_TRUE(pq::upsert_power_link(db.c(), static_cast<std::uint32_t>(id), gen::ConsolePowerRole::Console, link));
  ASSERT_TRUE(pq::upsert_power_link(db.c(), static_cast<std::uint32_t>(id), gen::ConsolePowerRole::Display, link));
  ASSERT_TRUE(pq::log_power_event(db.c(), static_cast<std::uint32_t>(id), gen::ConsolePowerEventKind::Wake, true,
                                  "manual", std::nullopt, std::nullopt));

  auto deleted = cq::delete_console(db.c(), static_cast<std::uint32_t>(id));
  ASSERT_TRUE(deleted) << deleted.error();
  // The one session left belongs to the other console. The tables that must be empty held rows of
  // the deleted console only.
  EXPECT_EQ(count_of(db.c(), "SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(count_of(db.c(), "SELECT COUNT(*) FROM console_alt_sessions"), 0);
  EXPECT_EQ(count_of(db.c(), "SELECT COUNT(*) FROM console_power_links"), 0);
  EXPECT_EQ(count_of(db.c(), "SELECT COUNT(*) FROM console_power_events"), 0);
}

TEST(ConsoleRegistry, FloorLabelCountAndTypes) {
  vz_test::SettlementDb db;
  must(db.c().exec("INSERT INTO floors (name, sort_order) VALUES ('Ground', 0)"));
  auto const floor = static_cast<std::int32_t>(db.c().last_insert_rowid());
  // The types go in as Xbox, PS5, Xbox and Table. The type list below must come back sorted,
  // without the repeat and without the table's type, while the count and the full list still
  // include the table, giving 4.
  auto const a = static_cast<std::uint32_t>(add_console_row(db.c(), "A", "Xbox"));
  add_console_row(db.c(), "B", "PS5");
  add_console_row(db.c(), "C", "Xbox");
  add_console_row(db.c(), "T1", "Table", true);

  ASSERT_TRUE(cq::set_console_floor(db.c(), a, floor));
  EXPECT_EQ(cq::get_console(db.c(), a)->floor_id, floor);
  // An empty floor clears the stored one; it does not mean "leave as it is".
  ASSERT_TRUE(cq::set_console_floor(db.c(), a, std::nullopt));
  EXPECT_FALSE(cq::get_console(db.c(), a)->floor_id);
  // Clearing a label succeeds on an existing console even though this test never set one. Only an
  // unknown id makes it fail.
  ASSERT_TRUE(cq::set_console_table_label(db.c(), a, std::nullopt));

  auto types = cq::get_console_types(db.c());
  ASSERT_TRUE(types);
  EXPECT_EQ(*types, (std::vector<std::string>{"PS5", "Xbox"}));
  EXPECT_EQ(*cq::get_console_count(db.c()), 4u);

  auto all = cq::get_consoles(db.c());
  ASSERT_TRUE(all) << all.error();
  // Stops the test on a wrong size before the lookup by name below, since at() throws for a
  // missing key.
  ASSERT_EQ(all->size(), 4u);
  EXPECT_TRUE(all->at("T1").is_table);
}

TEST(ConsoleRegistry, AStoredPricingTextOtherThanTheTwoMakesTheRowUnreadable) {
  vz_test::SettlementDb db;
  add_console_row(db.c(), "Good");
  // "Default" spells the enum's own name, yet it is not an accepted stored text. It goes in
  // through the row helper because add_console takes the enum and not free text.
  auto const bad = static_cast<std::uint32_t>(add_console_row(db.c(), "Bad", "PS5", false, "Default"));
  auto one = cq::get_console(db.c(), bad);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "Invalid pricing_type value");
  // One unreadable row fails the whole list. The good console is not returned as a partial result.
  auto all = cq::get_consoles(db.c());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "Invalid pricing_type value");

  // Repairs the text by SQL and empties created_at in the same step. The row is readable again,
  // and a NULL time comes back as an absent value, not as an error.
  must(db.c().exec("UPDATE consoles SET pricing_type = 'custom', created_at = NULL WHERE id = ?1",
                   static_cast<std::int64_t>(bad)));
  auto fixed = cq::get_console(db.c(), bad);
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(fixed->pricing_type, gen::ConsolePricingType::Custom);
  EXPECT_FALSE(fixed->created_at);
  // Unlike NULL, a negative time makes the row unreadable.
  must(db.c().exec("UPDATE consoles SET created_at = -5 WHERE id = ?1", static_cast<std::int64_t>(bad)));
  EXPECT_FALSE(cq::get_console(db.c(), bad));
}

TEST(ConsoleRegistry, StartTimeTakenByTheArchive) {
  vz_test::SettlementDb db;
  auto const id = add_console_row(db.c(), "C1");
  vz_test::add_console_session(db.c(), id, 1000, 2000, 1000);
  // Only an exact start counts as taken. 1001 is free although it lies inside the archived session
  // from 1000 to 2000.
  EXPECT_TRUE(*cq::console_session_start_taken(db.c(), static_cast<std::uint32_t>(id), 1000));
  EXPECT_FALSE(*cq::console_session_start_taken(db.c(), static_cast<std::uint32_t>(id), 1001));
}

}  // namespace
