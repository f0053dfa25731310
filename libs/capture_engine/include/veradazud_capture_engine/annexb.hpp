#pragma once
// H.264 and HEVC access units in Annex-B form (NAL units behind 00 00 01 or
// 00 00 00 01 start codes): where the units are, whether the unit is a
// keyframe, and its parameter sets. Pure functions; malformed input gives an
// empty result, never an error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace veradazud_capture_engine::annexb {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<std::uint8_t const>;

struct NalStart {
  std::size_t offset = 0;         // of the start code
  std::uint8_t start_len = 0;     // 3 or 4
  std::uint8_t nal_type = 0;      // H.264: first byte & 0x1F
  bool operator==(NalStart const&) const = default;
};

std::vector<NalStart> collect_nal_starts(ByteView au);
// True when any NAL unit is an IDR slice (type 5).
bool annexb_has_idr(ByteView au);
// The first SPS (7) and PPS (8), whole units with their header byte.
std::pair<std::optional<Bytes>, std::optional<Bytes>> extract_sps_pps(ByteView au);

}  // namespace veradazud_capture_engine::annexb

namespace veradazud_capture_engine::hevc {

using annexb::Bytes;
using annexb::ByteView;

// (nal_unit_type, unit bytes without trailing zeros), units under 2 bytes dropped.
std::vector<std::pair<std::uint8_t, ByteView>> nal_units(ByteView au);
// True when the first VCL unit (type below 32) is an IRAP picture (16..23).
bool has_irap(ByteView au);

}  // namespace veradazud_capture_engine::hevc
