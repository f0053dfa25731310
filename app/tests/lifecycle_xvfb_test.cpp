// The real program started and stopped the way a cafe's PC does it, under a
// private Xvfb: a SIGTERM from the system, a Ctrl+C while the database is
// still locked by another program, a settings file that does not read, and a
// data folder on a disk that is not mounted. Each case checks the files the
// run leaves behind.

#include <gtest/gtest.h>

#include <csignal>

#include "startup/console_startup.hpp"
#include "startup/ipc_breadcrumb.hpp"
#include "process.hpp"
#include "startup/setup.hpp"
#include "test_support.hpp"
#include "x_server.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {


std::map<std::string, std::string> server_env(vz_test::TempHome const& h, vz_test::XServer const& x) {
  auto env = h.program_env();
  env["DISPLAY"] = x.display();
  env["WEBKIT_A11Y_BUS_ADDRESS"] = "";
  env["NO_AT_BRIDGE"] = "1";
  return env;
}

std::string show(vz_test::Process const& p) { return "--- stdout:\n" + p.out() + "\n--- stderr:\n" + p.err(); }

fs::path pid_file(vz_test::TempHome const& h) { return h.root() / "tmp" / "veradazud.pid"; }

// The breadcrumb file's state byte: the run ended in order.
void expect_clean_end(vz_test::TempHome const& h, fs::path const& log_dir) {
  EXPECT_FALSE(fs::exists(pid_file(h)));
  auto const crumbs = vz_test::read_file(log_dir / VeradAzud::ipc_breadcrumb::FILE_NAME);
  ASSERT_EQ(crumbs.size(), VeradAzud::ipc_breadcrumb::FILE_BYTES);
  EXPECT_EQ(crumbs[8], VeradAzud::ipc_breadcrumb::CLEAN);
}


constexpr auto START_TIMEOUT = 240s;
constexpr auto EXIT_TIMEOUT = 60s;

// Sends the signal and expects the orderly end: status 0 within a minute.
void end_with(vz_test::Process& server, int sig) {
  ASSERT_EQ(::kill(server.pid(), sig), 0);
  auto const status = server.wait(EXIT_TIMEOUT);
  ASSERT_TRUE(status) << show(server);
  EXPECT_EQ(*status, 0) << show(server);
}

}  // namespace

// A system shutdown or a service manager sends SIGTERM: the exit routine
// runs, "serverStopped" is written, and the database file alone holds every
// table (nothing is left in the write-ahead log).
TEST(LifecycleUnderXvfb, SigtermEndsInOrderAndTheFileAloneHoldsEverything) {
  vz_test::XServer x;
  ASSERT_FALSE(x.display().empty());
  vz_test::TempHome h;
  vz_test::Process server({VZ_SERVER_BINARY}, server_env(h, x), {"WAYLAND_DISPLAY"}, h.root(), "server");
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.wait_out(VeradAzud::CONSOLE_STARTUP_FINISHED, START_TIMEOUT)) << show(server);
  EXPECT_NE(server.out().find("app_start: started version=5.3.6 "), std::string::npos) << show(server);
  ASSERT_NO_FATAL_FAILURE(end_with(server, SIGTERM));
  EXPECT_NE(server.out().find("SIGTERM received, shutting down gracefully"), std::string::npos) << show(server);
  EXPECT_NE(server.out().find("Exit requested"), std::string::npos) << show(server);
  expect_clean_end(h, h.install_root() / "logs");

  auto const file = h.install_root() / "db" / "veradazud.db";
  auto const wal = fs::path(file.string() + "-wal");
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal, ec) == 0);
  // The obvious manual backup: the file alone, copied elsewhere.
  auto const copy = h.root() / "backup" / "veradazud.db";
  fs::create_directories(copy.parent_path());
  fs::copy_file(file, copy);
  auto c = veradazud_db::Connection::open(copy.string());
  ASSERT_TRUE(c);
  auto fresh = veradazud_db::DbConn::open_in_memory();
  ASSERT_TRUE(fresh);
  std::set<std::string> expected;
  {
    auto g = (*fresh)->get_conn();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*g));
    expected = vz_test::table_names(*g);
  }
  EXPECT_EQ(vz_test::table_names(**c), expected);
  auto const stopped =
      (*c)->query_int64("SELECT COUNT(*) FROM logs WHERE category = 'server' AND action = 'serverStopped'");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->value_or(0), 1);
}

// Ctrl+C while another program holds the database locked: the start-up ends
// in order at once, instead of panicking and being killed by the next Ctrl+C.
TEST(LifecycleUnderXvfb, SigintWhileTheDatabaseWaitsOnALockEndsTheStartUpCleanly) {
  vz_test::XServer x;
  ASSERT_FALSE(x.display().empty());
  vz_test::TempHome h;
  auto const file = h.install_root() / "db" / "veradazud.db";
  fs::create_directories(file.parent_path());
  auto holder = veradazud_db::Connection::open(file.string());
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->execute_batch("CREATE TABLE other_program (x INTEGER); BEGIN EXCLUSIVE; "
                                       "INSERT INTO other_program VALUES (1);"));

  vz_test::Process server({VZ_SERVER_BINARY}, server_env(h, x), {"WAYLAND_DISPLAY"}, h.root(), "server");
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.wait_out("database locked at startup, retrying", START_TIMEOUT)) << show(server);
  ASSERT_NO_FATAL_FAILURE(end_with(server, SIGINT));
  auto const out = server.out();
  EXPECT_NE(out.find("SIGINT received, shutting down gracefully"), std::string::npos) << show(server);
  EXPECT_EQ(out.find("PANIC"), std::string::npos) << show(server);
  EXPECT_EQ(out.find("recovery mode"), std::string::npos) << show(server);
  expect_clean_end(h, h.install_root() / "logs");
  // The other program's work is untouched.
  ASSERT_TRUE((*holder)->execute_batch("COMMIT"));
  auto const rows = (*holder)->query_int64("SELECT COUNT(*) FROM other_program");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->value_or(0), 1);
}

// A settings file that does not read (a typo in a hand edit, or bytes that
// are not UTF-8), on a database without a money scale yet: no writer of the
// run replaces it, so the owner's key and port survive to be mended by hand.
TEST(LifecycleUnderXvfb, AnUnreadableSettingsFileStaysByteForByte) {
  vz_test::XServer x;
  ASSERT_FALSE(x.display().empty());
  struct Case {
    char const* name;
    std::string text;
  };
  Case const cases[] = {
      {"doubled comma", "{\n  \"network\": {\n    \"connection_key\": \"owner-key-5521\",,\n    \"tcp_port\": 7311\n  }\n}\n"},
      {"not utf-8", "{\n  \"system\": {\"cafe_name\": \"Kafe \xff\xfe\"},\n  \"network\": {\"connection_key\": "
                    "\"owner-key-5521\", \"tcp_port\": 7311}\n}\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    vz_test::TempHome h;
    auto const settings = h.install_root() / "settings" / "settings.json";
    vz_test::write_file(settings, c.text);
    vz_test::Process server({VZ_SERVER_BINARY}, server_env(h, x), {"WAYLAND_DISPLAY"}, h.root(), "server");
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.wait_out(VeradAzud::CONSOLE_STARTUP_FINISHED, START_TIMEOUT)) << show(server);
    EXPECT_NE(server.out().find("it is left as it is and not rewritten"), std::string::npos) << show(server);
    ASSERT_NO_FATAL_FAILURE(end_with(server, SIGTERM));
    EXPECT_EQ(vz_test::read_file(settings), c.text);
    // No copy or replacement beside it either.
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(settings.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  }
}

// The data folder configured in locations.json is on a disk that is not
// mounted: the server starts in recovery mode naming that folder, and no
// database or settings file is made anywhere else.
TEST(LifecycleUnderXvfb, AnUnavailableDataFolderStartsRecoveryModeAndCreatesNothing) {
  vz_test::XServer x;
  ASSERT_FALSE(x.display().empty());
  vz_test::TempHome h;
  auto const missing = h.root() / "media" / "usb" / "cafe";
  vz_test::write_file(h.install_root() / "locations.json", R"({"working_root":")" + missing.string() + R"("})");
  vz_test::Process server({VZ_SERVER_BINARY}, server_env(h, x), {"WAYLAND_DISPLAY"}, h.root(), "server");
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.wait_out(VeradAzud::RECOVERY_MODE_WARNING, START_TIMEOUT)) << show(server);
  EXPECT_NE(server.out().find("Data folder " + missing.string() + " is not available"), std::string::npos)
      << show(server);
  ASSERT_NO_FATAL_FAILURE(end_with(server, SIGTERM));
  expect_clean_end(h, h.install_root() / "logs");
  EXPECT_FALSE(fs::exists(h.install_root() / "db"));
  EXPECT_FALSE(fs::exists(h.install_root() / "settings"));
  EXPECT_FALSE(fs::exists(h.root() / "media"));
}

// A data folder the server cannot create (a file in the way stands for a
// folder this user may not write): one line names it, the reason and the way
// to choose another; the program ends with status 1, no backtrace, and
// leaves no pid file behind.
TEST(LifecycleUnderXvfb, ADataFolderThatCannotBeMadeEndsWithOneLineAndStatusOne) {
  vz_test::XServer x;
  ASSERT_FALSE(x.display().empty());
  vz_test::TempHome h;
  vz_test::write_file(h.install_root() / "db", "a file where the folder belongs");
  vz_test::Process server({VZ_SERVER_BINARY}, server_env(h, x), {"WAYLAND_DISPLAY"}, h.root(), "server");
  ASSERT_TRUE(server.started());
  auto const status = server.wait(START_TIMEOUT);
  ASSERT_TRUE(status) << show(server);
  EXPECT_EQ(*status, 1) << show(server);
  auto const all = server.out() + server.err();
  EXPECT_NE(all.find("Cannot create the data folder " + (h.install_root() / "db").string()), std::string::npos)
      << show(server);
  EXPECT_NE(all.find("working_root"), std::string::npos) << show(server);
  EXPECT_EQ(all.find("panicked"), std::string::npos) << show(server);
  EXPECT_FALSE(fs::exists(pid_file(h)));
}
