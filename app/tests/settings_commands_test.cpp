// The settings service's UI commands through the dispatcher: arguments are
// decoded before anything else, and load, save, change of scale and the
// regional query answer as the service does.

#include <gtest/gtest.h>

#include <future>

#include "dispatch/dispatcher.hpp"
#include "settings/persist.hpp"
#include "test_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/install_key.hpp"
#include "veradazud_types/types/global_settings.hpp"

using namespace VeradAzud;
using Json = nlohmann::json;  // replies read back sorted, compared by content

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

// The settings' secrets reach only a signed-in administrator; a window that
// was shown them empty and saves keeps them as stored.
TEST(SettingsCommands, SecretsAreShownToAnAdministratorOnlyAndKeptByASaveThatSawThemEmpty) {
  namespace gen = veradazud_types::types::general;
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
  // The disk-protection passwords are sealed under it in the file.
  veradazud_types::install_key::set_installation_key(veradazud_types::install_key::Key{});

  // The first set-up stores the secrets (no administrator exists yet).
  auto [first_ok, first] = call(d, "load_settings");
  ASSERT_TRUE(first_ok) << first;
  Json doc = first;
  doc["network"]["connection_key"] = "link-key";
  doc["disk_protection"]["deep_freeze_password"] = "df-secret";
  doc["disk_protection"]["shadow_defender_password"] = "sd-secret";
  ASSERT_TRUE(call(d, "save_settings", {{"settings", doc}}).first);
  {
    // The client administrator's pair as a save through its own command leaves it.
    auto file = veradazud_types::types::settings::global_settings()->snapshot();
    file.client_settings.admin_password_hash = "client-admin-hash";
    file.client_settings.admin_password_enc = "client-admin-sealed";
    ASSERT_TRUE(settings::persist_settings_atomically(veradazud_server::models::app_paths::paths()->settings_file, file));
  }
  {
    auto c = state->db->get_conn();
    ASSERT_TRUE(c->execute("INSERT INTO cashiers (id, username, password, role_type) VALUES "
                           "('boss', 'boss', 'x', 1), ('plain', 'plain', 'x', 0)"));
  }
  auto sign_in = [&](char const* id, gen::CashierRoleType role) {
    gen::Cashier c;
    c.id = id;
    c.username = id;
    c.role = role;
    state->server->lock_blocking()->replace_cashier(c);
  };
  auto secrets_of = [](Json const& s) {
    return std::vector<Json>{s["network"]["connection_key"], s["client_settings"]["admin_password_hash"],
                             s["client_settings"]["admin_password_enc"], s["disk_protection"]["deep_freeze_password"],
                             s["disk_protection"]["shadow_defender_password"]};
  };
  // The disk-protection passwords reach no window at all; their flags tell.
  std::vector<Json> const stored = {"link-key", "client-admin-hash", "client-admin-sealed", "", ""};
  std::vector<Json> const withheld(5, Json(""));
  struct Case {
    char const* who;
    std::function<void()> sign;
    std::vector<Json> expected;
  };
  Case const cases[] = {
      {"nobody", [&] { state->server->lock_blocking()->replace_cashier(std::nullopt); }, withheld},
      {"a cashier", [&] { sign_in("plain", gen::cashier_role_type::Default{}); }, withheld},
      {"an administrator", [&] { sign_in("boss", gen::cashier_role_type::Admin{}); }, stored},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.who);
    c.sign();
    auto [ok, loaded] = call(d, "load_settings");
    ASSERT_TRUE(ok) << loaded;
    EXPECT_EQ(secrets_of(loaded), c.expected);
    EXPECT_EQ(loaded["disk_protection"]["deep_freeze_password_set"], true);
    EXPECT_EQ(loaded["system"]["cafe_name"], first["system"]["cafe_name"]);
  }

  // Loaded before the sign-in, saved after it: the secrets stay.
  state->server->lock_blocking()->replace_cashier(std::nullopt);
  auto [seen_ok, seen] = call(d, "load_settings");
  ASSERT_TRUE(seen_ok);
  sign_in("boss", gen::cashier_role_type::Admin{});
  seen["system"]["cafe_name"] = "Renamed Cafe";
  auto [saved_ok, saved] = call(d, "save_settings", {{"settings", seen}});
  ASSERT_TRUE(saved_ok) << saved;
  auto [after_ok, after] = call(d, "load_settings");
  ASSERT_TRUE(after_ok);
  EXPECT_EQ(after["system"]["cafe_name"], "Renamed Cafe");
  EXPECT_EQ(secrets_of(after), stored);
}
