// The client directory and floor-plan commands through the dispatcher on a
// real database file: the rights they ask for, and what they store.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_db/clients/queries.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace clients = veradazud_db::clients::queries;

// Checks the floor, floor plan and client list commands by calling them as different cashiers and
// comparing both the answers and the stored rows. Each test creates its cashiers first and then
// switches between them with sign_in, since the rights of the signed-in cashier decide what a call
// may do. Refusals come back as plain error strings, so they are compared in the same way as
// results. Stations are inserted directly into the database, while floors are made through the
// commands.
TEST(DirectoryCommands, FloorsAndTheFloorPlanSwitch) {
  MoneyApp m;
  auto const viewer = m.add_cashier("viewer", rt::Default{});
  // The role's mask is set to this single bit, and the planner then gets through the commands that
  // the viewer is refused.
  auto const planner_role = m.add_role("Planner", [](gen::CashierRole& r) { r.console_mask = 0x8; });
  auto const planner = m.add_cashier("planner", rt::Role{planner_role});

  // With nobody signed in the answer differs from the one for a cashier who lacks the right.
  // Reading floors needs only a sign-in.
  EXPECT_EQ(m.call("get_floors"), "cashierRequired");
  m.sign_in(viewer);
  EXPECT_EQ(m.call("get_floors"), Json::array());
  EXPECT_EQ(m.call("get_floor_plan_enabled"), false);
  EXPECT_EQ(m.call("add_floor", {{"name", "Ground"}}), "cashierPermissionDenied");
  EXPECT_EQ(m.call("set_floor_plan_enabled", {{"enabled", true}}), "cashierPermissionDenied");

  m.sign_in(planner);
  EXPECT_EQ(m.call("set_floor_plan_enabled", {{"enabled", true}}), Json());
  EXPECT_EQ(m.call("get_floor_plan_enabled"), true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key = 'floor_plan.enabled' AND value = '1'"), 1);

  auto const ground = m.call("add_floor", {{"name", "  Ground "}});
  // The id is copied from the answer, so only the rest is fixed: the name is trimmed, the first
  // floor sorts at 0, and no further key may appear.
  EXPECT_EQ(ground, Json({{"id", ground["id"]}, {"name", "Ground"}, {"sort_order", 0}}));
  auto const upper = m.call("add_floor", {{"name", "Upper"}});
  EXPECT_EQ(m.call("add_floor", {{"name", "  "}}), "floorNameRequired");
  EXPECT_EQ(m.call("rename_floor", {{"id", 4242}, {"name", "X"}}), "floorNotFound");
  EXPECT_EQ(m.call("rename_floor", {{"id", ground["id"]}, {"name", "Lobby"}}), Json());
  // The ids are given in the wanted order, so "Upper", made second, is listed first afterwards.
  EXPECT_EQ(m.call("reorder_floors", {{"orderedIds", {upper["id"], ground["id"]}}}), Json());
  auto const listed = m.call("get_floors");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "Upper");
  EXPECT_EQ(listed[1]["name"], "Lobby");

  // A station placed on a floor loses it when the floor goes.
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(clients::insert_client_row(*c, "PC 1", "02:00:00:00:00:01", "10.0.0.1", "pc-1", "", "", "", 100));
  }
  EXPECT_EQ(m.call("set_client_floor", {{"mac", "02:00:00:00:00:01"}, {"floorId", upper["id"]}}), Json());
  // No floorId is sent here, and the answer is still about the unknown station.
  EXPECT_EQ(m.call("set_client_floor", {{"mac", "02:00:00:00:00:99"}}), "clientNotFound");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM clients WHERE floor_id IS NOT NULL"), 1);
  EXPECT_EQ(m.call("delete_floor", {{"id", upper["id"]}}), Json());
  EXPECT_EQ(m.call("delete_floor", {{"id", upper["id"]}}), "floorNotFound");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM clients WHERE floor_id IS NOT NULL"), 0);
}

TEST(DirectoryCommands, ClientListNeedsTheAuthAreaAndGivesEveryKey) {
  MoneyApp m;
  auto const plain = m.add_cashier("plain", rt::Default{});
  auto const admin = m.add_cashier("boss", rt::Admin{});
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(clients::insert_client_row(*c, "PC 1", "02:00:00:00:00:01", "10.0.0.1", "pc-1", "5.2", "win", "W11", 100));
  }
  m.sign_in(plain);
  EXPECT_EQ(m.call("get_clients"), "cashierPermissionDenied");
  m.sign_in(admin);
  auto const list = m.call("get_clients");
  ASSERT_EQ(list.size(), 1u);
  // The whole object is compared, so a key added to the answer has to be added here too. Unset
  // group and floor arrive as null instead of being left out, and the inserted 100 serves as both
  // last_seen and add_time.
  EXPECT_EQ(list[0], Json({{"mac", "02:00:00:00:00:01"},
                           {"display_name", "PC 1"},
                           {"ip", "10.0.0.1"},
                           {"hostname", "pc-1"},
                           {"last_seen", 100},
                           {"add_time", 100},
                           {"pricing_group_id", nullptr},
                           {"floor_id", nullptr},
                           {"version", "5.2"},
                           {"os_platform", "win"},
                           {"os_name", "W11"}}));
}
