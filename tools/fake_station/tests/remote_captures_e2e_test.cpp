// Captures of a station over the client link: only replies the server asked
// for are saved in the "screens" folder and shown to the window.

#include "harness.hpp"

#include <zstd.h>

#include "veradazud_server/models/remote_management/captures.hpp"

using namespace e2e;
namespace fs = std::filesystem;
namespace rmm = veradazud_server::models::remote_management;
namespace cs = veradazud_types::types::client_server;

namespace {

constexpr char MAC[] = "AA:BB:CC:DD:EE:01";

std::vector<std::uint8_t> png_reply(std::uint8_t tag) {
  std::vector<std::uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  b.resize(100, tag);
  return b;
}

}  // namespace

TEST(RemoteCaptures, OnlyExpectedRepliesAreSaved) {
  Harness h(Harness::fast_timings(), 15s, 0, false);
  auto sink = std::make_shared<FolderSink>(h.dir / "config");
  h.server->lock_blocking()->ui = veradazud_server::models::ui_handle::UiHandle::sink(sink);
  h.start();
  auto st = h.reporting_station(MAC);
  ASSERT_TRUE(st);
  for (int i = 0; i < 9; ++i) rmm::expect_capture_reply(MAC, rmm::CaptureKind::Screenshot);
  int refused = 0;
  for (int i = 0; i < 9; ++i) {
    auto r = h.run(st->request(srv::Command{cs::command::ScreenShot{png_reply(static_cast<std::uint8_t>(i)), true}}));
    ASSERT_TRUE(r) << r.error();
    if (auto const* e = std::get_if<cs::ResponseStatus::Error>(&r->status.value)) {
      EXPECT_EQ(e->v0, 409u);
      EXPECT_EQ(e->v1, "captureNotRequested");
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(eventually([&] { return sink->count("ui-command", "ScreenShot") == 8; }));
  auto file = h.dir / "config" / "screens" / "AA_BB_CC_DD_EE_01.png";
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 100u);

  // The station's own failure reaches the window with its code.
  rmm::expect_capture_reply(MAC, rmm::CaptureKind::Screenshot);
  std::string failed = "MCERNoDisplay";
  auto r = h.run(st->request(srv::Command{cs::command::ScreenShot{{failed.begin(), failed.end()}, true}}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(eventually([&] {
    for (auto const& [name, p] : sink->events())
      if (name == "ui-command" && p.value("cmd", "") == "ScreenShotFailed" && p.value("path", "") == "NoDisplay")
        return true;
    return false;
  }));

  // A window capture in raw form becomes a PNG named after the process.
  rmm::expect_capture_reply(MAC, rmm::CaptureKind::Window);
  std::vector<std::uint8_t> pixels(16, 200);
  std::vector<std::uint8_t> comp(ZSTD_compressBound(16));
  comp.resize(ZSTD_compress(comp.data(), comp.size(), pixels.data(), 16, 1));
  std::vector<std::uint8_t> raw = {'M', 'C', 'Z', '1', 2, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0};
  for (int i = 0; i < 4; ++i) raw.push_back(static_cast<std::uint8_t>(comp.size() >> (8 * i)));
  raw.insert(raw.end(), comp.begin(), comp.end());
  auto w = h.run(st->request(srv::Command{cs::command::WindowCapture{raw, 4242}}));
  ASSERT_TRUE(w);
  EXPECT_TRUE(eventually([&] { return sink->count("ui-command", "WindowCapture") == 1; }));
  EXPECT_TRUE(fs::exists(h.dir / "config" / "screens" / "AA_BB_CC_DD_EE_01_window_4242.png"));
}

TEST(RemoteCaptures, StaleExpectationsRefuse) {
  auto const t0 = std::chrono::steady_clock::now();
  rmm::expect_capture_reply("stale", rmm::CaptureKind::Window, t0);
  EXPECT_FALSE(rmm::take_capture_expectation("stale", rmm::CaptureKind::Screenshot, t0));
  EXPECT_FALSE(rmm::take_capture_expectation("stale", rmm::CaptureKind::Window, t0 + std::chrono::seconds(121)));
  EXPECT_FALSE(rmm::take_capture_expectation("stale", rmm::CaptureKind::Window, t0));  // removed
}
