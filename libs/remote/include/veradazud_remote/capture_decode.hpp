#pragma once
// A station's captures: the raw capture packet (RGBA compressed with zstd,
// "MCZ1", or as one LZ4 block, "MCL4"), validated in full before anything is
// decompressed; its PNG form; the station's error reply ("MCER" and a code);
// and the names the capture files take.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_remote::capture_decode {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<std::uint8_t const>;

inline constexpr std::uint64_t MAX_PIXELS = 67'108'864;  // 64 Mi pixels: 256 MiB of RGBA

struct RgbaImage {
  Bytes pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

veradazud_types::Result<RgbaImage> decode_raw_capture_packet(ByteView bytes);
// An 8-bit RGBA PNG, fast compression, adaptive filters.
veradazud_types::Result<void> save_rgba_as_png(std::filesystem::path const& path, RgbaImage const& image);
veradazud_types::Result<Bytes> encode_rgba_png(RgbaImage const& image);

// The code of an "MCER" reply: the bytes after it when they are 1 to 32
// ASCII letters or digits, else "captureFailed".
bool is_client_error_reply(ByteView bytes);
std::string client_error_code(ByteView bytes);

// PNG signature or FF D8 FF: stored as it came.
bool is_encoded_image(ByteView bytes);
// "jpg" for FF D8 FF, else "png".
std::string capture_extension(ByteView bytes);

// ASCII letters, digits, "-", "." and "_" kept; every other character one "_".
std::string sanitize_filename(std::string_view text);
std::string screenshot_file_name(std::string_view mac, std::string_view ext);
std::string window_capture_file_name(std::string_view mac, std::uint32_t pid, std::string_view ext);

}  // namespace veradazud_remote::capture_decode
