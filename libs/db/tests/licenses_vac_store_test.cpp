// The licence pool's store (normalised writes, the figures of its runtime
// read back, the change revision) and the Steam ban checks' store (which ids
// are due, and a check replaced whole).

#include <gtest/gtest.h>

#include <algorithm>

#include "money_test_db.hpp"
#include "veradazud_db/cheat_detection/queries.hpp"
#include "veradazud_db/licenses/queries.hpp"
#include "veradazud_types/time.hpp"

namespace {

namespace lic = veradazud_db::licenses::queries;
namespace cd = veradazud_db::cheat_detection;
using money_test::TempDb;

// Builds an entry that the store accepts as it stands, so a test changes only the field it is
// about. No id is set here; the tests take it from the row that add_license returns.
veradazud_types::types::general::License pool_entry(std::string name) {
  veradazud_types::types::general::License l;
  l.name = std::move(name);
  l.description = "d";
  l.type_name = "game";
  l.provider = "p";
  l.license = "text";
  l.expires_at = 100;
  return l;
}

TEST(LicenseStore, WritesAdvanceTheRevisionOnlyWhenTheyChangeARow) {
  TempDb t;
  auto c = t.conn();
  // The revision is read without a connection, so it may not start at zero here. Later checks
  // therefore compare against this starting value.
  auto const start = lic::license_rules_revision();
  auto l = pool_entry("Office");
  // These three values are there to be normalised on writing: the blank status becomes active, the
  // timeout of 0 is raised to 1, and the process name loses its outer spaces.
  l.status = "  ";
  l.heartbeat_timeout_secs = 0;
  l.process_name = "  office.exe ";
  auto added = lic::add_license(*c, l);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->status, "active");
  EXPECT_EQ(added->heartbeat_timeout_secs, 1u);
  EXPECT_EQ(added->process_name, "office.exe");
  EXPECT_EQ(lic::license_rules_revision(), start + 1);

  auto later = pool_entry("Later");
  // Expiring at 50, before Office at 100, this entry is expected at the front of the list although
  // it was added second.
  later.expires_at = 50;
  ASSERT_TRUE(lic::add_license(*c, later));
  auto all = lic::get_licenses(*c, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->front().name, "Later");

  auto missing = *added;
  // No row has this id. An update that finds no row is an error, whereas revoke and delete answer
  // false without one. None of the three may move the revision, which stays at start + 2 from the
  // two additions.
  missing.id = *added->id + 10;
  auto refused = lic::update_license(*c, missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "license not found");
  EXPECT_EQ(*lic::revoke_license(*c, 999), false);
  EXPECT_EQ(*lic::delete_license(*c, 999), false);
  EXPECT_EQ(lic::license_rules_revision(), start + 2);
  EXPECT_EQ(*lic::revoke_license(*c, *added->id), true);
  EXPECT_EQ(lic::license_rules_revision(), start + 3);

  // A cashier id of no cashier is the database's refusal: no row, no revision.
  auto orphan = pool_entry("Orphan");
  orphan.cashier_id = "nobody";
  EXPECT_FALSE(lic::add_license(*c, orphan));
  EXPECT_EQ(lic::license_rules_revision(), start + 3);
  // Still two rows: the orphan was not stored, and the revoked Office entry remains in the list.
  EXPECT_EQ(lic::get_licenses(*c, std::nullopt)->size(), 2u);
}

TEST(VacStore, DueIdsAreThoseNeverCheckedOrCheckedTooLongAgo) {
  TempDb t;
  auto c = t.conn();
  auto const now = veradazud_types::time::now_secs();
  // Members a, b and c stand for an id never checked, one checked long ago and one checked just
  // now. Members d and e hold only blanks or nothing as their id, so there is nothing to look up
  // and they must not be listed.
  for (auto const* sql : {"INSERT INTO members (id, username, display_name, steam_id) VALUES ('a', 'a', 'a', 'never')",
                          "INSERT INTO members (id, username, display_name, steam_id) VALUES ('b', 'b', 'b', 'old')",
                          "INSERT INTO members (id, username, display_name, steam_id) VALUES ('c', 'c', 'c', 'new')",
                          "INSERT INTO members (id, username, display_name, steam_id) VALUES ('d', 'd', 'd', ' \t')",
                          "INSERT INTO members (id, username, display_name, steam_id) VALUES ('e', 'e', 'e', '')"})
    ASSERT_TRUE(c->exec(sql));
  // A check 1000 seconds old is past the limit of 999 used below, so this id is due, while the one
  // stamped now is not.
  cd::VacResultRow old{"old", true, 3, 9, true, 2, "banned", now - 1000};
  ASSERT_TRUE(cd::queries::upsert_vac_result(*c, old));
  ASSERT_TRUE(cd::queries::upsert_vac_result(*c, {"new", false, 0, 0, false, 0, std::nullopt, now}));
  auto due = cd::queries::list_steam_ids_needing_refresh(*c, 999);
  ASSERT_TRUE(due) << due.error();
  // Sorting first keeps the check independent of the order in which the store returns the ids.
  std::sort(due->begin(), due->end());
  EXPECT_EQ(*due, (std::vector<std::string>{"never", "old"}));

  // A later check replaces every value, the economy ban included.
  cd::VacResultRow fresh{"old", false, 0, 0, false, 0, std::nullopt, now};
  // The empty economy ban has to overwrite the stored "banned". An upsert that kept old values
  // where the new one is empty would fail the comparison of the whole row below.
  ASSERT_TRUE(cd::queries::upsert_vac_result(*c, fresh));
  EXPECT_EQ(*cd::queries::get_vac_result(*c, "old"), fresh);
  due = cd::queries::list_steam_ids_needing_refresh(*c, 999);
  ASSERT_TRUE(due);
  // The new check time also takes this id off the due list, leaving the one that was never
  // checked.
  EXPECT_EQ(*due, std::vector<std::string>{"never"});
}

}  // namespace
