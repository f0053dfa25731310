#include "veradazud_db/cashier_roles/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace q = veradazud_db::cashier_roles::queries;
namespace g = veradazud_types::types::general;
using money_test::TempDb;

TEST(CashierRoleStore, SeedingWritesSystemRolesAndRespectsCustomizations) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::seed_default_roles(*c));
  ASSERT_TRUE(q::seed_default_roles(*c));
  auto roles = *q::get_all_roles(*c);
  ASSERT_EQ(roles.size(), 3u);
  EXPECT_EQ(roles[0].name, "Admin");
  EXPECT_EQ(roles[0].stock_mask, g::ALL_PERMISSION_BITS);  // stored as -1, read back with all bits
  EXPECT_EQ(*c->query_int64("SELECT permissions_auth FROM cashier_roles WHERE name = 'Admin'"), -1);
  EXPECT_EQ(roles[1].name, "Manager");
  EXPECT_EQ(roles[1].bill_mask, 4351u);
  EXPECT_EQ(roles[1].page_mask, 16u);
  EXPECT_EQ(roles[2].name, "Cashier");
  EXPECT_EQ(roles[2].auth_mask, 131071u);

  // A customized Manager survives the next start; a missing Cashier returns;
  // the Admin role cannot be edited.
  auto manager = roles[1];
  manager.order_mask = 1;
  manager.name = "Renamed";
  ASSERT_TRUE(q::update_role(*c, manager));
  EXPECT_EQ(q::update_role(*c, roles[0]).error(), q::CANNOT_EDIT_SYSTEM_ROLE);
  ASSERT_TRUE(c->exec("DELETE FROM cashier_roles WHERE name = 'Cashier'"));
  ASSERT_TRUE(c->exec("UPDATE cashier_roles SET permissions_auth = 0 WHERE name = 'Admin'"));
  ASSERT_TRUE(q::seed_default_roles(*c));
  auto const after = *q::get_role_by_name(*c, "Manager");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->order_mask, 1u);
  EXPECT_TRUE(*q::get_role_by_name(*c, "Cashier"));
  EXPECT_EQ((*q::get_role_by_name(*c, "Admin"))->auth_mask, g::ALL_PERMISSION_BITS);
}

TEST(CashierRoleStore, OwnerRoleUnderSystemNameIsLeftAlone) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->exec("DELETE FROM cashier_roles WHERE name = 'Manager'"));  // the schema run seeded it
  g::CashierRole own;
  own.name = "Manager";
  own.level = 7;
  ASSERT_TRUE(q::add_new_role(*c, own));
  ASSERT_TRUE(q::seed_default_roles(*c));
  auto const m = *q::get_role_by_name(*c, "Manager");
  EXPECT_FALSE(m->is_system);
  EXPECT_EQ(m->level, 7u);
}

TEST(CashierRoleStore, CreateUpdateDeleteAndHiddenViews) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::seed_default_roles(*c));
  ASSERT_TRUE(q::add_new_default_role(*c, "Night"));
  EXPECT_EQ((*q::get_role_by_name(*c, "Night"))->log_mask, 5u);  // copied from Cashier
  EXPECT_EQ(q::add_new_admin_role(*c, " Night ").error(), q::ROLE_NAME_TAKEN);
  EXPECT_EQ(q::add_new_admin_role(*c, "  ").error(), q::ROLE_NAME_REQUIRED);
  ASSERT_TRUE(q::add_new_admin_role(*c, " Owner "));
  auto owner = *q::get_role_by_name(*c, "Owner");
  ASSERT_TRUE(owner);

  owner->name = "Night";
  EXPECT_FALSE(q::update_role(*c, *owner));  // unique constraint message
  auto admin = **q::get_role_by_name(*c, "Admin");
  owner->name = "Owner2";
  auto list = std::vector<g::CashierRole>{admin, *owner};
  ASSERT_TRUE(q::update_roles(*c, list));
  EXPECT_TRUE(*q::get_role_by_name(*c, "Owner2"));

  auto const night_id = static_cast<std::int64_t>((*q::get_role_by_name(*c, "Night"))->id);
  ASSERT_TRUE(c->exec("INSERT INTO cashiers (id, username, password, role_type, role_id, active) VALUES ('x', 'x', '', 2, ?1, 0)",
                      night_id));
  EXPECT_EQ(q::delete_role(*c, night_id).error(), q::ROLE_IN_USE);  // a deactivated cashier holds it
  ASSERT_TRUE(c->exec("UPDATE cashiers SET deleted = 1 WHERE id = 'x'"));
  EXPECT_EQ(q::delete_role(*c, admin.id).error(), q::CANNOT_DELETE_SYSTEM_ROLE);
  EXPECT_EQ(q::delete_role(*c, 999).error(), q::ROLE_NOT_FOUND);

  auto const nid = static_cast<std::uint32_t>(night_id);
  ASSERT_TRUE(q::set_role_hidden_views(*c, nid, {"reports", " reports ", "", "shop"}));
  auto hidden = *q::get_all_role_hidden_views(*c);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].second, (std::vector<std::string>{"reports", "shop"}));
  EXPECT_FALSE(q::set_role_hidden_views(*c, 4242, {"a"}));  // foreign key
  ASSERT_TRUE(q::delete_role(*c, night_id));
  EXPECT_TRUE(q::get_all_role_hidden_views(*c)->empty());
}
