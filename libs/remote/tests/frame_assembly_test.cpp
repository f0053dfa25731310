#include "veradazud_remote/frame_assembly.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fa = veradazud_remote::frame_assembly;
using namespace std::chrono_literals;

namespace {
fa::Bytes bytes(std::initializer_list<std::uint8_t> b) { return b; }
const fa::Instant T0 = fa::Instant{} + 1000s;
}  // namespace

TEST(FrameAssembler, ChunksOutsideTheFrameOrLimitsAreDropped) {
  fa::FrameAssembler a;
  auto p = bytes({1});
  EXPECT_FALSE(a.push(1, 0, 0, 3, 3, p, T0));
  EXPECT_FALSE(a.push(1, 0, 0, 0, 0, p, T0));
  EXPECT_EQ(a.reject_warnings(), 0u);
  fa::Bytes big(1401, 0);
  EXPECT_FALSE(a.push(1, 0, 0, 0, 2000, big, T0));  // oversized wins over the count
  EXPECT_EQ(a.reject_warnings(), 1u);
  EXPECT_EQ(a.partial_frames(), 0u);
  fa::Bytes ok(1400, 7);
  EXPECT_TRUE(a.push(1, 1, 0, 0, 1, ok, T0));
  EXPECT_FALSE(a.push(1, 2, 0, 0, 1025, p, T0 + 6s));
  EXPECT_EQ(a.reject_warnings(), 2u);
  EXPECT_FALSE(a.push(1, 3, 0, 0, 1024, p, T0 + 6s));
  EXPECT_EQ(a.partial_frames(), 1u);
}

TEST(FrameAssembler, ReassemblesInSlotOrderIgnoringDuplicates) {
  fa::FrameAssembler a;
  EXPECT_FALSE(a.push(1, 5, 10, 0, 3, bytes({0xA}), T0));
  EXPECT_FALSE(a.push(1, 5, 10, 2, 3, bytes({0xC}), T0));
  EXPECT_FALSE(a.push(1, 5, 10, 2, 3, bytes({0xF}), T0));
  auto f = a.push(1, 5, 10, 1, 3, bytes({0xB}), T0);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, bytes({0xA, 0xB, 0xC}));
  EXPECT_EQ(a.partial_frames(), 0u);
}

TEST(FrameAssembler, AReusedFrameNumberDiscardsBoth) {
  fa::FrameAssembler a;
  a.push(1, 5, 10, 0, 3, bytes({1}), T0);
  EXPECT_FALSE(a.push(1, 5, 10, 1, 4, bytes({2}), T0));
  EXPECT_EQ(a.partial_frames(), 0u);
  a.push(1, 5, 10, 0, 2, bytes({3}), T0);
  EXPECT_EQ(*a.push(1, 5, 10, 1, 2, bytes({4}), T0), bytes({3, 4}));
  EXPECT_EQ(a.drop_rate_pct(1, T0 + 3s), 0.0f);  // the discarded frame is no loss
}

TEST(FrameAssembler, EvictsTheOldestPartialFrameAndCountsItsLoss) {
  fa::FrameAssembler a;
  for (std::uint32_t i = 0; i < 256; ++i) a.push(1 + (i == 0 ? 1 : 0), i, 0, 0, 4, bytes({1}), T0 + std::chrono::milliseconds(i));
  EXPECT_EQ(a.partial_frames(), 256u);
  a.push(1, 3, 0, 1, 4, bytes({1}), T0 + 300ms);  // one of the 256: nothing evicted
  EXPECT_EQ(a.partial_frames(), 256u);
  a.push(1, 999, 0, 0, 4, bytes({1}), T0 + 300ms);
  EXPECT_EQ(a.partial_frames(), 256u);
  // Frame 0 of session 2 went: 1 received, 3 lost; its window, opened at the
  // eviction, closes 2 s later.
  EXPECT_EQ(a.drop_rate_pct(2, T0 + 2200ms), 0.0f);  // window still open
  EXPECT_FLOAT_EQ(a.drop_rate_pct(2, T0 + 2300ms), 75.0f);
}

TEST(FrameAssembler, ExpiredFramesFeedTheLossRate) {
  fa::FrameAssembler a;
  for (std::uint16_t i = 0; i < 4; ++i) a.push(1, 1, 0, i, 10, bytes({1}), T0);
  std::unordered_map<std::uint64_t, fa::SessionTelemetry> t;
  a.cleanup_into(t, T0 + 2s);  // exactly 2 s: kept
  EXPECT_EQ(a.partial_frames(), 1u);
  a.cleanup_into(t, T0 + 2001ms);
  EXPECT_EQ(a.partial_frames(), 0u);
  EXPECT_EQ(t[1].incomplete_frames, 1u);
  EXPECT_FLOAT_EQ(a.drop_rate_pct(1, T0 + 4100ms), 60.0f);
  EXPECT_EQ(a.drop_rate_pct(77, T0), 0.0f);
}

TEST(FrameAssembler, RejectWarningsAreThrottledAndCountWhatTheyHid) {
  fa::FrameAssembler a;
  fa::Bytes big(1401, 0);
  a.push(1, 0, 0, 0, 1, big, T0);
  a.push(1, 0, 0, 0, 1, big, T0 + 100ms);
  a.push(1, 0, 0, 0, 1, big, T0 + 200ms);
  EXPECT_EQ(a.reject_warnings(), 1u);
  EXPECT_EQ(a.last_reported_rejects(), 1u);
  a.push(1, 0, 0, 0, 1, big, T0 + 5s);
  EXPECT_EQ(a.reject_warnings(), 2u);
  EXPECT_EQ(a.last_reported_rejects(), 3u);
}

TEST(DelayTracker, DelayAboveTheSmallestDifference) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> obs;  // sender, local
    std::vector<std::uint32_t> delays;
  } cases[] = {
      {{{1000, 1100}, {2000, 2120}, {3000, 3150}}, {0, 20, 50}},
      {{{5000, 4900}, {6000, 5920}, {7000, 6950}}, {0, 20, 50}},  // sender ahead
      {{{0, 100}, {0, 70'100}}, {0, 60'000}},
  };
  for (auto const& c : cases) {
    fa::DelayTracker d;
    for (std::size_t i = 0; i < c.obs.size(); ++i)
      EXPECT_EQ(d.observe(c.obs[i].first, c.obs[i].second, T0), c.delays[i]) << i;
  }
}

TEST(Clock, MillisWrapAtTwoToTheThirtyTwo) {
  std::chrono::system_clock::time_point t{std::chrono::milliseconds(4'294'967'296LL)};
  EXPECT_EQ(fa::millis_u32_of(t), 0u);
  EXPECT_EQ(fa::millis_u32_of(t + 5ms), 5u);
}

TEST(AssembledFrame, HeaderKeysPacketAndEvent) {
  fa::AssembledFrame f;
  f.mac = "AA:BB";
  f.session_id = 42;
  f.seq = 3;
  f.data = bytes({0, 0, 0, 1, 0x65});
  f.is_keyframe = true;
  f.quality = fa::RemoteQuality::P1080;
  auto j = nlohmann::ordered_json::parse(f.meta_json());
  std::vector<std::string> keys;
  for (auto const& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "session_id_str", "mac", "seq", "timestamp_ms", "mode",
                                            "quality", "auto_quality", "max_fps", "bitrate_kbps", "auto_bitrate",
                                            "packet_drop_rate_pct", "is_keyframe", "codec", "hevc_capable",
                                            "fps_in_place", "queue_delay_ms"}));
  EXPECT_EQ(j["session_id_str"], "42");
  EXPECT_EQ(j["quality"], "1080p");
  EXPECT_EQ(j["codec"], "h264");
  EXPECT_EQ(f.meta_json().find(' '), std::string::npos);
  auto p = f.to_packet();
  auto n = f.meta_json().size();
  ASSERT_EQ(p.size(), 8 + n + 5);
  EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
  EXPECT_EQ(p[4] | (p[5] << 8), static_cast<int>(n));
  EXPECT_EQ(p.back(), 0x65);
  auto e = nlohmann::ordered_json::parse(f.event_json());
  EXPECT_EQ(e["h264_base64"], "AAAAAWU=");
  EXPECT_EQ(std::prev(e.end()).key(), "h264_base64");
}
