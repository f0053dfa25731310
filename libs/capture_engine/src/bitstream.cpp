/*
 * Reads picture facts out of H.264 and HEVC sequence parameter sets and repacks Annex B units with
 * length prefixes, as MP4 stores them. Both SPS parsers first strip the emulation bytes with
 * nal_payload_to_rbsp() and then pull fields through a BitReader. Fields have no fixed positions,
 * so even unused ones must be read in order to reach the next. A read past the end yields nullopt,
 * which ends the parse. build_hvcc() combines parse_sps() with the raw parameter sets into the
 * HEVC decoder configuration.
 */
#include "veradazud_capture_engine/bitstream.hpp"

#include <algorithm>

namespace veradazud_capture_engine::annexb {

std::optional<std::uint32_t> BitReader::read_bit() {
  if (pos_ >= bytes_.size() * 8) return std::nullopt;
  std::uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
  ++pos_;
  return b;
}

std::optional<std::uint32_t> BitReader::read_bits(unsigned n) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    auto b = read_bit();
    if (!b) return std::nullopt;
    v = (v << 1) | *b;
  }
  return v;
}

std::optional<std::uint8_t> BitReader::read_u8() {
  auto v = read_bits(8);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Exp-Golomb code: count the zeros before the first 1, then read that many more bits. For 00101,
// zeros is 2 and the rest is 01, so the result is (4 | 1) - 1 = 4. A run of 32 zeros is refused,
// which keeps the result within 32 bits.
std::optional<std::uint32_t> BitReader::read_ue() {
  unsigned zeros = 0;
  for (;;) {
    auto b = read_bit();
    if (!b) return std::nullopt;
    if (*b == 1) break;
    if (++zeros == 32) return std::nullopt;
  }
  auto rest = read_bits(zeros);
  if (!rest) return std::nullopt;
  std::uint64_t value = (std::uint64_t{1} << zeros) | *rest;
  return static_cast<std::uint32_t>(value - 1);
}

// Maps the unsigned code to alternating signs: 1, 2, 3, 4 become 1, -1, 2, -2. The sum is done in
// 64 bits so that adding 1 cannot wrap.
std::optional<std::int32_t> BitReader::read_se() {
  auto k = read_ue();
  if (!k) return std::nullopt;
  if (*k % 2 == 1) return static_cast<std::int32_t>((std::uint64_t{*k} + 1) / 2);
  return -static_cast<std::int32_t>(*k / 2);
}

// Drops the 03 that an encoder inserts after two zero bytes to keep start codes out of the
// payload: 00 00 03 01 becomes 00 00 01. The zero count restarts after a dropped byte.
Bytes nal_payload_to_rbsp(ByteView nal) {
  Bytes out;
  out.reserve(nal.size());
  unsigned zeros = 0;
  for (auto b : nal) {
    if (b == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

namespace {
// The values are not kept, but their length in bits depends on them. Once next becomes 0 the
// stream carries no more deltas for this list, so the remaining rounds read nothing.
bool skip_scaling_list(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      auto delta = r.read_se();
      if (!delta) return false;
      next = (last + *delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
  return true;
}
}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_sps_dimensions(ByteView sps) {
  if (sps.size() < 4 || (sps[0] & 0x1F) != 7) return std::nullopt;
  auto rbsp = nal_payload_to_rbsp(sps.subspan(1));
  BitReader r(rbsp);
#define VZ_READ(var, expr) \
  auto var = (expr);       \
  if (!var) return std::nullopt
  VZ_READ(profile, r.read_bits(8));
  VZ_READ(constraints, r.read_bits(8));
  VZ_READ(level, r.read_bits(8));
  VZ_READ(sps_id, r.read_ue());
  std::uint32_t chroma = 1;
  static constexpr std::uint32_t HIGH[] = {44, 83, 86, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};
  // Only these profiles carry the chroma format, bit depths and scaling lists. For the others
  // chroma stays 1, which is 4:2:0.
  if (std::find(std::begin(HIGH), std::end(HIGH), *profile) != std::end(HIGH)) {
    VZ_READ(cf, r.read_ue());
    chroma = *cf;
    if (chroma == 3) {
      VZ_READ(sep, r.read_bit());
    }
    VZ_READ(bdl, r.read_ue());
    VZ_READ(bdc, r.read_ue());
    VZ_READ(bypass, r.read_bit());
    VZ_READ(matrix, r.read_bit());
    if (*matrix) {
      int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        VZ_READ(present, r.read_bit());
        // The first six lists are 4x4 (16 entries), the later ones 8x8 (64 entries).
        if (*present && !skip_scaling_list(r, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  VZ_READ(log2_frame, r.read_ue());
  VZ_READ(poc_type, r.read_ue());
  if (*poc_type == 0) {
    VZ_READ(lsb, r.read_ue());
  } else if (*poc_type == 1) {
    VZ_READ(always_zero, r.read_bit());
    VZ_READ(non_ref, r.read_se());
    VZ_READ(top_bottom, r.read_se());
    VZ_READ(cycle, r.read_ue());
    for (std::uint32_t i = 0; i < *cycle; ++i) {
      VZ_READ(off, r.read_se());
    }
  }
  VZ_READ(refs, r.read_ue());
  VZ_READ(gaps, r.read_bit());
  VZ_READ(w_mbs, r.read_ue());
  VZ_READ(h_units, r.read_ue());
  VZ_READ(frame_mbs_only, r.read_bit());
  if (*frame_mbs_only == 0) {
    VZ_READ(mbaff, r.read_bit());
  }
  VZ_READ(direct8x8, r.read_bit());
  VZ_READ(cropping, r.read_bit());
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (*cropping) {
    VZ_READ(l, r.read_ue());
    VZ_READ(rr, r.read_ue());
    VZ_READ(t, r.read_ue());
    VZ_READ(b, r.read_ue());
    left = *l;
    right = *rr;
    top = *t;
    bottom = *b;
  }
#undef VZ_READ
  // Must come before the table lookups below, which have four entries each.
  if (chroma > 3) return std::nullopt;
  static constexpr std::uint32_t UX[4] = {1, 2, 2, 1};
  static constexpr std::uint32_t UY_FRAME[4] = {1, 2, 1, 1};
  static constexpr std::uint32_t UY_FIELD[4] = {2, 4, 2, 2};
  std::uint32_t const ux = UX[chroma];
  std::uint32_t const uy = *frame_mbs_only ? UY_FRAME[chroma] : UY_FIELD[chroma];
  // Sizes are coded in 16-pixel macroblocks minus one, and cropping in chroma-dependent units. For
  // 1920x1080 progressive 4:2:0, w_mbs 119 and h_units 67 give 1920x1088; a bottom crop of 4 times
  // uy 2 removes 8 rows, leaving 1080. Without frame_mbs_only a height unit covers two macroblock
  // rows, hence the doubling.
  std::uint32_t const full_w = (*w_mbs + 1) * 16;
  std::uint32_t const full_h = (*h_units + 1) * 16 * (2 - *frame_mbs_only);
  std::uint32_t const cut_w = (left + right) * ux;
  std::uint32_t const cut_h = (top + bottom) * uy;
  if (cut_w >= full_w || cut_h >= full_h) return std::nullopt;
  return std::pair{full_w - cut_w, full_h - cut_h};
}

// Replaces each start code with a four-byte big-endian length and skips the types in leave_out: 00
// 00 01 65 88 becomes 00 00 00 02 65 88. A three-byte code grows by one byte, which is why a
// little more than the input size is reserved.
Bytes annexb_to_avcc(ByteView au, std::span<std::uint8_t const> leave_out) {
  Bytes out;
  out.reserve(au.size() + 16);
  auto starts = collect_nal_starts(au);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    auto begin = starts[i].offset + starts[i].start_len;
    auto end = i + 1 < starts.size() ? starts[i + 1].offset : au.size();
    if (end <= begin) continue;
    if (std::find(leave_out.begin(), leave_out.end(), starts[i].nal_type) != leave_out.end()) continue;
    auto n = static_cast<std::uint32_t>(end - begin);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), au.begin() + static_cast<std::ptrdiff_t>(begin), au.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace veradazud_capture_engine::annexb

namespace veradazud_capture_engine::hevc {

using annexb::BitReader;

std::tuple<std::optional<Bytes>, std::optional<Bytes>, std::optional<Bytes>> extract_parameter_sets(ByteView au) {
  std::tuple<std::optional<Bytes>, std::optional<Bytes>, std::optional<Bytes>> out;
  for (auto const& [type, bytes] : nal_units(au)) {
    std::optional<Bytes>* slot = type == 32 ? &std::get<0>(out) : type == 33 ? &std::get<1>(out) : type == 34 ? &std::get<2>(out) : nullptr;
    // The first set of each kind is kept. The bytes are copied, so the result does not depend on
    // the lifetime of au.
    if (slot && !*slot) slot->emplace(bytes.begin(), bytes.end());
  }
  return out;
}

Bytes annexb_to_length_prefixed(ByteView au, std::span<std::uint8_t const> leave_out) {
  Bytes out;
  out.reserve(au.size());
  for (auto const& [type, bytes] : nal_units(au)) {
    if (std::find(leave_out.begin(), leave_out.end(), type) != leave_out.end()) continue;
    auto n = static_cast<std::uint32_t>(bytes.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::optional<HevcSpsInfo> parse_sps(ByteView sps) {
  // The mask picks the six type bits, and 0x42 is type 33 (SPS) shifted left by one. The two
  // header bytes are then left out of the payload.
  if (sps.size() < 3 || (sps[0] & 0x7E) != 0x42) return std::nullopt;
  auto rbsp = annexb::nal_payload_to_rbsp(sps.subspan(2));
  if (rbsp.empty()) return std::nullopt;
  BitReader r(rbsp);
  HevcSpsInfo info;
#define VZ_READ(var, expr) \
  auto var = (expr);       \
  if (!var) return std::nullopt
  VZ_READ(vps_id, r.read_bits(4));
  VZ_READ(max_sub, r.read_bits(3));
  VZ_READ(nesting, r.read_bit());
  info.temporal_layers = static_cast<std::uint8_t>(*max_sub + 1);
  info.temporal_id_nesting = *nesting != 0;
  // Kept byte for byte, because build_hvcc() writes these profile, tier and level bytes on
  // unchanged.
  for (auto& b : info.general_ptl) {
    VZ_READ(v, r.read_u8());
    b = *v;
  }
  std::uint32_t const m = *max_sub;
  std::vector<std::pair<bool, bool>> present;
  for (std::uint32_t i = 0; i < m; ++i) {
    VZ_READ(p, r.read_bit());
    VZ_READ(l, r.read_bit());
    present.emplace_back(*p != 0, *l != 0);
  }
  // When there are sub-layers, their flag pairs are padded to eight: with m = 2, two pairs are
  // read and six reserved pairs follow. With m = 0 the stream has neither.
  if (m > 0)
    for (std::uint32_t i = m; i < 8; ++i) {
      VZ_READ(reserved, r.read_bits(2));
    }
  for (auto const& [p, l] : present) {
    // A sub-layer profile is 88 bits, read in three parts because read_bits() returns at most 32
    // bits.
    if (p) {
      VZ_READ(a, r.read_bits(32));
      VZ_READ(b, r.read_bits(32));
      VZ_READ(c, r.read_bits(24));
    }
    if (l) {
      VZ_READ(d, r.read_bits(8));
    }
  }
  VZ_READ(sps_id, r.read_ue());
  VZ_READ(chroma, r.read_ue());
  info.chroma_format = static_cast<std::uint8_t>(*chroma);
  if (*chroma == 3) {
    VZ_READ(sep, r.read_bit());
  }
  VZ_READ(w, r.read_ue());
  VZ_READ(h, r.read_ue());
  VZ_READ(window, r.read_bit());
  std::uint64_t width = *w, height = *h;
  if (*window) {
    std::uint64_t sw = *chroma == 1 ? 2 : *chroma == 2 ? 2 : 1;
    std::uint64_t sh = *chroma == 1 ? 2 : 1;
    VZ_READ(l, r.read_ue());
    VZ_READ(rr, r.read_ue());
    VZ_READ(t, r.read_ue());
    VZ_READ(b, r.read_ue());
    std::uint64_t cut_w = (std::uint64_t{*l} + *rr) * sw;
    std::uint64_t cut_h = (std::uint64_t{*t} + *b) * sh;
    // The sums are made in 64 bits and checked first, so the subtractions below cannot go under
    // zero.
    if (std::uint64_t{*l} + *rr > UINT32_MAX || std::uint64_t{*t} + *b > UINT32_MAX || cut_w > UINT32_MAX ||
        cut_h > UINT32_MAX || cut_w > width || cut_h > height)
      return std::nullopt;
    width -= cut_w;
    height -= cut_h;
  }
  info.width = static_cast<std::uint32_t>(width);
  info.height = static_cast<std::uint32_t>(height);
  VZ_READ(bdl, r.read_ue());
  VZ_READ(bdc, r.read_ue());
#undef VZ_READ
  info.bit_depth_luma_minus8 = static_cast<std::uint8_t>(*bdl);
  info.bit_depth_chroma_minus8 = static_cast<std::uint8_t>(*bdc);
  return info;
}

std::optional<Bytes> build_hvcc(ByteView vps, ByteView sps, ByteView pps) {
  auto info = parse_sps(sps);
  // The record stores each set's length in 16 bits, hence the limit.
  if (!info || vps.size() > 65535 || sps.size() > 65535 || pps.size() > 65535) return std::nullopt;
  Bytes out;
  out.reserve(vps.size() + sps.size() + pps.size() + 38);
  out.push_back(0x01);
  out.insert(out.end(), info->general_ptl.begin(), info->general_ptl.end());
  out.insert(out.end(), {0xF0, 0x00, 0xFC});
  out.push_back(static_cast<std::uint8_t>(0xFC | info->chroma_format));
  out.push_back(static_cast<std::uint8_t>(0xF8 | info->bit_depth_luma_minus8));
  out.push_back(static_cast<std::uint8_t>(0xF8 | info->bit_depth_chroma_minus8));
  out.insert(out.end(), {0x00, 0x00});
  // One layer with nesting gives 0x08 | 0x04 | 0x03 = 0x0F. The low two bits hold the length size
  // minus one, so 3 matches the four-byte prefixes of annexb_to_length_prefixed().
  out.push_back(static_cast<std::uint8_t>(((info->temporal_layers << 3) & 0x38) | (info->temporal_id_nesting ? 0x04 : 0) | 0x03));
  out.push_back(0x03);
  // Each tag is the completeness bit 0x80 plus the NAL type: 0xA0 is 128 + 32. One unit follows
  // per array.
  std::pair<std::uint8_t, ByteView> arrays[] = {{0xA0, vps}, {0xA1, sps}, {0xA2, pps}};
  for (auto const& [tag, unit] : arrays) {
    out.push_back(tag);
    out.insert(out.end(), {0x00, 0x01});
    out.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

}  // namespace veradazud_capture_engine::hevc
