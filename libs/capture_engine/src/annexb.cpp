/*
 * Splits an H.264 or HEVC access unit at its Annex B start codes. scan() walks the bytes once and
 * reports each start code, and collect_nal_starts() turns the reports into the list the other
 * functions work from. A unit runs from the end of its start code to the next entry's offset, or
 * to the end of the buffer. The listed nal_type uses the H.264 layout, so the hevc functions read
 * the type from the header byte again.
 */
#include "veradazud_capture_engine/annexb.hpp"

#include <cstring>

namespace veradazud_capture_engine::annexb {

namespace {
// Calls f(start_offset, start_len, first_byte_offset) for each start code.
template <class F>
void scan(ByteView au, F&& f) {
  std::size_t n = au.size();
  if (n < 4) return;
  std::size_t j = 0;
  while (j + 3 < n) {
    // A start code begins with a zero byte: skip to the next one at once
    // (frames are mostly slice data with few zeros).
    if (au[j] != 0) {
      auto const* z = static_cast<std::uint8_t const*>(std::memchr(au.data() + j + 1, 0, n - j - 1));
      if (!z) return;
      j = static_cast<std::size_t>(z - au.data());
      continue;
    }
    if (au[j + 1] == 0) {
      std::size_t len = 0;
      if (au[j + 2] == 0 && au[j + 3] == 1)
        len = 4;
      else if (au[j + 2] == 1)
        len = 3;
      if (len != 0) {
        // A four-byte code that ends the buffer has no header byte behind it and is not reported,
        // so callbacks can read au[first] unchecked.
        if (j + len >= n) return;
        f(j, static_cast<std::uint8_t>(len), j + len);
        j += len;
        continue;
      }
    }
    ++j;
  }
}
}  // namespace

std::vector<NalStart> collect_nal_starts(ByteView au) {
  std::vector<NalStart> out;
  scan(au, [&](std::size_t at, std::uint8_t len, std::size_t first) {
    out.push_back({at, len, static_cast<std::uint8_t>(au[first] & 0x1F)});
  });
  return out;
}

bool annexb_has_idr(ByteView au) {
  for (auto const& s : collect_nal_starts(au))
    if (s.nal_type == 5) return true;
  return false;
}

std::pair<std::optional<Bytes>, std::optional<Bytes>> extract_sps_pps(ByteView au) {
  auto starts = collect_nal_starts(au);
  std::pair<std::optional<Bytes>, std::optional<Bytes>> out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    auto begin = starts[i].offset + starts[i].start_len;
    auto end = i + 1 < starts.size() ? starts[i + 1].offset : au.size();
    if (end <= begin) continue;
    auto& slot = starts[i].nal_type == 7 ? out.first : starts[i].nal_type == 8 ? out.second : out.first;
    if (starts[i].nal_type != 7 && starts[i].nal_type != 8) continue;
    // The first SPS and the first PPS win; repeats are ignored.
    if (!slot) slot.emplace(au.begin() + static_cast<std::ptrdiff_t>(begin), au.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace veradazud_capture_engine::annexb

namespace veradazud_capture_engine::hevc {

std::vector<std::pair<std::uint8_t, ByteView>> nal_units(ByteView au) {
  std::vector<std::pair<std::uint8_t, ByteView>> out;
  auto list = annexb::collect_nal_starts(au);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::size_t begin = list[i].offset + list[i].start_len;
    std::size_t end = i + 1 < list.size() ? list[i + 1].offset : au.size();
    while (end > begin && au[end - 1] == 0) --end;
    // The HEVC header alone takes two bytes, so anything shorter holds no unit.
    if (end - begin < 2) continue;
    out.emplace_back(static_cast<std::uint8_t>((au[begin] >> 1) & 0x3F), au.subspan(begin, end - begin));
  }
  return out;
}

bool has_irap(ByteView au) {
  for (auto const& s : annexb::collect_nal_starts(au)) {
    std::uint8_t type = static_cast<std::uint8_t>((au[s.offset + s.start_len] >> 1) & 0x3F);
    // Types from 32 up are parameter sets and other non-slice units. The first slice decides: a
    // first byte of 0x26 gives type 19, which is in range.
    if (type >= 32) continue;
    return type >= 16 && type <= 23;
  }
  return false;
}

}  // namespace veradazud_capture_engine::hevc
