#include "veradazud_remote/clipboard_bridge.hpp"

#include <gtest/gtest.h>

namespace cb = veradazud_remote::clipboard_bridge;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ClipboardBridge, ProgressOfOneStagePassesEvery150MsAndANewStageAtOnce) {
  auto const t0 = std::chrono::steady_clock::now();
  cb::ProgressThrottle t(t0);
  EXPECT_TRUE(t.admit("transferring", t0));
  EXPECT_FALSE(t.admit("transferring", t0 + 100ms));
  EXPECT_TRUE(t.admit("transferring", t0 + 160ms));
  EXPECT_TRUE(t.admit("applying", t0 + 170ms));
  EXPECT_FALSE(t.admit("applying", t0 + 170ms + 149ms));
}

TEST(ClipboardBridge, StaleFoldersAreOldAndNotOnTheClipboard) {
  fs::path const root = "/tmp/VeradAzud/remote-clipboard";
  std::vector<fs::path> clip{root / "kept" / "a.txt", root / "kept" / "b", "/home/x/root-outside", root,
                             root / ".." / "elsewhere"};
  auto refs = cb::referenced_temp_names(clip, root);
  EXPECT_EQ(refs, (std::set<std::string>{"kept"}));
  std::vector<cb::TempEntry> entries{{"kept", 100h},
                                     {"old", 86'400s + 1ns},
                                     {"edge", 86'400s},
                                     {"future", 0ns},
                                     {"older", 48h}};
  EXPECT_EQ(cb::stale_dirs(entries, cb::TEMP_MAX_AGE, refs), (std::vector<std::string>{"old", "older"}));
  // An unreadable clipboard spares nothing that is old.
  EXPECT_EQ(cb::stale_dirs(entries, cb::TEMP_MAX_AGE, {}), (std::vector<std::string>{"kept", "old", "older"}));
}
