#pragma once
// Pictures handed in from the window (menu assets, product and member
// photos) become lossy WebP images no larger than a box. Decoding reads
// only the bytes given, and the size the header claims is checked against
// MAX_IMAGE_PIXELS before any pixel memory is taken, so a small file that
// claims a huge picture is refused instead of filling the memory.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::menu_assets {

// The largest picture decoded, in pixels (8000 × 6000 still fits; the
// decoded picture takes four bytes a pixel).
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 50'000'000;
// The longest side decoded.
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 32'768;

inline constexpr char IMAGE_DECODE_FAILED_PREFIX[] = "imageDecodeFailed:";
inline constexpr char IMAGE_ENCODE_WEBP_INVALID_DIMENSIONS[] = "imageEncodeWebpInvalidDimensions";
inline constexpr char IMAGE_ENCODE_WEBP_FAILED_PREFIX[] = "imageEncodeWebpFailed:";

// How a picture of width × height is fitted into the box: the final size
// and, when it shrinks more than threefold on either side, the size of the
// quick area-averaging reduction that comes first.
struct WebpFit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool reduce_first = false;
  std::uint32_t reduce_width = 0;
  std::uint32_t reduce_height = 0;
  bool operator==(WebpFit const&) const = default;
};
[[nodiscard]] WebpFit fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                                   std::uint32_t box_height);

// Decodes PNG, JPEG, GIF (its first frame), WebP or BMP (the format taken
// from the content), shrinks it to fit the box keeping its aspect ratio
// (never enlarging) and encodes lossy WebP at the quality (0–100).
// "imageDecodeFailed:<why>" for content that is no readable picture or
// claims more than MAX_IMAGE_PIXELS / MAX_IMAGE_SIDE;
// "imageEncodeWebpInvalidDimensions" for a zero side.
[[nodiscard]] veradazud_types::Result<std::vector<std::uint8_t>> convert_image_to_webp_bounded(
    std::span<std::uint8_t const> bytes, std::uint32_t box_width, std::uint32_t box_height, float quality);

}  // namespace veradazud_server::models::menu_assets
