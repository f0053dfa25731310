// The recorder against real encoder output: ffmpeg makes short H.264 and
// HEVC streams, the recorder writes them, ffprobe reads the files back.

#include "veradazud_capture_engine/mp4mux.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "ffmpeg_streams.hpp"
#include "veradazud_capture_engine/annexb.hpp"
#include "veradazud_capture_engine/bitstream.hpp"

namespace mx = veradazud_capture_engine::mp4mux;
namespace ab = veradazud_capture_engine::annexb;
namespace hv = veradazud_capture_engine::hevc;
namespace fs = std::filesystem;
using B = mx::Bytes;
using namespace std::chrono_literals;

using namespace vz_test_streams;

namespace {

void record(mx::AnnexBMp4Recorder& rec, std::vector<B> const& aus, bool hevc, std::chrono::milliseconds step,
            std::chrono::milliseconds from = 0ms) {
  for (std::size_t i = 0; i < aus.size(); ++i)
    ASSERT_TRUE(rec.write_au_as(aus[i], from + step * static_cast<int>(i), hevc));
}

// The offset of the first box whose type bytes are `type`, searched bytewise.
std::optional<std::size_t> find_box(B const& f, std::string const& type) {
  for (std::size_t i = 4; i + 4 <= f.size(); ++i)
    if (std::equal(type.begin(), type.end(), f.begin() + static_cast<std::ptrdiff_t>(i))) return i - 4;
  return std::nullopt;
}
std::uint32_t be32(B const& f, std::size_t at) {
  return (std::uint32_t{f[at]} << 24) | (std::uint32_t{f[at + 1]} << 16) | (std::uint32_t{f[at + 2]} << 8) | f[at + 3];
}

}  // namespace

TEST(AnnexBMp4Recorder, H264RecordingReadsBackWithItsFramesAndDurations) {
  TempDir dir;
  auto aus = encode(dir.path, false, 320, 240, 12, 6);
  auto const file = dir.path / "rec.mp4";
  mx::AnnexBMp4Recorder rec(file);
  record(rec, aus, false, 40ms);
  auto done = mx::AnnexBMp4Recorder::finish(std::move(rec));
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  auto p = probe(file);
  ASSERT_EQ(p.rc, 0) << p.raw;
  EXPECT_EQ(p.stream["codec_name"], "h264");
  EXPECT_EQ(p.stream["codec_tag_string"], "avc1");
  EXPECT_EQ(p.stream["width"], "320");
  EXPECT_EQ(p.stream["height"], "240");
  EXPECT_EQ(p.stream["nb_read_frames"], "12");
  EXPECT_EQ(p.packet_durations, std::vector<long>(12, 40));
  auto const bytes = read_file(file);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "ftyp");
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "mp42");
}

TEST(AnnexBMp4Recorder, SampleDurationsFollowTheTimestamps) {
  TempDir dir;
  auto aus = encode(dir.path, false, 160, 120, 4, 25);
  struct Case {
    std::vector<std::chrono::nanoseconds> at;
    std::vector<long> ticks;
  } const cases[] = {
      {{0ms, 40ms, 80ms}, {40, 40, 40}},
      {{0ms}, {33}},
      {{0ms, 0ms, 10ms}, {1, 10, 10}},          // equal timestamps: 1 ms
      {{0ms, 50ms, 20ms}, {50, 1, 1}},          // going back: 1 ms
      {{0ns, 33'900'000ns, 67'800'000ns}, {33, 33, 33}},
      {{0ns, std::chrono::hours(24 * 50)}, {4294967295, 4294967295}},
  };
  int n = 0;
  for (auto const& c : cases) {
    auto const file = dir.path / ("d" + std::to_string(n++) + ".mp4");
    mx::AnnexBMp4Recorder rec(file);
    for (std::size_t i = 0; i < c.at.size(); ++i) ASSERT_TRUE(rec.write_au_as(aus[i], c.at[i], false));
    ASSERT_TRUE(mx::AnnexBMp4Recorder::finish(std::move(rec)));
    auto p = probe(file);
    ASSERT_EQ(p.rc, 0) << p.raw;
    if (c.ticks.front() == 4294967295) {
      // ffprobe prints no duration this long; read the sample table.
      auto const f = read_file(file);
      auto stts = find_box(f, "stts");
      ASSERT_TRUE(stts);
      EXPECT_EQ(be32(f, *stts + 12), 1u);
      EXPECT_EQ(be32(f, *stts + 16), 2u);
      EXPECT_EQ(be32(f, *stts + 20), 4294967295u);
    } else {
      EXPECT_EQ(p.packet_durations, c.ticks) << "case " << n - 1;
    }
  }
}

TEST(AnnexBMp4Recorder, NothingIsWrittenBeforeAKeyframeWithItsParameterSets) {
  TempDir dir;
  auto aus = encode(dir.path, false, 160, 120, 3, 25);
  auto const file = dir.path / "rec.mp4";
  {
    mx::AnnexBMp4Recorder rec(file);
    ASSERT_TRUE(rec.write_au_as(aus[1], 0ms, false));  // not a keyframe
    ASSERT_TRUE(rec.write_au_as(aus[2], 40ms, false));
    auto done = mx::AnnexBMp4Recorder::finish(std::move(rec));
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
    EXPECT_FALSE(fs::exists(file));
  }
  // An IDR without SPS and PPS is skipped; the next full one opens the file.
  static constexpr std::uint8_t PARAMS[] = {7, 8};
  B bare_idr;
  {
    auto const starts = ab::collect_nal_starts(aus[0]);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      auto end = i + 1 < starts.size() ? starts[i + 1].offset : aus[0].size();
      if (std::find(std::begin(PARAMS), std::end(PARAMS), starts[i].nal_type) != std::end(PARAMS)) continue;
      bare_idr.insert(bare_idr.end(), aus[0].begin() + static_cast<std::ptrdiff_t>(starts[i].offset),
                      aus[0].begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  ASSERT_TRUE(ab::annexb_has_idr(bare_idr));
  mx::AnnexBMp4Recorder rec(file);
  ASSERT_TRUE(rec.write_au_as(bare_idr, 0ms, false));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(rec.parts().empty());
  record(rec, aus, false, 40ms, 40ms);
  ASSERT_TRUE(mx::AnnexBMp4Recorder::finish(std::move(rec)));
  auto p = probe(file);
  ASSERT_EQ(p.rc, 0) << p.raw;
  EXPECT_EQ(p.stream["nb_read_frames"], "3");
}

TEST(AnnexBMp4Recorder, NewParameterSetsStartTheNextPart) {
  TempDir dir;
  auto small = encode(dir.path, false, 160, 120, 6, 3);
  auto large = encode(dir.path, false, 320, 240, 4, 25);
  for (auto const& base : {dir.path / "rec.mp4", dir.path / "rec"}) {
    mx::AnnexBMp4Recorder rec(base);
    record(rec, small, false, 40ms);  // its second keyframe repeats the same sets
    EXPECT_EQ(rec.parts().size(), 1u);
    record(rec, large, false, 40ms, 240ms);
    ASSERT_TRUE(mx::AnnexBMp4Recorder::finish(std::move(rec)));
    auto const part2 = dir.path / (base.has_extension() ? "rec_part2.mp4" : "rec_part2");
    auto p1 = probe(base), p2 = probe(part2);
    ASSERT_EQ(p1.rc, 0) << p1.raw;
    ASSERT_EQ(p2.rc, 0) << p2.raw;
    EXPECT_EQ(p1.stream["width"], "160");
    EXPECT_EQ(p1.stream["nb_read_frames"], "6");
    EXPECT_EQ(p2.stream["width"], "320");
    EXPECT_EQ(p2.stream["height"], "240");
    EXPECT_EQ(p2.stream["nb_read_frames"], "4");
  }
}

TEST(AnnexBMp4Recorder, StopsAfterThirtyTwoParts) {
  TempDir dir;
  auto a = encode(dir.path, false, 160, 120, 1, 25);
  auto b = encode(dir.path, false, 176, 144, 1, 25);
  mx::AnnexBMp4Recorder rec(dir.path / "rec.mp4");
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(rec.write_au_as(i % 2 ? b[0] : a[0], 40ms * i, false));
  EXPECT_TRUE(rec.stopped());
  EXPECT_EQ(rec.parts().size(), 32u);
  auto done = mx::AnnexBMp4Recorder::finish(std::move(rec));
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  EXPECT_TRUE(fs::exists(dir.path / "rec_part32.mp4"));
  EXPECT_FALSE(fs::exists(dir.path / "rec_part33.mp4"));
  auto p = probe(dir.path / "rec_part32.mp4");
  EXPECT_EQ(p.rc, 0) << p.raw;
}

TEST(AnnexBMp4Recorder, HevcGetsHvc1WithTheStreamsOwnRecord) {
  TempDir dir;
  auto aus = encode(dir.path, true, 320, 240, 8, 4);
  auto const file = dir.path / "rec.mp4";
  mx::AnnexBMp4Recorder rec(file);
  // An H.264 file open first: HEVC units switch to a new part at their keyframe.
  auto h264 = encode(dir.path, false, 160, 120, 2, 25);
  record(rec, h264, false, 40ms);
  ASSERT_TRUE(rec.write_au_as(aus[1], 80ms, true));  // HEVC, not a keyframe: dropped
  EXPECT_EQ(rec.parts().size(), 1u);
  record(rec, aus, true, 40ms, 120ms);
  ASSERT_TRUE(mx::AnnexBMp4Recorder::finish(std::move(rec)));
  auto const part2 = dir.path / "rec_part2.mp4";
  auto p = probe(part2);
  ASSERT_EQ(p.rc, 0) << p.raw;
  EXPECT_EQ(p.stream["codec_name"], "hevc");
  EXPECT_EQ(p.stream["codec_tag_string"], "hvc1");
  EXPECT_EQ(p.stream["width"], "320");
  EXPECT_EQ(p.stream["nb_read_frames"], "8");
  EXPECT_EQ(probe(file).stream["nb_read_frames"], "2");

  auto [vps, sps, pps] = hv::extract_parameter_sets(aus[0]);
  ASSERT_TRUE(vps && sps && pps);
  auto const record_bytes = hv::build_hvcc(*vps, *sps, *pps);
  ASSERT_TRUE(record_bytes);
  auto const f = read_file(part2);
  auto const hvcc = find_box(f, "hvcC");
  ASSERT_TRUE(hvcc);
  EXPECT_EQ(be32(f, *hvcc), record_bytes->size() + 8);
  EXPECT_TRUE(std::equal(record_bytes->begin(), record_bytes->end(), f.begin() + static_cast<std::ptrdiff_t>(*hvcc + 8)));
  EXPECT_FALSE(find_box(f, "hev1"));
}

TEST(Mp4Muxer, HvccPatchNeedsTheMovieBoxLast) {
  TempDir dir;
  auto aus = encode(dir.path, false, 160, 120, 2, 25);
  auto const file = dir.path / "rec.mp4";
  mx::AnnexBMp4Recorder rec(file);
  record(rec, aus, false, 40ms);
  ASSERT_TRUE(mx::AnnexBMp4Recorder::finish(std::move(rec)));
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write("\0\0\0\x08" "free", 8);
  }
  auto const before = read_file(file);
  auto r = mx::patch_hvcc(file, B{1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hvcC patch of " + file.string() + ": moov is not the last box");
  EXPECT_EQ(read_file(file), before);
  // An H.264 file has no hev1 entry to patch.
  fs::resize_file(file, before.size() - 8);
  r = mx::patch_hvcc(file, B{1, 2, 3});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hvcC patch of " + file.string() + ": no hev1 box");
  EXPECT_FALSE(mx::patch_hvcc(dir.path / "missing.mp4", B{1}));
}

TEST(AnnexBMp4Recorder, UnreadableParameterSetsFailBeforeAnyFile) {
  TempDir dir;
  // A truncated SPS (profile, constraints, level only) beside a PPS and an IDR.
  B au = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84};
  auto const file = dir.path / "rec.mp4";
  mx::AnnexBMp4Recorder rec(file);
  auto r = rec.write_au_as(au, 0ms, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recorder: SPS dimensions unparseable");
  EXPECT_FALSE(fs::exists(file));
  B hevc = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01, 0xC1,
            0, 0, 0, 1, 0x26, 0x01, 0xAF};
  r = rec.write_au_as(hevc, 40ms, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recorder: HEVC SPS unparseable");
  EXPECT_FALSE(fs::exists(file));
  auto done = mx::AnnexBMp4Recorder::finish(std::move(rec));
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
  auto bad = mx::Mp4Muxer::new_h264(dir.path / "no" / "such" / "dir.mp4", 16, 16, B{0x67, 0x42, 0, 0x1E}, B{0x68});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("failed to create output file: ", 0), 0u) << bad.error();
}
