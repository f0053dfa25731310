#include "veradazud_types/types/global_settings.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vs = veradazud_types::types::settings;

TEST(LiveSettings, StartsAsTheDefaultDocumentAndKeepsOneHandle) {
  auto const& handle = vs::global_settings();
  ASSERT_TRUE(handle);
  EXPECT_EQ(&handle, &vs::global_settings());
  // Another test may have replaced it; a fresh live copy shows the default document.
  vs::LiveSettings fresh;
  EXPECT_EQ(fresh.snapshot(), vs::Settings{});
  EXPECT_EQ(fresh.lock()->system.font, "Inter");
}

TEST(LiveSettings, ReplacedValueSeenByEveryLaterLock) {
  vs::LiveSettings live;
  vs::Settings saved;
  saved.system.font = "Saved";
  live.replace(saved);
  EXPECT_EQ(live.lock()->system.font, "Saved");
  {
    auto guard = live.lock();
    guard->view.status_bar = false;  // change in place under the lock
  }
  EXPECT_FALSE(live.snapshot().view.status_bar);
}

TEST(LiveSettings, TryLockNeverWaits) {
  vs::LiveSettings live;
  auto held = live.lock();
  std::atomic<int> got{-1};
  std::thread([&] { got = live.try_lock().has_value() ? 1 : 0; }).join();
  EXPECT_EQ(got, 0);
}

TEST(LiveSettings, ReadersSeeTheOldOrTheNewDocumentNeverAMix) {
  vs::LiveSettings live;
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        vs::Settings const s = live.snapshot();
        if (s.system.font != s.view.computers_font && !(s.system.font == "Inter" && s.view.computers_font.empty())) {
          ++mixed;
        }
      }
    });
  }
  for (int gen = 0; gen < 2000; ++gen) {
    vs::Settings next;
    next.system.font = next.view.computers_font = "generation " + std::to_string(gen);
    live.replace(std::move(next));
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed, 0);
}
