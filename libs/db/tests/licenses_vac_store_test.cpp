// The licence pool's store: normalised writes, the figures of its runtime
// read back, the change revision.

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/licenses/queries.hpp"

namespace {

namespace lic = veradazud_db::licenses::queries;
using money_test::TempDb;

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
  auto const start = lic::license_rules_revision();
  auto l = pool_entry("Office");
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
  later.expires_at = 50;
  ASSERT_TRUE(lic::add_license(*c, later));
  auto all = lic::get_licenses(*c, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->front().name, "Later");

  auto missing = *added;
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
  EXPECT_EQ(lic::get_licenses(*c, std::nullopt)->size(), 2u);
}

}  // namespace
