// The start seeds the default client task and turns two older client
// settings into tasks, once per database, from the settings file on disk
// (the live settings are not loaded yet when the database opens).

#include <gtest/gtest.h>

#include <filesystem>

#include "startup/create_dbs.hpp"
#include "test_support.hpp"
#include "veradazud_db/client_tasks/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace tasks = veradazud_db::client_tasks::queries;

std::vector<std::string> task_names(fs::path const& file) {
  auto db = VeradAzud::open_database(file.string());
  EXPECT_TRUE(db) << (db ? "" : db.error());
  if (!db) return {};
  auto c = (*db)->get_conn();
  std::vector<std::string> out;
  for (auto const& t : *tasks::get_all_tasks(*c)) out.push_back(t.name);
  return out;
}

TEST(ClientTaskStartup, OlderSettingsOfTheFileBecomeTasksOnce) {
  vz_test::TempHome h;
  veradazud_server::models::app_paths::init(h.install_root(), {});
  auto const paths = veradazud_server::models::app_paths::paths();
  fs::create_directories(paths->settings_file.parent_path());
  vz_test::write_file(paths->settings_file,
                      R"({"client_settings":{"on_client_logout":"Reboot","hide_on_online":true,)"
                      R"("time_warning":{"enabled":false,"minutes":200,"sound":""}}})");
  auto const file = h.root() / "db" / "veradazud.db";
  fs::create_directories(file.parent_path());
  std::vector<std::string> const expect{"Session end warning", "Reboot after logout", "Send window to tray"};
  EXPECT_EQ(task_names(file), expect);
  EXPECT_EQ(task_names(file), expect);
}

TEST(ClientTaskStartup, AnUnreadableSettingsFilePostponesTheSteps) {
  vz_test::TempHome h;
  veradazud_server::models::app_paths::init(h.install_root(), {});
  auto const paths = veradazud_server::models::app_paths::paths();
  fs::create_directories(paths->settings_file.parent_path());
  vz_test::write_file(paths->settings_file, "{ not json");
  auto const file = h.root() / "db" / "veradazud.db";
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(task_names(file).empty());
  // The file is fixed: the steps run now, with what it says.
  vz_test::write_file(paths->settings_file, R"({"client_settings":{"on_client_logout":"Shutdown"}})");
  EXPECT_EQ(task_names(file), (std::vector<std::string>{"Session end warning", "Shut down after logout"}));
}

}  // namespace
