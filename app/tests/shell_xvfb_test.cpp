// The real window under Xvfb: the page loads, a command called from the page
// reaches the dispatcher and its answer comes back, an event emitted through
// the UI handle reaches the page, closing the main window is vetoed with
// "app-close-requested", a second launch brings the first forward and ends,
// a second window opens on its own route with the bridge, and SIGINT runs the
// exit routine and removes the pid file.

#include <gtest/gtest.h>

#include <csignal>

#include "startup/ipc_breadcrumb.hpp"
#include "process.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::map<std::string, std::string> shell_env(vz_test::TempHome const& h) {
  auto env = h.program_env();
  env["WEBKIT_A11Y_BUS_ADDRESS"] = "";
  env["NO_AT_BRIDGE"] = "1";
  env["VERADAZUD_SHELL_SELFTEST"] = "1";
  return env;
}

}  // namespace

TEST(ShellUnderXvfb, BridgeEventsCloseVetoSecondLaunchAndInterrupt) {
  vz_test::TempHome h;
  auto env = shell_env(h);
  vz_test::Process server({"/usr/bin/xvfb-run", "-a", VZ_SERVER_BINARY}, env, {"DISPLAY", "WAYLAND_DISPLAY"},
                          h.root(), "server");
  ASSERT_TRUE(server.started());
  auto const show = [&] { return "--- stdout:\n" + server.out() + "\n--- stderr:\n" + server.err(); };

  // The page runs its script: replies, errors, the event, the vetoed close.
  ASSERT_TRUE(server.wait_out("selftest: still-here veradazud:", 180s)) << show();
  auto const out = server.out();
  EXPECT_NE(out.find("selftest: reply get_app_version \""), std::string::npos) << show();
  EXPECT_NE(out.find("selftest: reply is_debug_build false"), std::string::npos) << show();
  EXPECT_NE(out.find("selftest: error no_such_command \"Command no_such_command not found\""), std::string::npos)
      << show();
  EXPECT_NE(out.find("selftest: error stage \"invalid args `request` for command `db_recovery_stage_restore`: "
                     "invalid type: integer `5`, expected struct RecoveryRestoreRequest\""),
            std::string::npos)
      << show();
  EXPECT_NE(out.find("selftest: event {\"n\":1}"), std::string::npos) << show();
  // A second window of the interface opens on its own route, with the bridge.
  EXPECT_NE(out.find("selftest: reply open_reporting_window null"), std::string::npos) << show();
  EXPECT_TRUE(server.wait_out("selftest: reporting-window false", 60s)) << show();
  EXPECT_EQ(out.find("Exit requested"), std::string::npos) << "closing the main window must not exit\n" << show();
  EXPECT_NE(out.find("navigation outside the interface refused uri=http://127.0.0.1:47999/outside"), std::string::npos)
      << show();

  // The pid file names the server process.
  auto const pid_text = vz_test::read_file(h.root() / "tmp" / "veradazud.pid");
  ASSERT_FALSE(pid_text.empty()) << show();
  pid_t const pid = static_cast<pid_t>(std::stol(pid_text));

  // A second launch hands over to the first and ends.
  vz_test::Process second({VZ_SERVER_BINARY}, env, {"DISPLAY", "WAYLAND_DISPLAY"}, h.root(), "second");
  auto const second_status = second.wait(60s);
  ASSERT_TRUE(second_status);
  EXPECT_EQ(*second_status, 0) << second.out() << second.err();
  EXPECT_NE(second.out().find("its main window was brought forward"), std::string::npos)
      << second.out() << "\n---\n" << second.err();
  EXPECT_TRUE(server.wait_out("second launch: main window brought forward", 30s)) << show();

  // SIGINT: the exit routine runs, the process ends with 0 and cleans up.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  auto const status = server.wait(60s);
  ASSERT_TRUE(status) << show();
  EXPECT_EQ(*status, 0) << show();
  auto const final_out = server.out();
  auto const first = final_out.find("SIGINT received, shutting down gracefully");
  ASSERT_NE(first, std::string::npos) << show();
  EXPECT_EQ(final_out.find("SIGINT received", first + 1), std::string::npos);
  EXPECT_NE(final_out.find("Exit requested", first), std::string::npos) << show();
  EXPECT_FALSE(fs::exists(h.root() / "tmp" / "veradazud.pid"));
  auto const crumbs = vz_test::read_file(h.install_root() / "logs" / VeradAzud::ipc_breadcrumb::FILE_NAME);
  ASSERT_EQ(crumbs.size(), 1088u);
  EXPECT_EQ(crumbs[8], VeradAzud::ipc_breadcrumb::CLEAN);
}
