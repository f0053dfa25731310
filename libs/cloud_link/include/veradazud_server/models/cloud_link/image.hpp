#pragma once
// The screenshot sent to the owner app through the cloud: made
// into a JPEG of at most 614,400 bytes along a ladder of widths and
// qualities ("high" or the standard one). Pictures (PNG or JPEG) whose header
// claims more than MAX_REENCODE_PIXELS, or a side above MAX_REENCODE_SIDE,
// are not decoded, so a small file cannot make it fill the memory; they and
// anything that is no picture go back unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veradazud_server::models::cloud_link {

inline constexpr std::size_t MAX_SHOT_BYTES = 614'400;
inline constexpr std::uint64_t MAX_REENCODE_PIXELS = 40'000'000;
inline constexpr std::uint32_t MAX_REENCODE_SIDE = 16'384;

std::vector<std::uint8_t> reencode_jpeg(std::span<std::uint8_t const> bytes, std::string_view quality);

// The JPEG encoder of a rung, exposed for tests: quality 1..100; empty on
// failure.
std::vector<std::uint8_t> encode_rgb_jpeg(std::span<std::uint8_t const> rgb, std::uint32_t width,
                                          std::uint32_t height, int quality);

}  // namespace veradazud_server::models::cloud_link
