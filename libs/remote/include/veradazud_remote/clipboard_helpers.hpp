#pragma once
// The limits of clipboard images in both directions, as 8-bit RGBA PNG
// (a picture's size is read from its header and checked before a pixel is
// decoded, and the decoder gets a bounded memory allowance), and the name a
// file pushed to a station takes there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_remote::clipboard_plan {

inline constexpr std::uint64_t MAX_CLIPBOARD_IMAGE_PIXELS = 50'000'000;
// Pictures arriving from a station are held to a smaller size.
inline constexpr std::uint64_t STATION_CLIPBOARD_IMAGE_PIXELS = 16'000'000;
inline constexpr std::uint64_t DECODE_MEMORY_SLACK = 33'554'432;

inline constexpr char ERR_IMAGE_TOO_LARGE[] = "imageTooLarge";
inline constexpr char ERR_INVALID_IMAGE[] = "invalidImage";

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// "imageTooLarge" for an empty picture or one above 50,000,000 pixels,
// "invalidImage" when the pixels are not width × height × 4 bytes.
[[nodiscard]] veradazud_types::Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint64_t width,
                                                                                 std::uint64_t height,
                                                                                 std::span<std::uint8_t const> rgba);
// Any PNG as 8-bit RGBA: "invalidImage" for what is not a PNG or does not
// decode, "imageTooLarge" for a header of a zero side or more pixels than
// the smaller of `max_pixels` and 50,000,000.
[[nodiscard]] veradazud_types::Result<DecodedImage> decode_png_max_pixels(std::span<std::uint8_t const> png,
                                                                          std::uint64_t max_pixels);
[[nodiscard]] veradazud_types::Result<DecodedImage> decode_png_limited(std::span<std::uint8_t const> png);

// The name a pushed file takes on the station: the given one, or the
// source's last component when that is UTF-8; nothing for a name that is
// empty, "." or "..", or holds NUL, "/" or "\".
std::optional<std::string> push_file_name(std::filesystem::path const& source, std::optional<std::string> const& given);

}  // namespace veradazud_remote::clipboard_plan
