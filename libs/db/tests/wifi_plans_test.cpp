// The Wi-Fi plan store: the rules a plan must meet, names unique among live
// plans without regard to case, soft deletion refused while tickets name a
// plan, ordering and names of deleted plans.

#include <gtest/gtest.h>

#include "ticket_test_support.hpp"
#include "veradazud_db/wifi_plans/queries.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::tickets;
namespace wp = veradazud_db::wifi_plans::queries;
using veradazud_types::types::general::WifiPlan;

WifiPlan plan(std::string name) {
  WifiPlan p;
  p.name = std::move(name);
  p.duration_minutes = 60;
  p.max_devices = 2;
  p.price_minor = 500;
  return p;
}

std::string names(std::vector<WifiPlan> const& plans) {
  std::string s;
  for (auto const& p : plans) s += p.name + " ";
  return s;
}

std::string error_of(veradazud_types::Result<std::string> const& r) { return r ? std::string("ok") : r.error(); }

TEST(WifiPlans, RulesDecideInOrder) {
  struct Case {
    char const* name;
    void (*edit)(WifiPlan&);
    char const* outcome;
  };
  Case const cases[] = {
      {"blank name", [](WifiPlan& p) { p.name = " \t "; }, "wifi_plan.name_required"},
      {"name in another case", [](WifiPlan& p) { p.name = " wifi "; }, "wifi_plan.name_taken"},
      {"no quota", [](WifiPlan& p) { p.duration_minutes = 0; p.data_mb = std::nullopt; }, "wifi_plan.quota_required"},
      {"data alone", [](WifiPlan& p) { p.duration_minutes = 0; p.data_mb = 500; }, "ok"},
      {"0 devices", [](WifiPlan& p) { p.max_devices = 0; }, "wifi_plan.devices_invalid"},
      {"11 devices", [](WifiPlan& p) { p.max_devices = 11; }, "wifi_plan.devices_invalid"},
      {"1 device", [](WifiPlan& p) { p.max_devices = 1; }, "ok"},
      {"10 devices", [](WifiPlan& p) { p.max_devices = 10; }, "ok"},
      {"down 0", [](WifiPlan& p) { p.down_kbps = 0; }, "wifi_plan.speed_invalid"},
      {"up negative", [](WifiPlan& p) { p.up_kbps = -1; }, "wifi_plan.speed_invalid"},
      {"no speed caps", [](WifiPlan& p) { p.down_kbps = std::nullopt; }, "ok"},
      {"free", [](WifiPlan& p) { p.price_minor = 0; }, "wifi_plan.price_invalid"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto db = schema_db();
    auto& c = *db;
    ASSERT_TRUE(wp::insert(c, plan("WiFi"), std::nullopt));
    auto p = plan("Other");
    k.edit(p);
    EXPECT_EQ(error_of(wp::insert(c, p, std::nullopt)), k.outcome);
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM wifi_plans"), std::string(k.outcome) == "ok" ? 2 : 1);
  }
}

TEST(WifiPlans, WrittenTrimmedWithNonPositiveAllowancesAsNull) {
  auto db = schema_db();
  auto& c = *db;
  add_cashier(c, "cash-1");
  auto p = plan("  Day pass  ");
  p.duration_minutes = 0;
  p.data_mb = 500;
  p.expires_in_hours = -5;
  p.sort_order = 3;
  auto const id = value(wp::insert(c, p, std::string("cash-1")));
  auto const stored = *value(wp::get_by_id(c, id));
  EXPECT_EQ(stored.name, "Day pass");
  EXPECT_EQ(stored.duration_minutes, std::nullopt);
  EXPECT_EQ(stored.data_mb, std::optional<std::int64_t>(500));
  EXPECT_EQ(stored.expires_in_hours, std::nullopt);
  EXPECT_EQ(stored.down_kbps, std::nullopt);
  EXPECT_EQ(stored.cashier_id, std::optional<std::string>("cash-1"));
  EXPECT_EQ(stored.sort_order, 3);
  EXPECT_TRUE(stored.active);
  EXPECT_TRUE(stored.created_at);
}

TEST(WifiPlans, UpdateKeepsItsOwnNameButNotAnothers) {
  auto db = schema_db();
  auto& c = *db;
  auto const a = value(wp::insert(c, plan("WiFi"), std::nullopt));
  value(wp::insert(c, plan("Night"), std::nullopt));
  auto p = *value(wp::get_by_id(c, a));
  p.name = "WIFI";
  p.active = false;
  EXPECT_EQ(value(wp::update(c, p)), 1);
  EXPECT_EQ(value(wp::get_by_id(c, a))->name, "WIFI");
  EXPECT_FALSE(value(wp::get_by_id(c, a))->active) << "inactive plans are still found by id";
  p.name = "night";
  auto const taken = wp::update(c, p);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "wifi_plan.name_taken");
  p.id.reset();
  auto const no_id = wp::update(c, p);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "wifi_plan.not_found");
  p.id = "unknown";
  p.name = "Fresh";
  EXPECT_EQ(value(wp::update(c, p)), 0);
  EXPECT_EQ(names(value(wp::list_active(c))), "Night ");
}

TEST(WifiPlans, DeleteRefusedWhileTicketsNameThePlan) {
  auto db = schema_db();
  auto& c = *db;
  auto const id = value(wp::insert(c, plan("WiFi"), std::nullopt));
  add_ticket(c, {.id = "sold", .kind = "wifi", .single_use = false, .sold_at = 100});
  add_wifi_limits(c, "sold", std::nullopt, id);
  auto const refused = wp::soft_delete(c, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "wifi_plan.has_tickets");
  EXPECT_TRUE(value(wp::get_by_id(c, id)));

  // A package's limits keep it too.
  ok(c.exec("DELETE FROM tickets"));
  ok(c.exec("INSERT INTO ticket_packages (id, duration_minutes, price_minor, quantity) VALUES ('pk', 60, 1, 1)"));
  ok(c.exec("INSERT INTO ticket_package_wifi_limits (package_id, wifi_plan_id, max_devices) VALUES ('pk', ?1, 1)",
            id));
  EXPECT_FALSE(wp::soft_delete(c, id));

  ok(c.exec("DELETE FROM ticket_packages"));
  EXPECT_EQ(value(wp::soft_delete(c, id)), 1);
  EXPECT_EQ(value(wp::get_by_id(c, id)), std::nullopt);
  EXPECT_TRUE(value(wp::list_all(c)).empty());
  EXPECT_EQ(value(wp::soft_delete(c, "unknown")), 0);
  // The deleted plan's name is free, and its name is still known by id.
  EXPECT_TRUE(wp::insert(c, plan("wifi"), std::nullopt));
  auto const named = value(wp::names_by_ids(c, {id, "unknown"}));
  EXPECT_EQ(named, (std::map<std::string, std::string>{{id, "WiFi"}}));
  EXPECT_TRUE(value(wp::names_by_ids(c, {})).empty());
}

TEST(WifiPlans, ReorderGivesListedPlansTheirPositions) {
  auto db = schema_db();
  auto& c = *db;
  auto const a = value(wp::insert(c, plan("A"), std::nullopt));
  auto b_plan = plan("B");
  b_plan.sort_order = 7;
  value(wp::insert(c, b_plan, std::nullopt));
  auto const cc = value(wp::insert(c, plan("C"), std::nullopt));
  ASSERT_TRUE(wp::reorder(c, {cc, a}));
  EXPECT_EQ(rows_of(c, "SELECT name, sort_order FROM wifi_plans ORDER BY name"),
            (std::vector<std::string>{"A|1", "B|7", "C|0"}));
  // An unknown id keeps its position in the list and is passed over.
  ASSERT_TRUE(wp::reorder(c, {"gone", cc, a}));
  EXPECT_EQ(rows_of(c, "SELECT name, sort_order FROM wifi_plans ORDER BY name"),
            (std::vector<std::string>{"A|2", "B|7", "C|1"}));
  EXPECT_EQ(names(value(wp::list_active(c))), "C A B ");

  // A failure part-way leaves the order as it was.
  ok(c.execute("CREATE TRIGGER no_b BEFORE UPDATE OF sort_order ON wifi_plans WHEN OLD.name = 'B' "
               "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END"));
  auto const b = *value(wp::list_all(c)).back().id;
  auto const failed = wp::reorder(c, {a, b, cc});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk trouble");
  EXPECT_EQ(rows_of(c, "SELECT name, sort_order FROM wifi_plans ORDER BY name"),
            (std::vector<std::string>{"A|2", "B|7", "C|1"}));
}

TEST(WifiPlans, HostileNamesAreValuesNotPatterns) {
  auto db = schema_db();
  auto& c = *db;
  ASSERT_TRUE(wp::insert(c, plan("Weekend"), std::nullopt));
  // Neither is taken: "%" and "_" match only themselves.
  EXPECT_TRUE(wp::insert(c, plan("%"), std::nullopt));
  EXPECT_TRUE(wp::insert(c, plan("Weeken_"), std::nullopt));
  EXPECT_EQ(error_of(wp::insert(c, plan("weeken_"), std::nullopt)), "wifi_plan.name_taken");
}

}  // namespace
