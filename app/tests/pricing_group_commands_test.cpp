// Pricing groups through the dispatcher: the settings file and the live
// settings changed together or not at all, who may change them before and
// after the first administrator exists, names kept unique, stations sent
// back to the standard prices when their group goes, and the audit trail.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "money_app_support.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace fs = std::filesystem;

namespace ui = veradazud_server::models::ui_handle;

// Counts the "settings_updated" events the window gets.
class SettingsEvents : public ui::UiEventSink {
 public:
  // Matching is by name alone and the payload is dropped, so the count shows how often the window
  // was told, not what it was told.
  void emit(std::string_view name, nlohmann::json const&) override {
    if (name == "settings_updated") ++count;
  }
  // Atomic, so an event raised on another thread could be counted without a data race.
  std::atomic<std::size_t> count{0};
};

// The settings belong to the whole process, not to one app. The constructor keeps a snapshot and
// the destructor puts it back, otherwise the groups and prices of one test would reach the next
// one.
struct Groups : MoneyApp {
  Groups() : saved(vs::global_settings()->snapshot()) {
    // The paths have to point into this test's own install root before a command saves, because
    // settings_file() and the save both depend on them.
    veradazud_server::models::app_paths::init(home.install_root(), {});
    state->ui = ui::UiHandle::sink(window);
    // Only the pricing part of the copy changes. The six prices all differ, so a new group that
    // took a value from the wrong field would fail its comparison.
    auto s = saved;
    s.pricing.base_price_per_hour = 1200;
    s.pricing.startup_fee = 50;
    s.pricing.base_console_price_per_hour = 900;
    s.pricing.console_startup_fee = 0;
    s.pricing.member_price_per_hour = 1000;
    s.pricing.rounding = 5;
    // Starting without groups lets the tests compare the size of live() with exact numbers.
    s.pricing.groups.clear();
    vs::global_settings()->replace(s);
  }
  ~Groups() { vs::global_settings()->replace(saved); }

  fs::path settings_file() const { return veradazud_server::models::app_paths::paths()->settings_file; }
  // A file that cannot be opened reads as an empty text, so a search for a name in it fails
  // instead of throwing.
  std::string saved_text() const {
    std::ifstream in(settings_file());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // A station of the directory, in the given group.
  void add_station(std::string const& mac, std::optional<std::string> group = std::nullopt) {
    // Writes the row directly, past the commands, and therefore leaves no audit entry behind. The
    // MAC is used as the display name too, and without a group the column holds NULL.
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO clients (mac, display_name, last_seen, add_time, pricing_group_id) VALUES (?1, "
                        "?1, 0, 0, ?2)",
                        mac, group));
  }
  std::vector<vs::PricingGroup> live() const { return vs::global_settings()->snapshot().pricing.groups; }
  std::size_t settings_events() const { return window->count.load(); }
  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->query_text(sql);
    return r && *r ? **r : std::string("<none>");
  }

  vs::Settings saved;
  // Initialised with the members, before the constructor body runs, so it already exists when the
  // body hands it to the UI handle.
  std::shared_ptr<SettingsEvents> window = std::make_shared<SettingsEvents>();
};

TEST(PricingGroupCommands, AddedRenamedAndKeptUnique) {
  Groups t;
  // No administrator yet: the first start sets groups up without one.
  bool ok = false;
  auto kids = t.call("add_pricing_group", {{"name", "  Kids  "}}, &ok);
  ASSERT_TRUE(ok) << kids;
  EXPECT_EQ(kids["name"], "Kids");
  EXPECT_EQ(kids["id"].get<std::string>().size(), 36u);
  // It starts from the general prices of the moment.
  EXPECT_EQ(kids["base_hourly_price"], 1200);
  EXPECT_EQ(kids["startup_fee"], 50);
  EXPECT_EQ(kids["base_console_price_per_hour"], 900);
  EXPECT_EQ(kids["console_startup_fee"], 0);
  EXPECT_EQ(kids["member_price_per_hour"], 1000);
  EXPECT_EQ(kids["rounding"], 5);
  EXPECT_EQ(kids["locked"], false);
  ASSERT_EQ(t.live().size(), 1u);
  EXPECT_NE(t.saved_text().find("\"Kids\""), std::string::npos);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM audit_log WHERE action = 'settings.pricing_group.add'"), 1);
  EXPECT_EQ(t.settings_events(), 1u);

  // Uniqueness ignores case: "KIDS" collides with the stored "Kids". A name of blanks is trimmed
  // like "  Kids  " was, and nothing is left of it.
  EXPECT_EQ(t.call("add_pricing_group", {{"name", "KIDS"}}), "groupNameDuplicate");
  EXPECT_EQ(t.call("add_pricing_group", {{"name", "   "}}), "groupNameEmpty");
  auto vip = t.call("add_pricing_group", {{"name", "VIP"}}, &ok);
  ASSERT_TRUE(ok) << vip;
  auto const kid_id = kids["id"].get<std::string>();
  // A group does not collide with itself, so changing only the case of its own name is allowed,
  // while "vip" still collides with the other group's "VIP".
  auto renamed = t.call("rename_pricing_group", {{"id", kid_id}, {"name", "kids"}}, &ok);
  ASSERT_TRUE(ok) << renamed;
  EXPECT_EQ(renamed["name"], "kids");
  EXPECT_EQ(t.call("rename_pricing_group", {{"id", kid_id}, {"name", "vip"}}), "groupNameDuplicate");
  std::string upper = kid_id;
  // std::toupper is undefined for negative values, which a plain char can hold, hence the detour
  // through unsigned char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Renaming compares the id exactly. Assigning a station to a group, tested further down, accepts
  // the same id in capitals.
  EXPECT_EQ(t.call("rename_pricing_group", {{"id", upper}, {"name", "Teens"}}), "pricingGroupNotFound");
  EXPECT_EQ(t.live()[0].name, "kids");

  // Once an administrator exists, only an administrator changes them.
  t.add_cashier("boss", rt::Admin{});
  auto const clerk = t.add_role("Clerk", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  // The clerk is signed in, so the refusals below come from the role and not from a missing
  // session.
  t.sign_in(t.add_cashier("clerk", rt::Role{clerk}));
  EXPECT_EQ(t.call("add_pricing_group", {{"name", "Night"}}), "adminRequired");
  EXPECT_EQ(t.call("delete_pricing_group", {{"id", kid_id}}), "adminRequired");
  EXPECT_EQ(t.live().size(), 2u);
}

TEST(PricingGroupCommands, DeletingSendsStationsBackToTheStandardPrices) {
  Groups t;
  bool ok = false;
  auto const id = t.call("add_pricing_group", {{"name", "Kids"}}, &ok)["id"].get<std::string>();
  ASSERT_TRUE(ok);
  for (auto const* mac : {"AA:00:00:00:00:01", "AA:00:00:00:00:02", "AA:00:00:00:00:03"}) t.add_station(mac, id);
  // A group id that the settings do not contain. The delete must touch only rows with the deleted
  // id, so this station keeps its value.
  t.add_station("BB:00:00:00:00:01", std::string("other"));
  auto deleted = t.call("delete_pricing_group", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << deleted;
  EXPECT_TRUE(deleted.is_null());
  EXPECT_TRUE(t.live().empty());
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM clients WHERE pricing_group_id IS NULL"), 3);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM clients WHERE pricing_group_id = 'other'"), 1);
  // The audit row keeps the deleted group as JSON in before_value and NULL in after_value, which
  // COALESCE turns into "none".
  EXPECT_EQ(t.text("SELECT json_extract(before_value, '$.name') || ':' || COALESCE(after_value, 'none') FROM "
                   "audit_log WHERE action = 'settings.pricing_group.delete'"),
            "Kids:none");
  EXPECT_EQ(t.call("delete_pricing_group", {{"id", id}}), "pricingGroupNotFound");
}

TEST(PricingGroupCommands, AStationsGroupIsSetAndCleared) {
  Groups t;
  bool ok = false;
  auto const id = t.call("add_pricing_group", {{"name", "Kids"}}, &ok)["id"].get<std::string>();
  ASSERT_TRUE(ok);
  // Unlike adding a group, moving a station needs a signed-in cashier even before the first
  // administrator exists. The station is not in the directory yet, so the answer also shows that
  // this check comes before the lookup.
  EXPECT_EQ(t.call("set_client_pricing_group", {{"mac", "AA:00:00:00:00:01"}, {"groupId", id}}), "cashierRequired");
  t.sign_in(t.add_cashier("boss", rt::Admin{}));
  t.add_station("AA:00:00:00:00:01");
  std::string upper = id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The group is found whatever the case of its id; the id is stored as sent.
  auto set = t.call("set_client_pricing_group", {{"mac", "AA:00:00:00:00:01"}, {"groupId", upper}}, &ok);
  ASSERT_TRUE(ok) << set;
  EXPECT_EQ(t.text("SELECT pricing_group_id FROM clients"), upper);
  EXPECT_EQ(t.call("set_client_pricing_group", {{"mac", "AA:00:00:00:00:01"}, {"groupId", "nope"}}),
            "pricingGroupNotFound");
  // Leaving groupId out is how a station is sent back to the standard prices.
  auto cleared = t.call("set_client_pricing_group", {{"mac", "AA:00:00:00:00:01"}}, &ok);
  ASSERT_TRUE(ok) << cleared;
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM clients WHERE pricing_group_id IS NULL"), 1);
  // Two entries are expected, null to the group and the group to null; the refused "nope" between
  // them left none. The inner ORDER BY feeds group_concat in the order of recording.
  EXPECT_EQ(t.text("SELECT group_concat(before_value || '>' || after_value, ',') FROM (SELECT * FROM audit_log "
                   "WHERE action = 'client.pricing_group_change' ORDER BY id)"),
            R"({"group_id":null}>{"group_id":")" + upper + R"("},{"group_id":")" + upper + R"("}>{"group_id":null})");
  // A station the directory does not know is refused by the directory, and
  // nothing is recorded.
  EXPECT_EQ(t.call("set_client_pricing_group", {{"mac", "CC:00:00:00:00:09"}, {"groupId", id}}), "clientNotFound");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM audit_log WHERE action = 'client.pricing_group_change'"), 2);
}

TEST(PricingGroupCommands, AFailedSaveChangesNothing) {
  Groups t;
  // A folder where the settings file should be: the save cannot succeed.
  fs::create_directories(t.settings_file() / "blocker");
  auto const r = t.call("add_pricing_group", {{"name", "Kids"}});
  ASSERT_TRUE(r.is_string()) << r;
  // Live settings, audit log and window must all be untouched: a group that exists only in memory
  // would vanish at the next start.
  EXPECT_TRUE(t.live().empty());
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM audit_log"), 0);
  EXPECT_EQ(t.settings_events(), 0u);
}

}  // namespace
