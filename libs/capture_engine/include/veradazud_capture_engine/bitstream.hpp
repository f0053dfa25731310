#pragma once
// The sequence-parameter-set fields the MP4 recorder needs, read from H.264
// and HEVC parameter sets, the HEVC decoder configuration record, and access
// units rewritten into the length-prefixed form MP4 samples carry. Pure
// functions; malformed or truncated input gives an empty result.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_capture_engine/annexb.hpp"

namespace veradazud_capture_engine::annexb {

// Bits most significant first; reading past the end yields nothing.
class BitReader {
 public:
  explicit BitReader(ByteView bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> read_bit();
  std::optional<std::uint32_t> read_bits(unsigned n);  // 0..32
  std::optional<std::uint8_t> read_u8();
  std::optional<std::uint32_t> read_ue();
  std::optional<std::int32_t> read_se();

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

// Emulation-prevention bytes (00 00 03) removed.
Bytes nal_payload_to_rbsp(ByteView nal);
// Width and height after cropping, from an SPS unit with its header byte.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_sps_dimensions(ByteView sps);
// Each unit not of the listed types as a 32-bit big-endian length and its bytes.
Bytes annexb_to_avcc(ByteView au, std::span<std::uint8_t const> leave_out);

}  // namespace veradazud_capture_engine::annexb

namespace veradazud_capture_engine::hevc {

struct HevcSpsInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint8_t, 12> general_ptl{};
  std::uint8_t temporal_layers = 0;
  std::uint8_t chroma_format = 0;
  std::uint8_t bit_depth_luma_minus8 = 0;
  std::uint8_t bit_depth_chroma_minus8 = 0;
  bool temporal_id_nesting = false;
};

// The first VPS (32), SPS (33) and PPS (34), whole units.
std::tuple<std::optional<Bytes>, std::optional<Bytes>, std::optional<Bytes>> extract_parameter_sets(ByteView au);
Bytes annexb_to_length_prefixed(ByteView au, std::span<std::uint8_t const> leave_out);
std::optional<HevcSpsInfo> parse_sps(ByteView sps);
std::optional<Bytes> build_hvcc(ByteView vps, ByteView sps, ByteView pps);

}  // namespace veradazud_capture_engine::hevc
