// The program's own start without a graphical session, and the shell's
// helpers that need no display.

#include <gtest/gtest.h>

#include "startup/ipc_breadcrumb.hpp"
#include "process.hpp"
#include "shell/shell.hpp"
#include "startup/startup.hpp"
#include "test_support.hpp"

using namespace VeradAzud;

namespace {

std::map<std::string, std::string> base_env(vz_test::TempHome const& h) { return h.program_env(); }

}  // namespace

TEST(StartUp, WithoutAGraphicalSessionTheProgramEnds) {
  struct Case {
    char const* name;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
  };
  Case const cases[] = {
      {"both unset", std::nullopt, std::nullopt},
      {"display empty", std::string(""), std::nullopt},
      {"both empty", std::string(""), std::string("")},
  };
  for (auto const& c : cases) {
    vz_test::TempHome h;
    auto env = base_env(h);
    std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    if (c.display) env["DISPLAY"] = *c.display;
    if (c.wayland) env["WAYLAND_DISPLAY"] = *c.wayland;
    auto const t0 = std::chrono::steady_clock::now();
    vz_test::Process p({VZ_SERVER_BINARY}, env, unset, h.root(), "run");
    ASSERT_TRUE(p.started());
    auto const status = p.wait(std::chrono::seconds(60));
    auto const took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(*status, 1) << c.name << "\n" << p.err();
    EXPECT_GE(took, std::chrono::milliseconds(300)) << c.name;
    EXPECT_NE(p.err().find(std::string(NO_DISPLAY_STDERR) + "\n"), std::string::npos) << c.name << "\n" << p.err();
    EXPECT_NE(p.out().find(NO_DISPLAY_LOG), std::string::npos) << c.name << "\n" << p.out();
    EXPECT_NE(p.out().find("app_start: started version="), std::string::npos) << p.out();
  }
}

// Ending for want of a display is an orderly end: the breadcrumbs say so, and
// the next start does not warn of an unclean run.
TEST(StartUp, AStartWithoutADisplayLeavesTheBreadcrumbsClean) {
  vz_test::TempHome h;
  auto const crumbs = h.install_root() / "logs" / ipc_breadcrumb::FILE_NAME;
  for (int run = 0; run < 2; ++run) {
    vz_test::Process p({VZ_SERVER_BINARY}, base_env(h), {"DISPLAY", "WAYLAND_DISPLAY"}, h.root(),
                       "run" + std::to_string(run));
    auto const status = p.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(p.out().find("previous run did not exit cleanly"), std::string::npos) << "run " << run << "\n" << p.out();
    auto const bytes = vz_test::read_file(crumbs);
    ASSERT_EQ(bytes.size(), ipc_breadcrumb::FILE_BYTES);
    EXPECT_EQ(bytes[8], ipc_breadcrumb::CLEAN) << "run " << run;
  }
}

TEST(StartUp, AnUnwritableLogFolderIsReportedAndStartUpGoesOn) {
  vz_test::TempHome h;
  vz_test::write_file(h.root() / "plain", "x");
  vz_test::write_file(h.install_root() / "locations.json",
                      R"({"app_logs_root":")" + (h.root() / "plain" / "logs").string() + R"("})");
  vz_test::Process p({VZ_SERVER_BINARY}, base_env(h), {"DISPLAY", "WAYLAND_DISPLAY"}, h.root(), "run");
  auto const status = p.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(p.err().rfind("[boot] log init failed, using stdout only: ", 0), 0u) << p.err();
  EXPECT_NE(p.err().find(NO_DISPLAY_STDERR), std::string::npos);
}

TEST(StartUp, AWaylandDisplayAloneCountsAsASession) {
  ::unsetenv("DISPLAY");
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_TRUE(has_graphical_session());
  ::setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_FALSE(has_graphical_session());
  ::setenv("DISPLAY", ":9", 1);
  EXPECT_TRUE(has_graphical_session());
}

TEST(ShellHelpers, EventNamesTable) {
  struct Case {
    char const* name;
    bool valid;
  };
  Case const cases[] = {{"settings_updated", true}, {"logs://new", true},     {"window-resized", true},
                        {"\xC3\xA7\xC4\x9F:x", true}, {"has space", false},     {"dot.name", false},
                        {"", false},                {"q?", false},            {"\xFF\xFE", false}};
  for (auto const& c : cases) EXPECT_EQ(shell::valid_event_name(c.name), c.valid) << c.name;
}

// An event's script is the one the bridge always ran; a batch is the events'
// scripts one after the other, in their order.
TEST(ShellHelpers, EventScriptsForOneEventAndForABatch) {
  EXPECT_EQ(shell::event_script("logs://new", "{\"a\":1}"),
            "window.__VZ_BRIDGE__&&window.__VZ_BRIDGE__.emit(\"logs://new\",{\"a\":1});");
  EXPECT_EQ(shell::event_script("\xC3\xA7\xC4\x9F:x", "null"),
            "window.__VZ_BRIDGE__&&window.__VZ_BRIDGE__.emit(\"\xC3\xA7\xC4\x9F:x\",null);");
  std::string batch;
  shell::append_event_script(batch, "ui-client-command", "{\"n\":1}");
  shell::append_event_script(batch, "ui-command", "null");
  EXPECT_EQ(batch, shell::event_script("ui-client-command", "{\"n\":1}") + shell::event_script("ui-command", "null"));
}

TEST(ShellHelpers, WindowLabelsUrisAndTypes) {
  EXPECT_EQ(shell::remote_window_mac("remote_aa_bb_cc_dd_ee_ff"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(shell::remote_window_mac("remote_"), "");
  EXPECT_EQ(shell::remote_window_mac("main"), std::nullopt);
  EXPECT_TRUE(shell::is_app_uri("veradazud://app/index.html"));
  EXPECT_FALSE(shell::is_app_uri("https://example.com/"));
  EXPECT_FALSE(shell::is_app_uri("veradazudx://app/"));
  EXPECT_EQ(shell::mime_for_path("assets/app.js"), "text/javascript");
  EXPECT_EQ(shell::mime_for_path("index.html"), "text/html");
  EXPECT_EQ(shell::mime_for_path("blob"), "application/octet-stream");
}

// The page of a build without interface: a normal start says the server
// runs; recovery mode says so instead, with its reason escaped.
TEST(ShellHelpers, TheBuiltInPageTellsRecoveryMode) {
  struct Case {
    char const* what;
    std::optional<std::string> recovery;
    bool running;
    char const* shows;
  };
  Case const cases[] = {
      {"a normal start", std::nullopt, true, "No interface is installed"},
      {"recovery mode", std::string("dbSchemaFailed:file is not a database <x>"), false,
       "recovery mode: the database could not be used (dbSchemaFailed:file is not a database &lt;x&gt;)"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const page = shell::builtin_page_text(c.recovery, false);
    EXPECT_EQ(page.find("the server itself is running") != std::string::npos ||
                  page.find("The server itself is running") != std::string::npos,
              c.running);
    EXPECT_NE(page.find(c.shows), std::string::npos) << page;
    EXPECT_NE(page.find("To stop the server"), std::string::npos);
    EXPECT_EQ(page.find("SELFTEST"), std::string::npos);
  }
}
