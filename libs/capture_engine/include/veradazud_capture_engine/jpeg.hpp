#pragma once
// JPEG pictures of the server PC's screen: RGBA encoded without its alpha
// channel, and JPEG decoded back to RGBA with its size checked from the
// header before any pixel is decoded. Errors are the codec's own texts.

#include <cstdint>
#include <span>
#include <vector>

#include "veradazud_capture_engine/screen.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_capture_engine::jpeg {

// Quality 1..100.
veradazud_types::Result<std::vector<std::uint8_t>> encode_rgba(screen::RgbaImage const& image, int quality);
// "imageTooLarge:<w>x<h>" above screen::MAX_PIXELS.
veradazud_types::Result<screen::RgbaImage> decode_to_rgba(std::span<std::uint8_t const> bytes);

inline bool looks_like_jpeg(std::span<std::uint8_t const> b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

}  // namespace veradazud_capture_engine::jpeg
