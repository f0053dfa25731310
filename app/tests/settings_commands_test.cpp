// The settings service's UI commands through the dispatcher: arguments are
// decoded before anything else, and load, save, change of scale and the
// regional query answer as the service does.

#include <gtest/gtest.h>

#include <future>

#include "dispatch/dispatcher.hpp"
#include "test_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"

using namespace VeradAzud;
using dispatch::Json;

namespace {

std::pair<bool, Json> call(dispatch::Dispatcher& d, std::string const& name, Json args = Json::object()) {
  std::promise<std::pair<bool, Json>> p;
  dispatch::UiCommandCall c;
  c.name = name;
  c.body = std::move(args);
  c.reply = dispatch::Reply(name, [&p](bool success, std::string text) { p.set_value({success, Json::parse(text)}); });
  EXPECT_TRUE(d.dispatch(c));
  return p.get_future().get();
}

}  // namespace

TEST(SettingsCommands, LoadSaveChangeAndRegional) {
  vz_test::TempHome home;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  veradazud_server::models::app_paths::init(home.install_root(), {});
  auto state = std::make_shared<veradazud_server::state::AppState>();
  state->db = *veradazud_db::DbConn::open_in_memory();
  state->server = veradazud_server::models::server::Server::new_shared();
  {
    auto c = state->db->get_conn();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
  }
  app.managed().manage(state);
  dispatch::Dispatcher d{app, rt.a.executor(), dispatch::all_commands()};

  auto [loaded_ok, loaded] = call(d, "load_settings");
  ASSERT_TRUE(loaded_ok) << loaded;
  EXPECT_EQ(loaded["pricing"]["fraction_digits"], 2);
  EXPECT_TRUE(std::filesystem::exists(veradazud_server::models::app_paths::paths()->settings_file));

  // Arguments are read before anything else happens.
  auto [bad_ok, bad] = call(d, "change_pricing_fraction_digits", {{"newDigits", 256}, {"dryRun", false}});
  EXPECT_FALSE(bad_ok);
  EXPECT_NE(bad.get<std::string>().find("newDigits"), std::string::npos) << bad;
  auto [range_ok, range] = call(d, "change_pricing_fraction_digits", {{"newDigits", 9}, {"dryRun", false}});
  EXPECT_FALSE(range_ok);
  EXPECT_EQ(range, "fractionDigitsOutOfRange");
  // Nobody can be signed in yet: the change needs an administrator.
  auto [admin_ok, admin] = call(d, "change_pricing_fraction_digits", {{"newDigits", 3}, {"dryRun", true}});
  EXPECT_FALSE(admin_ok);
  EXPECT_EQ(admin, "cashierRequired");

  // The first set-up saves without an administrator.
  Json doc = loaded;
  doc["network"]["connection_key"] = "link-key";
  doc["system"]["cafe_name"] = "Saved Cafe";
  auto [saved_ok, saved] = call(d, "save_settings", {{"settings", doc}});
  ASSERT_TRUE(saved_ok) << saved;
  EXPECT_EQ(saved, Json());
  auto [again_ok, again] = call(d, "load_settings");
  ASSERT_TRUE(again_ok);
  EXPECT_EQ(again["system"]["cafe_name"], "Saved Cafe");

  auto [regional_ok, regional] = call(d, "get_system_regional");
  ASSERT_TRUE(regional_ok);
  for (auto const* key : {"locale", "language", "country", "currencyCode", "currencySymbol"}) {
    EXPECT_TRUE(regional.contains(key)) << key;
  }
  EXPECT_TRUE(regional["currencyCode"].is_null());
}
