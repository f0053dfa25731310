// Seeding of the three system staff roles.

#include "veradazud_db/cashier_roles/queries.hpp"

#include <gtest/gtest.h>

#include "schema_test_support.hpp"

using veradazud_db::cashier_roles::queries::seed_default_roles;
using vz_test::must;
using vz_test::rows_of;

namespace {

constexpr char const* ROLES_TABLE = R"(
CREATE TABLE cashier_roles (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, level INTEGER NOT NULL DEFAULT 0,
  permissions_auth INTEGER NOT NULL DEFAULT 0, permissions_member INTEGER NOT NULL DEFAULT 0,
  permissions_console INTEGER NOT NULL DEFAULT 0, permissions_log INTEGER NOT NULL DEFAULT 0,
  permissions_report INTEGER NOT NULL DEFAULT 0, permissions_payment INTEGER NOT NULL DEFAULT 0,
  permissions_page INTEGER NOT NULL DEFAULT 0, permissions_bill INTEGER NOT NULL DEFAULT 0,
  permissions_order INTEGER NOT NULL DEFAULT 0, permissions_stock INTEGER NOT NULL DEFAULT 0,
  is_system INTEGER NOT NULL DEFAULT 0, permissions_customized INTEGER NOT NULL DEFAULT 0))";

constexpr char const* ROLE_ROWS =
    "SELECT name, level, permissions_auth, permissions_member, permissions_console, permissions_log, "
    "permissions_report, permissions_payment, permissions_page, permissions_bill, permissions_order, "
    "permissions_stock, is_system, permissions_customized FROM cashier_roles ORDER BY id";

std::string const ADMIN = "Admin|0|-1|-1|-1|-1|-1|-1|-1|-1|-1|-1|1|0";
std::string const MANAGER = "Manager|1|131071|8191|31|7|6|15|16|4351|4127|4111|1|0";
std::string const CASHIER = "Cashier|2|131071|227|1|5|0|1|16|4255|4111|4096|1|0";

}  // namespace

TEST(SeedDefaultRoles, WritesTheThreeSystemRolesInOrder) {
  auto db = vz_test::memory_db();
  must(*db, ROLES_TABLE);
  ASSERT_TRUE(seed_default_roles(*db));
  EXPECT_EQ(rows_of(*db, ROLE_ROWS), (std::vector<std::string>{ADMIN, MANAGER, CASHIER}));
  // Running again changes nothing.
  ASSERT_TRUE(seed_default_roles(*db));
  EXPECT_EQ(rows_of(*db, ROLE_ROWS), (std::vector<std::string>{ADMIN, MANAGER, CASHIER}));
}

TEST(SeedDefaultRoles, RestoresUncustomisedRolesAndLeavesTheOthersAlone) {
  auto db = vz_test::memory_db();
  must(*db, ROLES_TABLE);
  // Manager: a system role whose masks drifted but were never customised.
  // Cashier: a role the owner made under that name, not a system role.
  // Admin: missing, so it is recreated (after the two existing rows).
  must(*db,
       "INSERT INTO cashier_roles (name, level, permissions_auth, is_system) VALUES ('Manager', 7, 1, 1);"
       "INSERT INTO cashier_roles (name, level, permissions_auth, is_system) VALUES ('Cashier', 3, 2, 0);"
       "INSERT INTO cashier_roles (name, level, permissions_auth, is_system, permissions_customized) "
       "VALUES ('Custom', 0, 9, 1, 1);");
  ASSERT_TRUE(seed_default_roles(*db));
  EXPECT_EQ(rows_of(*db, ROLE_ROWS), (std::vector<std::string>{MANAGER, "Cashier|3|2|0|0|0|0|0|0|0|0|0|0|0",
                                                               "Custom|0|9|0|0|0|0|0|0|0|0|0|1|1", ADMIN}));

  // A customised system role keeps its masks.
  must(*db, "UPDATE cashier_roles SET permissions_auth = 3, permissions_customized = 1 WHERE name = 'Manager'");
  ASSERT_TRUE(seed_default_roles(*db));
  EXPECT_EQ(rows_of(*db, "SELECT permissions_auth FROM cashier_roles WHERE name = 'Manager'"),
            (std::vector<std::string>{"3"}));
}

TEST(SeedDefaultRoles, AFailedInsertStopsWithTheDatabaseMessage) {
  auto db = vz_test::memory_db();
  // An older table without the newer mask columns: the lookup fails, the
  // insert fails, and the error comes back (the schema run discards it).
  must(*db, "CREATE TABLE cashier_roles (id INTEGER PRIMARY KEY, name TEXT UNIQUE, level INTEGER)");
  auto r = seed_default_roles(*db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("permissions_auth"), std::string::npos) << r.error();
}
