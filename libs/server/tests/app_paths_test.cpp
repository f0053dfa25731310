#include "veradazud_server/models/app_paths.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace ap = veradazud_server::models::app_paths;
namespace fs = std::filesystem;
using vz_test::read_file;
using vz_test::TempHome;
using vz_test::write_file;

TEST(AppPaths, ResolveTable) {
  TempHome h;
  struct Case {
    char const* name;
    ap::AppPathsConfig config;
    char const* db_file;
    char const* app_logs;
    char const* access_logs;
    char const* screens;
    bool working_default;
  };
  ap::AppPathsConfig blank_roots;
  blank_roots.working_root = "   ";
  blank_roots.app_logs_root = "";
  ap::AppPathsConfig working;
  working.working_root = "  /srv/cafe \t";
  ap::AppPathsConfig logs;
  logs.app_logs_root = "/var/log/vz";
  logs.access_logs_root = " /mnt/access ";
  Case const cases[] = {
      {"defaults", {}, "/d/db/veradazud.db", "/d/logs", "/d/access-logs", "/d/screens", true},
      {"blank roots are not configured", blank_roots, "/d/db/veradazud.db", "/d/logs", "/d/access-logs", "/d/screens",
       true},
      {"relocated working root, screens stay", working, "/srv/cafe/db/veradazud.db", "/srv/cafe/logs",
       "/srv/cafe/access-logs", "/d/screens", false},
      {"log roots", logs, "/d/db/veradazud.db", "/var/log/vz", "/mnt/access", "/d/screens", true},
  };
  for (auto const& c : cases) {
    auto const p = ap::resolve(c.config, "/d");
    EXPECT_EQ(p.db_file, c.db_file) << c.name;
    EXPECT_EQ(p.app_logs_dir, c.app_logs) << c.name;
    EXPECT_EQ(p.access_logs_dir, c.access_logs) << c.name;
    EXPECT_EQ(p.screens_dir, c.screens) << c.name;
    EXPECT_EQ(p.working_root_is_default, c.working_default) << c.name;
    EXPECT_EQ(p.settings_file, p.working_root / "settings" / "settings.json") << c.name;
  }
  auto const p = ap::resolve(logs, "/d");
  EXPECT_FALSE(p.app_logs_is_default);
  EXPECT_EQ(p.default_app_logs_dir, "/d/logs");
  EXPECT_EQ(p.default_access_logs_dir, "/d/access-logs");
}

TEST(AppPaths, DownloadsFollowTheUserDirsFile) {
  TempHome h;
  EXPECT_EQ(ap::resolve({}, "/d").downloads_dir, "/d/downloads");
  write_file(h.config() / "user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  auto const p = ap::resolve({}, "/d");
  EXPECT_EQ(p.downloads_dir, h.root() / "home" / "Downloads" / "VeradAzud");
  EXPECT_TRUE(p.downloads_is_default);
}

TEST(AppPaths, ValidateRootTable) {
  TempHome h;
  std::string const exactly_4096 = "/" + std::string(4095, 'a');
  write_file(h.root() / "plainfile", "x");
  struct Case {
    std::string path;
    char const* error;  // nullptr: accepted
  };
  Case const cases[] = {
      {"   ", "folders.error.empty"},
      {"/" + std::string(4096, 'a'), "folders.error.tooLong"},
      {std::string("/a\0b", 4), "folders.error.invalid"},
      {"relative/dir", "folders.error.notAbsolute"},
      {" /leading/blank", "folders.error.notAbsolute"},
      {"/srv/../etc", "folders.error.invalid"},
      {(h.root() / "plainfile" / "sub").string(), "folders.error.notWritable"},
      {exactly_4096, "folders.error.notWritable"},  // passes the length test, cannot be created
      {(h.root() / "new" / "root").string(), nullptr},
  };
  for (auto const& c : cases) {
    auto const r = ap::validate_root(fs::path(c.path));
    if (c.error) {
      ASSERT_FALSE(r) << c.path.substr(0, 60);
      EXPECT_EQ(r.error(), c.error) << c.path.substr(0, 60);
    } else {
      EXPECT_TRUE(r) << c.path << ": " << r.error();
    }
  }
  EXPECT_TRUE(fs::is_directory(h.root() / "new" / "root"));
  EXPECT_FALSE(fs::exists(h.root() / "new" / "root" / ".veradazud_write_test"));
}

TEST(AppPaths, PointerFileReadingTable) {
  TempHome h;
  auto const f = h.root() / "locations.json";
  struct Case {
    char const* text;
    bool parses;
    char const* working;
  };
  Case const cases[] = {
      {R"({"version":1,"working_root":"/srv/cafe","future_key":[1,2]})", true, "/srv/cafe"},
      {R"({"working_root":null})", true, nullptr},
      {R"({})", true, nullptr},
      {R"({"working_root":"/a","working_root":"/b"})", false, nullptr},
      {R"({"working_root":5})", false, nullptr},
      {R"([1,2])", false, nullptr},
      {R"({"version":)", false, nullptr},
  };
  for (auto const& c : cases) {
    write_file(f, c.text);
    auto const r = ap::parse_pointer(f);
    ASSERT_EQ(r.has_value(), c.parses) << c.text;
    if (r) {
      EXPECT_EQ(r->working_root.has_value(), c.working != nullptr) << c.text;
      if (c.working) {
        EXPECT_EQ(*r->working_root, c.working);
      }
    }
  }
  EXPECT_FALSE(ap::parse_pointer(h.root() / "missing.json"));
}

TEST(AppPaths, WrittenPointerHasFixedForm) {
  TempHome h;
  ap::AppPathsConfig c;
  c.working_root = "/srv/cafe";
  ASSERT_TRUE(ap::write_pointer(h.root() / "d", c));
  EXPECT_EQ(read_file(h.root() / "d" / "locations.json"),
            "{\n  \"version\": 1,\n  \"working_root\": \"/srv/cafe\",\n  \"access_logs_root\": null,\n"
            "  \"app_logs_root\": null,\n  \"downloads_root\": null,\n  \"profile_layers_root\": null\n}");
  EXPECT_FALSE(fs::exists(h.root() / "d" / "locations.json.tmp"));
  auto const back = ap::parse_pointer(h.root() / "d" / "locations.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, 1u);
  EXPECT_EQ(back->working_root, "/srv/cafe");
}

TEST(AppPaths, DefaultRootTable) {
  TempHome h;
  auto const legacy = h.config() / "com.veradazud";
  EXPECT_EQ(ap::legacy_default_config_dir(), legacy);
  EXPECT_EQ(ap::find_default_config_dir(), "/var/lib/veradazud/server");
  write_file(legacy / "locations.json", "{}");
  EXPECT_EQ(ap::find_default_config_dir(), legacy);
  fs::remove(legacy / "locations.json");
  write_file(legacy / "db" / "veradazud.db", "");
  EXPECT_EQ(ap::find_default_config_dir(), legacy);
}

TEST(AppPaths, PointerFallsBackToTheLegacyHome) {
  TempHome h;
  auto const d = h.root() / "install";
  write_file(h.config() / "com.veradazud" / "locations.json", R"({"working_root":"/from/legacy"})");
  auto c = ap::read_pointer(d);
  EXPECT_EQ(c.working_root, "/from/legacy");
  write_file(d / "locations.json", R"({"working_root":"/from/d"})");
  c = ap::read_pointer(d);
  EXPECT_EQ(c.working_root, "/from/d");
  write_file(d / "locations.json", "not json");
  write_file(h.config() / "com.veradazud" / "locations.json", "also not json");
  EXPECT_EQ(ap::read_pointer(d), ap::AppPathsConfig{});
}

TEST(AppPaths, UnusableLogRootsFallBackAtStartUp) {
  TempHome h;
  auto const d = h.root() / "d";
  write_file(h.root() / "plainfile", "x");
  auto const bad_logs = h.root() / "plainfile" / "logs";
  auto const good_logs = h.root() / "logs-here";
  auto const w = h.root() / "w";
  fs::create_directories(w);
  write_file(d / "locations.json", std::string(R"({"working_root":")") + w.string() + R"(","access_logs_root":")" +
                                        bad_logs.string() + R"(","app_logs_root":")" + good_logs.string() +
                                        R"(","downloads_root":"/not/guarded"})");
  auto const c = ap::init_guarded(d);
  EXPECT_EQ(c.working_root, w.string());
  EXPECT_FALSE(c.access_logs_root);
  EXPECT_EQ(c.app_logs_root, good_logs.string());
  EXPECT_EQ(c.downloads_root, "/not/guarded");
  EXPECT_FALSE(ap::unavailable_data_root());
  auto const p = ap::paths();
  EXPECT_EQ(p->db_file, w / "db" / "veradazud.db");
  EXPECT_EQ(p->app_logs_dir, good_logs);
  // The pointer file itself is left as it was.
  EXPECT_NE(read_file(d / "locations.json").find("plainfile"), std::string::npos);
}

// A data folder on a disk that is not mounted: the server must not make an
// empty database in the default root (or anywhere else) and carry on.
TEST(AppPaths, AnUnavailableDataRootIsKeptAndReportedNeverCreated) {
  struct Case {
    char const* name;
    std::string root;
    char const* error;
  };
  TempHome h;
  write_file(h.root() / "plainfile", "x");
  Case const cases[] = {
      {"not mounted", (h.root() / "media" / "usb" / "cafe").string(), "folders.error.missing"},
      {"a file", (h.root() / "plainfile").string(), "folders.error.notWritable"},
      {"below a file", (h.root() / "plainfile" / "w").string(), "folders.error.missing"},
  };
  for (auto const& c : cases) {
    auto const d = h.root() / "d";
    write_file(d / "locations.json", R"({"working_root":")" + c.root + R"("})");
    auto const config = ap::init_guarded(d);
    EXPECT_EQ(config.working_root, c.root) << c.name;
    auto const missing = ap::unavailable_data_root();
    ASSERT_TRUE(missing) << c.name;
    EXPECT_EQ(missing->path, c.root) << c.name;
    EXPECT_EQ(missing->error, c.error) << c.name;
    EXPECT_EQ(ap::paths()->db_file, fs::path(c.root) / "db" / "veradazud.db") << c.name;
    EXPECT_FALSE(fs::exists(h.root() / "media")) << c.name;
    EXPECT_FALSE(fs::exists(d / "db")) << c.name;
  }
  // Mounted again: the next start finds it.
  fs::create_directories(h.root() / "media" / "usb" / "cafe");
  write_file(h.root() / "d" / "locations.json", R"({"working_root":")" + cases[0].root + R"("})");
  (void)ap::init_guarded(h.root() / "d");
  EXPECT_FALSE(ap::unavailable_data_root());
}

TEST(AppPaths, RelocationWritesThePointerAndSwapsTheTree) {
  TempHome h;
  auto const d = h.root() / "d";
  ap::init(d, {});
  auto const before = ap::paths();

  auto r = ap::apply_working_root("  /srv/cafe ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)->db_file, "/srv/cafe/db/veradazud.db");
  EXPECT_EQ(before->db_file, d / "db" / "veradazud.db");  // an old handle keeps the old tree
  EXPECT_EQ(ap::paths()->db_file, "/srv/cafe/db/veradazud.db");

  ASSERT_TRUE(ap::apply_log_root(ap::LogFolderTarget::Downloads, "/mnt/dl"));
  ASSERT_TRUE(ap::apply_log_root(ap::LogFolderTarget::AppLogs, "/mnt/logs"));
  r = ap::apply_log_root(ap::LogFolderTarget::Downloads, "   ");
  ASSERT_TRUE(r);
  auto const written = ap::parse_pointer(d / "locations.json");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->working_root, "/srv/cafe");
  EXPECT_EQ(written->app_logs_root, "/mnt/logs");
  EXPECT_FALSE(written->downloads_root);
  EXPECT_NE(read_file(d / "locations.json").find("\"downloads_root\": null"), std::string::npos);

  // A pointer that cannot be written leaves everything as it was.
  fs::remove_all(d);
  write_file(d, "now a file");
  auto const failed = ap::apply_working_root(std::nullopt);
  EXPECT_FALSE(failed);
  EXPECT_EQ(ap::paths()->db_file, "/srv/cafe/db/veradazud.db");
}

TEST(AppPaths, BootstrapLogDirTable) {
  TempHome h;
  auto const legacy = h.config() / "com.veradazud";
  // D is the legacy folder (it holds a pointer file) for this process.
  auto const w = h.root() / "w";
  fs::create_directories(w);
  write_file(legacy / "locations.json", R"({"working_root":" )" + w.string() + R"( "})");
  EXPECT_EQ(ap::bootstrap_log_dir(), w / "logs");
  // A working root that is not there is not made by the log folder either.
  write_file(legacy / "locations.json", R"({"working_root":"/not/mounted/w"})");
  EXPECT_EQ(ap::bootstrap_log_dir(), legacy / "logs");
  write_file(legacy / "locations.json", R"({"working_root":"/srv/w","app_logs_root":"/var/vzlogs"})");
  EXPECT_EQ(ap::bootstrap_log_dir(), "/var/vzlogs");
  write_file(legacy / "locations.json", R"({})");
  EXPECT_EQ(ap::bootstrap_log_dir(), legacy / "logs");
}
