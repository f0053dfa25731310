#include "startup/logging.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.hpp"

using namespace VeradAzud::logging;
using veradazud_types::log::Level;
namespace fs = std::filesystem;
namespace vzlog = veradazud_types::log;

TEST(Logging, LineLayoutAndDayFileNames) {
  using namespace std::chrono;
  auto const t = sys_days{year{2026} / December / 16} + hours{14} + minutes{49} + seconds{16} + microseconds{123456};
  EXPECT_EQ(format_line(t, Level::Warn, "app_start", "started version=1"),
            "2026-12-16T14:49:16.123456Z  WARN app_start: started version=1");
  EXPECT_EQ(format_line(t, Level::Error, "x", "m"), "2026-12-16T14:49:16.123456Z ERROR x: m");
  EXPECT_EQ(day_file_name(t), "veradazud-server.2026-12-16.log");
}

TEST(Logging, DirectivesTable) {
  auto const file = *Directives::parse(FILE_FILTER);
  auto const console = *Directives::parse(CONSOLE_DEFAULT_FILTER);
  struct Case {
    Directives const* d;
    char const* target;
    Level level;
    bool enabled;
  };
  Case const cases[] = {
      {&file, "veradazud_server", Level::Info, false},
      {&file, "veradazud_server", Level::Warn, true},
      {&file, "app_start", Level::Info, true},
      {&file, "app_start", Level::Debug, false},
      {&file, "veradazud_server::models::pairing", Level::Info, true},
      {&file, "veradazud_server::models::pairing::codes", Level::Info, true},
      {&file, "veradazud_server::models::pairingx", Level::Info, false},
      {&file, "libmdns", Level::Warn, false},
      {&file, "libmdns", Level::Error, true},
      {&console, "anything", Level::Info, true},
      {&console, "anything", Level::Debug, false},
      {&console, "libmdns", Level::Warn, false},
  };
  for (auto const& c : cases) EXPECT_EQ(c.d->enabled(c.target, c.level), c.enabled) << c.target;
  EXPECT_FALSE(Directives::parse("verbose"));
  EXPECT_FALSE(Directives::parse(""));
  EXPECT_FALSE(Directives::parse("a=loud"));
  auto const env = *Directives::parse("debug,noisy=off");
  EXPECT_TRUE(env.enabled("x", Level::Debug));
  EXPECT_FALSE(env.enabled("noisy", Level::Error));
  EXPECT_EQ(env.lowest(), Level::Debug);
}

TEST(Logging, OldFilesArePrunedAtStart) {
  vz_test::TempHome h;
  auto const dir = h.root() / "logs";
  auto const now = std::chrono::system_clock::now();
  auto age = [&](std::string const& name, int days) {
    vz_test::write_file(dir / name, "x");
    fs::last_write_time(dir / name, std::chrono::file_clock::from_sys(now - std::chrono::hours(24 * days)));
  };
  age("veradazud-server.2020-01-01.log", 8);
  age("veradazud-server.2020-01-03.log", 6);
  age("other-program.2020-01-01.log", 8);
  age("veradazud-server.note", 8);
  prune_old_logs(dir, now);
  EXPECT_FALSE(fs::exists(dir / "veradazud-server.2020-01-01.log"));
  EXPECT_TRUE(fs::exists(dir / "veradazud-server.2020-01-03.log"));
  EXPECT_TRUE(fs::exists(dir / "other-program.2020-01-01.log"));
  EXPECT_TRUE(fs::exists(dir / "veradazud-server.note"));
}

TEST(Logging, DayFileGetsFilteredSanitisedLines) {
  vz_test::TempHome h;
  ::unsetenv("SPDLOG_LEVEL");
  auto const dir = h.root() / "app-logs";
  ASSERT_TRUE(init_logging(dir));
  EXPECT_TRUE(init_logging(dir));  // a second call changes nothing
  vzlog::info("app_start", "started", {{"version", "1.0"}});
  vzlog::info("veradazud_server", "an information line of another target");
  vzlog::warn("veradazud_server::shell", "pc aa:bb:cc:dd:ee:ff said password=hunter2 from 192.168.1.20",
              {{"connection_key", "k-123"}});
  auto const file = dir / day_file_name(std::chrono::system_clock::now());
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = vz_test::read_file(file);
    if (text.find("said") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(text.find(" INFO app_start: started version=1.0"), std::string::npos) << text;
  EXPECT_EQ(text.find("another target"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN veradazud_server::shell: pc aa:bb:**:**:**:** said password=*** from 192.168.***.*** "
                      "connection_key=***"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("k-123"), std::string::npos);
}

TEST(Logging, AFolderThatCannotBeMadeFallsBackToStandardOutput) {
  vz_test::TempHome h;
  vz_test::write_file(h.root() / "plain", "x");
  auto const r = init_logging(h.root() / "plain" / "logs");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(veradazud_types::log::installed());
}
