#include "veradazud_capture_engine/bitstream.hpp"

#include <gtest/gtest.h>

#include "bit_writer.hpp"

namespace ab = veradazud_capture_engine::annexb;
namespace hv = veradazud_capture_engine::hevc;
using B = ab::Bytes;

namespace {
using vz_test_bits::BitWriter;

B h264_sps(bool frame_mbs_only, std::uint32_t height_units, std::uint32_t crop_bottom, std::uint32_t crop_right = 0) {
  BitWriter w;
  w.bits(66, 8);
  w.bits(0, 8);
  w.bits(40, 8);
  w.ue(0);
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(2);  // pic_order_cnt_type
  w.ue(1);  // max_num_ref_frames
  w.bit(0);
  w.ue(119);
  w.ue(height_units - 1);
  w.bit(frame_mbs_only);
  if (!frame_mbs_only) w.bit(0);
  w.bit(1);
  bool crop = crop_bottom || crop_right;
  w.bit(crop);
  if (crop) {
    w.ue(0);
    w.ue(crop_right);
    w.ue(0);
    w.ue(crop_bottom);
  }
  w.bit(1);  // stop bit
  B out = {0x67};
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  return out;
}

B hevc_sps(std::size_t size) {
  BitWriter w;
  w.bits(0, 4);
  w.bits(0, 3);
  w.bit(1);
  for (int i = 0; i < 12; ++i) w.bits(i == 0 ? 0x01 : (i == 11 ? 120 : 0x60), 8);
  w.ue(0);
  w.ue(1);
  w.ue(1920);
  w.ue(1080);
  w.bit(0);
  w.ue(0);
  w.ue(0);
  w.bit(1);
  B out = {0x42, 0x01};
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  out.resize(size, 0x80);
  return out;
}
}  // namespace

TEST(BitReader, ExpGolombCodes) {
  struct Case {
    std::vector<int> code;
    std::optional<std::uint32_t> ue;
    std::optional<std::int32_t> se;
  } cases[] = {{{1}, 0, 0}, {{0, 1, 0}, 1, 1}, {{0, 0, 1, 1, 1}, 6, -3}};
  for (auto const& c : cases) {
    BitWriter w;
    for (int b : c.code) w.bit(b);
    ab::BitReader r1(w.bytes), r2(w.bytes);
    EXPECT_EQ(r1.read_ue(), c.ue);
    EXPECT_EQ(r2.read_se(), c.se);
  }
  B zeros = {0, 0, 0, 0, 0x80};
  ab::BitReader r(zeros);
  EXPECT_FALSE(r.read_ue());  // 32 leading zeros
}

TEST(Rbsp, EmulationPreventionRemoved) {
  EXPECT_EQ(ab::nal_payload_to_rbsp(B{0, 0, 3, 1}), (B{0, 0, 1}));
  EXPECT_EQ(ab::nal_payload_to_rbsp(B{0, 0, 3, 3}), (B{0, 0, 3}));
  EXPECT_EQ(ab::nal_payload_to_rbsp(B{0, 0, 3}), (B{0, 0}));
}

TEST(H264Sps, DimensionsAfterCropping) {
  EXPECT_EQ(ab::parse_sps_dimensions(h264_sps(true, 68, 4)), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  EXPECT_EQ(ab::parse_sps_dimensions(h264_sps(false, 34, 0)), (std::pair<std::uint32_t, std::uint32_t>{1920, 1088}));
  EXPECT_FALSE(ab::parse_sps_dimensions(h264_sps(true, 68, 0, 960)));  // the crop removes the whole width
  auto truncated = h264_sps(true, 68, 4);
  truncated.resize(6);
  EXPECT_FALSE(ab::parse_sps_dimensions(truncated));
  EXPECT_FALSE(ab::parse_sps_dimensions(B{0x68, 1, 2, 3}));
}

TEST(LengthPrefixed, ParameterSetsLeftOut) {
  B au = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 7, 8};
  std::uint8_t const skip[] = {7, 8, 9};
  EXPECT_EQ(ab::annexb_to_avcc(au, skip), (B{0, 0, 0, 3, 0x65, 7, 8}));
  EXPECT_TRUE(ab::annexb_to_avcc(B{0, 0, 1}, skip).empty());
}

TEST(HevcSps, ParsedAndBuiltIntoHvcc) {
  auto sps = hevc_sps(40);
  auto info = hv::parse_sps(sps);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1920u);
  EXPECT_EQ(info->height, 1080u);
  EXPECT_EQ(info->chroma_format, 1);
  EXPECT_EQ(info->temporal_layers, 1);
  B vps(24, 0x40), pps(7, 0x44);
  vps[1] = 0x01;
  auto hvcc = hv::build_hvcc(vps, sps, pps);
  ASSERT_TRUE(hvcc);
  EXPECT_EQ(hvcc->size(), 109u);
  EXPECT_EQ((*hvcc)[0], 0x01);
  EXPECT_FALSE(hv::build_hvcc(B(65536, 0x40), sps, pps));
  auto au = B{0, 0, 0, 1};
  au.insert(au.end(), vps.begin(), vps.end());
  au.insert(au.end(), {0, 0, 0, 1});
  au.insert(au.end(), sps.begin(), sps.end());
  au.insert(au.end(), {0, 0, 1});
  au.insert(au.end(), pps.begin(), pps.end());
  au.insert(au.end(), {0, 0, 1, 0x26, 0x01, 9});
  auto [v, s, p] = hv::extract_parameter_sets(au);
  ASSERT_TRUE(v && s && p);
  EXPECT_EQ(*s, sps);
  std::uint8_t const skip[] = {32, 33, 34, 35};
  EXPECT_EQ(hv::annexb_to_length_prefixed(au, skip), (B{0, 0, 0, 3, 0x26, 0x01, 9}));
}
