/*
 * Checks the breadcrumb file byte by byte and the warning that the next start derives from it. The
 * tests imitate process runs: init opens a run, record fills the slots, and shutdown_for_tests
 * without mark_clean stands for a killed process. Because the module's state is shared, each run
 * has to be shut down before the next init.
 */
#include "startup/ipc_breadcrumb.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.hpp"

namespace bc = VeradAzud::ipc_breadcrumb;

namespace {

std::string image_of(vz_test::TempHome const& h) { return vz_test::read_file(h.root() / "logs" / bc::FILE_NAME); }

// Reads eight bytes as little-endian, whatever the host's order, by starting from the highest: 11
// hex followed by seven zero bytes gives 17.
std::uint64_t u64_at(std::string const& img, std::size_t off) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(img[off + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

TEST(Breadcrumbs, FileLayoutAndTheReportAfterAnUncleanEnd) {
  vz_test::TempHome h;
  auto& log = vz_test::log_capture();
  std::filesystem::create_directories(h.root() / "logs");
  bc::init(h.root() / "logs");
  for (int i = 1; i <= 20; ++i) bc::record("cmd_" + std::to_string(i));

  auto img = image_of(h);
  // A 64-byte header and 16 slots of 64 bytes: 64 + 16 * 64 = 1088.
  ASSERT_EQ(img.size(), 1088u);
  EXPECT_EQ(img.substr(0, 8), "MCIPCBC1");
  // Byte 8 is the run state: 1 while running, 2 after mark_clean.
  EXPECT_EQ(img[8], 1);
  EXPECT_EQ(img.substr(9, 55), std::string(55, '\0'));
  // Command 17 (sequence 17) went to slot 0, command 20 to slot 3.
  EXPECT_EQ(u64_at(img, 64), 17u);
  EXPECT_EQ(u64_at(img, 64 + 64 * 3), 20u);
  // Slot 4 still holds sequence 5: twenty commands in 16 slots overwrite only the first four.
  EXPECT_EQ(u64_at(img, 64 + 64 * 4), 5u);
  // The time is in milliseconds; a value in seconds would fall far below this bound.
  EXPECT_GT(u64_at(img, 64 + 8), 1'600'000'000'000u);
  // A slot holds the sequence at 0, the time at 8, the name's length at 16 and the name from 17.
  EXPECT_EQ(img[64 + 16], 6);
  EXPECT_EQ(img.substr(64 + 17, 7), std::string("cmd_17") + '\0');

  // The run is "killed": the next start reports sequences 5 to 20, oldest first.
  bc::shutdown_for_tests();
  bc::init(h.root() / "logs");
  std::string expected;
  for (int i = 5; i <= 20; ++i) expected += (i > 5 ? " cmd_" : "cmd_") + std::to_string(i) + "@";
  ASSERT_TRUE(log.wait_for("previous run did not exit cleanly; last UI commands (name@unix_ms, oldest first)"));
  bool found = false;
  for (auto const& l : log.lines()) {
    // The opening quote ties the match to the start of the list, so cmd_5 must be the oldest
    // entry.
    auto const at = l.find("last_commands=\"cmd_5@");
    if (at == std::string::npos) continue;
    found = true;
    EXPECT_NE(l.find(" cmd_20@"), std::string::npos) << l;
    EXPECT_EQ(l.find("cmd_4@"), std::string::npos) << l;
  }
  EXPECT_TRUE(found);
  img = image_of(h);
  EXPECT_EQ(img[8], 1);
  EXPECT_EQ(u64_at(img, 64), 0u);  // reset for the new run

  // An orderly exit: the next start reports nothing.
  bc::record("after_restart");
  bc::mark_clean();
  EXPECT_EQ(image_of(h)[8], 2);
  bc::shutdown_for_tests();
  // The log still holds the first warning, so only lines added after this point are searched.
  auto const before = log.lines().size();
  bc::init(h.root() / "logs");
  // A line that must not appear cannot be waited for, so a late one gets 100 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (std::size_t i = before; i < log.lines().size(); ++i)
    EXPECT_EQ(log.lines()[i].find("did not exit cleanly"), std::string::npos);

  // Killed before any command: the warning with an empty list.
  bc::shutdown_for_tests();
  // The run before this one recorded nothing and was not marked clean.
  bc::init(h.root() / "logs");
  EXPECT_TRUE(log.wait_for("last_commands=\"\""));
  bc::shutdown_for_tests();
}

TEST(Breadcrumbs, NamesAreCutAtACharacterBoundary) {
  // 47 is what a 64-byte slot leaves after the 17 bytes before the name.
  EXPECT_EQ(bc::cut_name(std::string(60, 'a')), std::string(47, 'a'));
  // 46 ASCII bytes then a two-byte character: byte 47 falls inside it.
  std::string const name = std::string(46, 'b') + "\xC3\xA7" + "tail";
  // A cut at 47 would keep only the first byte of the character, so the whole character is
  // dropped.
  EXPECT_EQ(bc::cut_name(name), std::string(46, 'b'));
  EXPECT_EQ(bc::cut_name("short"), "short");

  vz_test::TempHome h;
  std::filesystem::create_directories(h.root() / "logs");
  bc::init(h.root() / "logs");
  bc::record(std::string(60, 'x'));
  auto const img = image_of(h);
  EXPECT_EQ(static_cast<unsigned char>(img[64 + 16]), 47u);
  // The run is still open, so its image counts as unclean and yields the one recorded command.
  auto const crumbs = bc::unclean_crumbs(reinterpret_cast<std::uint8_t const*>(img.data()), img.size());
  ASSERT_TRUE(crumbs);
  ASSERT_EQ(crumbs->size(), 1u);
  EXPECT_EQ((*crumbs)[0].name, std::string(47, 'x'));
  bc::shutdown_for_tests();
}

TEST(Breadcrumbs, AFileOfAnotherSizeIsReset) {
  vz_test::TempHome h;
  vz_test::write_file(h.root() / "logs" / bc::FILE_NAME, std::string(5000, 'z'));
  bc::init(h.root() / "logs");
  auto const img = image_of(h);
  EXPECT_EQ(img.size(), 1088u);
  EXPECT_EQ(img.substr(0, 8), "MCIPCBC1");
  bc::shutdown_for_tests();
}

TEST(Breadcrumbs, AnUnusableFolderTurnsTheFeatureOff) {
  vz_test::TempHome h;
  auto& log = vz_test::log_capture();
  // A regular file stands where the parent folder should be, so the log folder cannot be created.
  vz_test::write_file(h.root() / "plain", "x");
  bc::init(h.root() / "plain" / "logs");
  EXPECT_TRUE(log.wait_for("ipc breadcrumbs unavailable: "));
  bc::record("ignored");  // does nothing, fails nothing
  bc::mark_clean();
}
