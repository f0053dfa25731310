#include "veradazud_capture_engine/annexb.hpp"

#include <gtest/gtest.h>

namespace ab = veradazud_capture_engine::annexb;
namespace hv = veradazud_capture_engine::hevc;
using B = ab::Bytes;

TEST(StartCodes, ThreeAndFourByteCodesAndTheirEdges) {
  struct Case {
    B au;
    std::vector<ab::NalStart> starts;
  } cases[] = {
      {{0, 0, 1}, {}},
      {{0, 0, 0, 1, 0x67, 1}, {{0, 4, 7}}},
      {{0, 0, 1, 0x67, 1}, {{0, 3, 7}}},
      {{1, 2, 3, 4, 5}, {}},
      {{0, 0, 1, 0x65, 0, 0, 1}, {{0, 3, 5}}},  // a trailing start code without a header byte
      {{0x09, 0, 0, 0, 0, 1, 0x68}, {{2, 4, 8}}},
  };
  for (auto const& c : cases) EXPECT_EQ(ab::collect_nal_starts(c.au), c.starts);
}

TEST(Keyframes, IdrAndIrapTests) {
  B idr = {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3};
  B delta = {0, 0, 0, 1, 0x41, 1, 0, 0, 1, 0x41, 2};
  EXPECT_TRUE(ab::annexb_has_idr(idr));
  EXPECT_FALSE(ab::annexb_has_idr(delta));
  EXPECT_FALSE(ab::annexb_has_idr(B{0, 0, 1}));
  // HEVC: types 32, 33, 34, 19 -> keyframe; 35, 1, 19 -> not (first VCL decides).
  auto h = [](std::uint8_t type) { return static_cast<std::uint8_t>(type << 1); };
  B irap = {0, 0, 0, 1, h(32), 1, 0, 0, 1, h(33), 1, 0, 0, 1, h(34), 1, 0, 0, 1, h(19), 1};
  B trail_first = {0, 0, 0, 1, h(35), 1, 0, 0, 1, h(1), 1, 0, 0, 1, h(19), 1};
  B params_only = {0, 0, 0, 1, h(32), 1, 0, 0, 1, h(33), 1};
  EXPECT_TRUE(hv::has_irap(irap));
  EXPECT_FALSE(hv::has_irap(trail_first));
  EXPECT_FALSE(hv::has_irap(params_only));
}

TEST(ParameterSets, FirstSpsAndPpsWholeUnits) {
  B au = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x67, 9, 0, 0, 1, 0x65, 4};
  auto [sps, pps] = ab::extract_sps_pps(au);
  ASSERT_TRUE(sps && pps);
  EXPECT_EQ(*sps, (B{0x67, 1, 2}));
  EXPECT_EQ(*pps, (B{0x68, 3}));
  auto none = ab::extract_sps_pps(B{0, 0, 1, 0x65, 1});
  EXPECT_FALSE(none.first || none.second);
}

TEST(HevcUnits, TrailingZerosTrimmedAndTinyUnitsDropped) {
  B au = {0, 0, 1, 0x40, 1, 7, 0, 0, 0, 0, 1, 0x26, 0, 0, 1, 0x02, 1};
  auto units = hv::nal_units(au);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].first, 32);
  EXPECT_EQ(units[0].second.size(), 3u);
  EXPECT_EQ(units[1].first, 1);
}
