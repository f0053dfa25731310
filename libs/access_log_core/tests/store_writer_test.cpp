// The day writer: one file per local day, the day left behind sealed and
// compressed, late lines kept out of sealed days.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "store_support.hpp"
#include "test_support.hpp"
#include "veradazud_access_log_core/store.hpp"

namespace {

using namespace veradazud_access_log_core::store;
using veradazud_access_log_core::line::Entry;
using namespace access_log_test;

class DayWriterTest : public ::testing::Test {
 protected:
  ScopedTz tz_{"UTC"};
  TempDir tmp_;
  fs::path dir() const { return tmp_.path() / "access-logs"; }
  std::string plain_text(int offset) const { return read_file(plain_path(dir(), day_key(offset))); }
};

TEST_F(DayWriterTest, LeavingAPastDaySealsAndCompressesIt) {
  DayWriter w(dir());
  std::vector<Entry> const batch = {entry_on(-2, "a"), entry_on(-2, "b"), entry_on(-1, "c")};
  ASSERT_TRUE(w.write(batch));

  auto const left = day_key(-2);
  EXPECT_FALSE(fs::exists(plain_path(dir(), left)));
  ASSERT_TRUE(fs::exists(compressed_path(dir(), left)));
  ASSERT_TRUE(fs::exists(seal_path(dir(), left)));
  EXPECT_EQ(zstd_file_text(compressed_path(dir(), left)), batch[0].to_line() + "\n" + batch[1].to_line() + "\n");

  EXPECT_EQ(w.day(), day_key(-1));
  EXPECT_TRUE(w.has_open_file());
  EXPECT_EQ(plain_text(-1), batch[2].to_line() + "\n");
  EXPECT_FALSE(fs::exists(seal_path(dir(), day_key(-1))));
}

TEST_F(DayWriterTest, CurrentAndFutureDaysAreOnlyClosedWhenLeft) {
  // A client PC whose clock is a day ahead must not get today sealed.
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(0, "a"), entry_on(1, "ahead"), entry_on(0, "b")}));
  ASSERT_TRUE(w.write(std::vector{entry_on(0, "c")}));
  EXPECT_EQ(split_lines(plain_text(0)).size(), 3u);
  EXPECT_EQ(split_lines(plain_text(1)).size(), 1u);
  EXPECT_TRUE(all_days(dir()) == (std::vector{day_key(0), day_key(1)}));
  EXPECT_FALSE(fs::exists(seal_path(dir(), day_key(0))));
  EXPECT_FALSE(fs::exists(seal_path(dir(), day_key(1))));
}

TEST_F(DayWriterTest, LateLineOfASealedDayGoesToToday) {
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(-2, "a"), entry_on(-1, "b")}));
  auto const sealed_before = read_file(seal_path(dir(), day_key(-2)));
  auto const late = entry_on(-2, "late");
  ASSERT_TRUE(w.write(std::vector{late}));

  EXPECT_EQ(read_file(seal_path(dir(), day_key(-2))), sealed_before);
  auto const info = day_info(dir(), day_key(-2));
  EXPECT_TRUE(info.verified);
  EXPECT_EQ(info.line_count, 1u);
  EXPECT_EQ(plain_text(0), late.to_line() + "\n");  // the line keeps its own time
  // Leaving yesterday for today sealed yesterday.
  EXPECT_TRUE(day_info(dir(), day_key(-1)).verified);
}

TEST_F(DayWriterTest, ClockBackOnASealedTodayWritesAfterTheNewestDay) {
  // Today already sealed (the clock was set back after a later run): the
  // line goes to the day after the newest day in the folder.
  fs::create_directories(dir());
  write_file(plain_path(dir(), day_key(0)), "old\n");
  write_file(plain_path(dir(), day_key(2)), "future\n");
  ASSERT_TRUE(seal_day(dir(), day_key(0), nullptr));
  ASSERT_TRUE(seal_day(dir(), day_key(2), nullptr));
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(0, "now"), entry_on(2, "later")}));
  EXPECT_EQ(split_lines(plain_text(3)).size(), 2u);
  EXPECT_TRUE(day_info(dir(), day_key(0)).verified);
  EXPECT_TRUE(day_info(dir(), day_key(2)).verified);
}

TEST_F(DayWriterTest, AnUnsealedPastDayTakesItsLateLines) {
  // After a restart the writer may see an earlier day again before the
  // scheduled pass sealed it: its lines go where they belong.
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(0, "today")}));
  ASSERT_TRUE(w.write(std::vector{entry_on(-1, "y1"), entry_on(-1, "y2"), entry_on(0, "today2")}));
  EXPECT_EQ(split_lines(plain_text(0)).size(), 2u);
  auto const info = day_info(dir(), day_key(-1));
  EXPECT_TRUE(info.verified);
  EXPECT_EQ(info.line_count, 2u);
}

TEST_F(DayWriterTest, DaySealedByThePassWhileOpenIsNotWrittenAgain) {
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(-1, "a")}));
  seal_pending_and_prune(dir(), 30, nullptr);
  ASSERT_TRUE(fs::exists(compressed_path(dir(), day_key(-1))));

  ASSERT_TRUE(w.write(std::vector{entry_on(-1, "b")}));
  auto const info = day_info(dir(), day_key(-1));
  EXPECT_TRUE(info.verified);
  EXPECT_EQ(info.line_count, 1u);
  EXPECT_EQ(split_lines(plain_text(0)).size(), 1u);
}

TEST_F(DayWriterTest, DayPrunedWhileOpenIsReopenedNotLost) {
  // A client clock far behind: its day is pruned at once, but a line written
  // after that must land in a file, not in the removed one.
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(-40, "a")}));
  seal_pending_and_prune(dir(), 30, nullptr);
  EXPECT_TRUE(all_days(dir()).empty());
  ASSERT_TRUE(w.write(std::vector{entry_on(-40, "b")}));
  EXPECT_EQ(read_file(plain_path(dir(), day_key(-40))), entry_on(-40, "b").to_line() + "\n");
}

TEST_F(DayWriterTest, MovedFolderClosesTheOpenDayWithoutSealing) {
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(-1, "a")}));
  w.set_dir(dir() / "." / "");  // the same folder written differently
  EXPECT_TRUE(w.has_open_file());

  auto const moved = tmp_.path() / "moved";
  w.set_dir(moved);
  EXPECT_FALSE(w.has_open_file());
  EXPECT_EQ(w.day(), "");
  ASSERT_TRUE(w.write(std::vector{entry_on(-1, "b")}));
  EXPECT_FALSE(fs::exists(seal_path(dir(), day_key(-1))));
  EXPECT_EQ(split_lines(plain_text(-1)).size(), 1u);
  EXPECT_EQ(read_file(plain_path(moved, day_key(-1))), entry_on(-1, "b").to_line() + "\n");
}

TEST_F(DayWriterTest, WriteErrorsAreReturnedAndTheNextCallRetries) {
  write_file(tmp_.path() / "blocker", "x");
  DayWriter w(tmp_.path() / "blocker" / "sub");
  auto const r = w.write(std::vector{entry_on(0, "a"), entry_on(0, "b")});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());

  DayWriter unnamed;
  EXPECT_FALSE(unnamed.write(std::vector{entry_on(0)}));

  w.set_dir(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(0, "c")}));
  EXPECT_EQ(split_lines(plain_text(0)).size(), 1u);
}

TEST_F(DayWriterTest, ExplicitCloseAndSealSealsTheOpenDay) {
  DayWriter w(dir());
  ASSERT_TRUE(w.write(std::vector{entry_on(-1, "a")}));
  w.close_and_seal();
  EXPECT_FALSE(w.has_open_file());
  EXPECT_TRUE(day_info(dir(), day_key(-1)).verified);
}

TEST_F(DayWriterTest, SealingPassRacingTheWriterLosesNoLine) {
  constexpr int BATCHES = 300;
  constexpr int PER_BATCH = 7;
  std::atomic<bool> done{false};
  std::thread sealer([&] {
    while (!done.load()) seal_pending_and_prune(dir(), 30, nullptr);
  });
  DayWriter w(dir());
  for (int b = 0; b < BATCHES; ++b) {
    std::vector<Entry> batch;
    for (int i = 0; i < PER_BATCH; ++i) batch.push_back(entry_on(-1, "h" + std::to_string(b * PER_BATCH + i), i));
    ASSERT_TRUE(w.write(batch));
  }
  done = true;
  sealer.join();
  seal_pending_and_prune(dir(), 30, nullptr);

  auto const yesterday = day_info(dir(), day_key(-1));
  EXPECT_TRUE(yesterday.verified);
  std::uint64_t const today_lines = fs::exists(plain_path(dir(), day_key(0))) ? split_lines(plain_text(0)).size() : 0;
  EXPECT_EQ(yesterday.line_count + today_lines, std::uint64_t(BATCHES * PER_BATCH));
}

}  // namespace
