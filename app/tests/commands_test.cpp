// Autostart, the local API token and the single-instance guard.

#include <gtest/gtest.h>

#include <future>

#include "startup/autostart.hpp"
#include "dispatch/dispatcher.hpp"
#include "services/local_api.hpp"
#include "startup/single_instance.hpp"
#include "test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_local_api/token.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

using veradazud_types::Result;

using namespace VeradAzud;
using Json = nlohmann::json;  // replies read back sorted, compared by content
namespace fs = std::filesystem;

namespace {

// The reply handler fulfils a promise and the caller blocks on its future, so an asynchronous
// command reads like a plain call. A command that never replies would hang the test here.
// Capturing `p` by reference works because this function does not return before the value is set.
Json call(dispatch::Dispatcher& d, std::string const& name, bool* ok = nullptr) {
  std::promise<std::pair<bool, Json>> p;
  dispatch::UiCommandCall c;
  c.name = name;
  c.reply = dispatch::Reply(name, [&p](bool success, std::string text) { p.set_value({success, Json::parse(text)}); });
  EXPECT_TRUE(d.dispatch(c));
  auto const [success, value] = p.get_future().get();
  if (ok) *ok = success;
  return value;
}

// A database with the whole schema, as start-up makes it.
std::shared_ptr<veradazud_db::DbConn> schema_db() {
  auto db = *veradazud_db::DbConn::open_in_memory();
  auto conn = db->get_conn();
  EXPECT_TRUE(veradazud_db::schema::create_tables(*conn));
  return db;
}

}  // namespace

// The entry is written below the temporary home, so the desktop's real autostart folder stays
// untouched. A successful enable or disable answers null, which is what `Json()` compares with.
TEST(Autostart, EnableQueryDisable) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  dispatch::Dispatcher d{app, rt.a.executor(), dispatch::all_commands()};
  EXPECT_EQ(call(d, "is_autostart_enabled"), false);
  EXPECT_EQ(call(d, "enable_autostart"), Json());
  EXPECT_EQ(call(d, "is_autostart_enabled"), true);
  auto const entry = vz_test::read_file(h.root() / "home/.config/autostart/veradazud-server.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The Exec line has to name the binary that is running now, here the test program itself, which
  // is why the expectation reads `/proc/self/exe`. The path stands in quotes so that a space in it
  // does not split the command.
  EXPECT_NE(entry.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"), std::string::npos) << entry;
  EXPECT_EQ(call(d, "disable_autostart"), Json());
  EXPECT_EQ(call(d, "is_autostart_enabled"), false);
  // Disabling twice is not an error: a missing entry already is the wanted state.
  EXPECT_EQ(call(d, "disable_autostart"), Json());
  // The input is `/opt/a b/$x\"%` without its C++ escapes. The dollar sign, the backslash and the
  // quote each gain a backslash, the percent sign is doubled, and the whole value is put in
  // quotes; the space stays as it is.
  EXPECT_EQ(autostart::exec_value("/opt/a b/$x\\\"%"), "\"/opt/a b/\\$x\\\\\\\"%%\"");
}

// The texts are compared with an ordered JSON type, so the order of the keys counts as well as
// their values. While nothing is running the port shown is 47655, and the token is passed through
// in each of the three states.
TEST(LocalApi, InfoFromEachRuntimeState) {
  auto const info = [](local_api::RuntimeState const& s) {
    return veradazud_types::json_codec::to_json<nlohmann::ordered_json>(local_api::info_from(s, "T")).dump();
  };
  EXPECT_EQ(info(local_api::NotStarted{}), R"({"running":false,"port":47655,"token":"T","error":null})");
  EXPECT_EQ(info(local_api::Failed{"address in use"}),
            R"({"running":false,"port":47655,"token":"T","error":"address in use"})");
  // A running server reports the port it really holds, 50000 here, instead of 47655.
  local_api::RuntimeState running{local_api::Running{"127.0.0.1", 50000,
                                                     veradazud_local_api::ApiHandle(std::make_shared<veradazud_local_api::ShutdownSignal>())}};
  EXPECT_EQ(info(running), R"({"running":true,"port":50000,"token":"T","error":null})");
}

TEST(LocalApi, TokenIsCreatedOnceAndKept) {
  auto db = schema_db();
  auto const first = local_api::load_or_create_token(*db);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(veradazud_local_api::is_token_form(*first));
  EXPECT_EQ(*local_api::load_or_create_token(*db), *first);
  EXPECT_EQ(*veradazud_db::app_settings::get(*db->get_conn(), "local_api.token"), *first);
  // The stored value is handed back even when it is only five characters long. It is not replaced
  // by a new one, because that would cut off clients already set up with the old token.
  ASSERT_TRUE(veradazud_db::app_settings::set(*db->get_conn(), "local_api.token", "short"));
  EXPECT_EQ(*local_api::load_or_create_token(*db), "short");  // returned as stored
  // With the table gone the database error has to reach the caller. Falling back to a fresh token
  // that was never stored would give a different one on each call.
  ASSERT_TRUE(db->get_conn()->execute("DROP TABLE app_settings"));
  EXPECT_NE(local_api::load_or_create_token(*db).error().find("no such table"), std::string::npos);
}

// The refusals are met one after another: the missing state, the missing runtime, no cashier, a
// cashier without the admin role. Each step supplies just what the previous answer asked for.
TEST(LocalApi, CommandChecksTheAdministratorFirst) {
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  dispatch::Dispatcher d{app, rt.a.executor(), dispatch::all_commands()};
  bool ok = true;
  EXPECT_NE(call(d, "local_api_info", &ok).get<std::string>().find("state not managed for field `state`"), std::string::npos);

  auto state = std::make_shared<veradazud_server::state::AppState>();
  state->server = veradazud_server::models::server::Server::new_shared();
  state->db = schema_db();
  app.managed().manage(state);
  EXPECT_NE(call(d, "local_api_info").get<std::string>().find("field `runtime`"), std::string::npos);
  app.managed().manage(std::make_shared<local_api::LocalApiRuntime>());

  EXPECT_EQ(call(d, "local_api_info", &ok), Json("cashierRequired"));  // nobody can be signed in yet
  EXPECT_FALSE(ok);
  // A refused call must have no side effect, so the token row may not exist yet.
  EXPECT_FALSE(veradazud_db::app_settings::get(*state->db->get_conn(), "local_api.token")->has_value());  // none made

  // The account the access check confirms before every command.
  ASSERT_TRUE(state->db->get_conn()->execute(
      "INSERT INTO cashiers (id, username, password, role_type) VALUES ('c1', 'ana', 'unused', 0)"));
  // The id and username match the row inserted above. That row keeps role_type 0 for both
  // sign-ins, so the two answers differ only through the role set here.
  auto sign_in = [&](veradazud_types::types::general::CashierRoleType role) {
    veradazud_types::types::general::Cashier c;
    c.id = "c1";
    c.username = "ana";
    c.role = role;
    state->server->lock_blocking()->replace_cashier(c);
  };
  sign_in(veradazud_types::types::general::cashier_role_type::Default{});
  EXPECT_EQ(call(d, "local_api_info"), Json("adminRequired"));
  sign_in(veradazud_types::types::general::cashier_role_type::Admin{});
  auto const info = call(d, "local_api_info", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(info["running"], false);
  EXPECT_EQ(info["port"], 47655);
  EXPECT_TRUE(info["error"].is_null());
  EXPECT_EQ(info["token"].get<std::string>().size(), 40u);
  // The first admitted call created the token; the second has to read the same one back.
  EXPECT_EQ(call(d, "local_api_info")["token"], info["token"]);
  state->server->lock_blocking()->replace_cashier(std::nullopt);
}

TEST(SingleInstance, SecondLaunchAsksTheFirstToPresent) {
  vz_test::TempHome h;
  auto const dir = SingleInstance::default_dir();
  EXPECT_EQ(dir, h.root() / "run" / "veradazud-server");
  std::unique_ptr<SingleInstance> first, second;
  std::string why;
  ASSERT_EQ(SingleInstance::acquire(dir, first, why), SingleInstance::Role::Primary) << why;
  // The folder must end up with mode 0700, since another user who could write there could
  // interfere with the lock.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(SingleInstance::acquire(dir, second, why), SingleInstance::Role::Secondary);
  // The primary answers on a second thread because the request and its answer need both sides at
  // once.
  auto served = std::async(std::launch::async, [&] { return first->serve_one(); });
  EXPECT_TRUE(SingleInstance::ask_primary_to_present(dir));
  EXPECT_TRUE(served.get());
  first.reset();
  // The lock is free again; a new instance becomes primary.
  ASSERT_EQ(SingleInstance::acquire(dir, second, why), SingleInstance::Role::Primary) << why;
  EXPECT_FALSE(SingleInstance::ask_primary_to_present(h.root() / "nowhere"));
}

TEST(SingleInstance, AFolderOpenToOthersIsNotUsed) {
  vz_test::TempHome h;
  auto const dir = h.root() / "shared";
  fs::create_directories(dir);
  // Mode 0777 is enough for a refusal although the folder belongs to the same user.
  fs::permissions(dir, fs::perms::all);
  std::unique_ptr<SingleInstance> g;
  std::string why;
  EXPECT_EQ(SingleInstance::acquire(dir, g, why), SingleInstance::Role::Unavailable);
  EXPECT_NE(why.find("not a private folder"), std::string::npos);
  // The folder goes first because a link cannot be created under a name that exists. A link in
  // place of the folder is then refused too.
  fs::remove_all(dir);
  fs::create_directory_symlink(h.root() / "run", dir);
  EXPECT_EQ(SingleInstance::acquire(dir, g, why), SingleInstance::Role::Unavailable);
}
