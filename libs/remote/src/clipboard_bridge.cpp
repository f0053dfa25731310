#include "veradazud_remote/clipboard_bridge.hpp"

#include <png.h>

#include <algorithm>

namespace veradazud_remote::clipboard_bridge {

namespace fs = std::filesystem;
using veradazud_types::in_error;
using veradazud_types::Result;

ProgressThrottle::ProgressThrottle(std::chrono::steady_clock::time_point start) {
  // The first report always passes.
  last_ = start.time_since_epoch() >= PROGRESS_EVERY ? start - PROGRESS_EVERY : std::chrono::steady_clock::time_point{};
}

bool ProgressThrottle::admit(std::string_view stage, std::chrono::steady_clock::time_point now) {
  std::lock_guard lk(mu_);
  if (stage == stage_ && now - last_ < PROGRESS_EVERY) return false;
  last_ = now;
  stage_ = std::string(stage);
  return true;
}

std::set<std::string> referenced_temp_names(std::span<fs::path const> clipboard, fs::path const& root) {
  std::set<std::string> out;
  auto const base = root.lexically_normal();
  for (auto const& p : clipboard) {
    auto const norm = p.lexically_normal();
    auto it = norm.begin();
    auto rt = base.begin();
    for (; rt != base.end() && !rt->empty(); ++rt, ++it)
      if (it == norm.end() || *it != *rt) break;
    if (rt != base.end() && !rt->empty()) continue;
    if (it == norm.end()) continue;
    auto const first = it->string();
    if (first.empty() || first == "." || first == ".." || first == "/") continue;
    out.insert(first);
  }
  return out;
}

std::vector<std::string> stale_dirs(std::span<TempEntry const> entries, std::chrono::nanoseconds limit,
                                    std::set<std::string> const& referenced) {
  std::vector<std::string> out;
  for (auto const& e : entries)
    if (e.age > limit && (referenced.empty() || !referenced.contains(e.name))) out.push_back(e.name);
  return out;
}

Result<capture_decode::RgbaImage> decode_png_max_pixels(std::span<std::uint8_t const> bytes, std::uint64_t max_pixels) {
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 24 || !std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin())) return {in_error, ERR_INVALID_IMAGE};
  // IHDR comes first: width and height, big-endian, at 16 and 20.
  auto const be32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
  };
  if (std::uint64_t{be32(16)} * be32(20) > max_pixels) return {in_error, ERR_IMAGE_TOO_LARGE};
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {in_error, ERR_INVALID_IMAGE};
  if (std::uint64_t{img.width} * img.height > max_pixels || img.width == 0 || img.height == 0) {
    png_image_free(&img);
    return {in_error, img.width == 0 || img.height == 0 ? ERR_INVALID_IMAGE : ERR_IMAGE_TOO_LARGE};
  }
  img.format = PNG_FORMAT_RGBA;
  capture_decode::RgbaImage out;
  out.width = img.width;
  out.height = img.height;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    return {in_error, ERR_INVALID_IMAGE};
  }
  return out;
}

}  // namespace veradazud_remote::clipboard_bridge
