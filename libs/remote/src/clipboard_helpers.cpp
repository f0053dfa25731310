#include "veradazud_remote/clipboard_helpers.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <limits>

#include "utf8_check.hpp"
#include "veradazud_remote/capture_decode.hpp"

namespace veradazud_remote::clipboard_plan {

using veradazud_types::in_error;
using veradazud_types::Result;

Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint64_t width, std::uint64_t height,
                                                  std::span<std::uint8_t const> rgba) {
  using R = Result<std::vector<std::uint8_t>>;
  if (width == 0 || height == 0 || width > std::numeric_limits<std::uint64_t>::max() / height ||
      width * height > MAX_CLIPBOARD_IMAGE_PIXELS)
    return R{in_error, ERR_IMAGE_TOO_LARGE};
  // The pixel bound keeps width × height × 4 far from overflowing.
  if (rgba.size() != width * height * 4 || width > std::numeric_limits<std::uint32_t>::max() ||
      height > std::numeric_limits<std::uint32_t>::max())
    return R{in_error, ERR_INVALID_IMAGE};
  capture_decode::RgbaImage img;
  img.width = static_cast<std::uint32_t>(width);
  img.height = static_cast<std::uint32_t>(height);
  img.pixels.assign(rgba.begin(), rgba.end());
  auto png = capture_decode::encode_rgba_png(img);
  if (!png) return R{in_error, ERR_INVALID_IMAGE};
  return std::move(*png);
}

namespace {

struct Reader {
  std::span<std::uint8_t const> data;
  std::size_t at = 0;
};

void read_from_span(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->data.size() - r->at) png_error(png, "read past the end of the picture");
  std::copy_n(r->data.data() + r->at, n, out);
  r->at += n;
}

// libpng reports through longjmp; a warning is no failure.
void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

Result<DecodedImage> decode_png_max_pixels(std::span<std::uint8_t const> data, std::uint64_t max_pixels) {
  using R = Result<DecodedImage>;
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() < 24 || !std::equal(SIGNATURE, SIGNATURE + 8, data.begin()) || data[12] != 'I' ||
      data[13] != 'H' || data[14] != 'D' || data[15] != 'R')
    return R{in_error, ERR_INVALID_IMAGE};
  auto const be32 = [&](std::size_t at) {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
           std::uint32_t{data[at + 3]};
  };
  std::uint64_t const w = be32(16), h = be32(20);
  std::uint64_t const limit = std::min(max_pixels, MAX_CLIPBOARD_IMAGE_PIXELS);
  if (w == 0 || h == 0 || w * h > limit) return R{in_error, ERR_IMAGE_TOO_LARGE};

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, on_png_warning);
  if (!png) return R{in_error, ERR_INVALID_IMAGE};
  png_infop info = png_create_info_struct(png);
  DecodedImage out;
  std::vector<png_bytep> rows;
  Reader reader{data};
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return R{in_error, ERR_INVALID_IMAGE};
  }
  png_set_read_fn(png, &reader, read_from_span);
  png_set_user_limits(png, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h));
  // One ancillary chunk may not take more than the allowance either.
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(limit * 4 + DECODE_MEMORY_SLACK));
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != w * 4) png_error(png, "unexpected row size");
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.rgba.resize(w * h * 4);
  rows.resize(h);
  for (std::uint64_t y = 0; y < h; ++y) rows[y] = out.rgba.data() + y * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

Result<DecodedImage> decode_png_limited(std::span<std::uint8_t const> data) {
  return decode_png_max_pixels(data, MAX_CLIPBOARD_IMAGE_PIXELS);
}

std::optional<std::string> push_file_name(std::filesystem::path const& source, std::optional<std::string> const& given) {
  std::string name;
  if (given) {
    name = *given;
  } else {
    name = source.filename().string();
    if (!detail::valid_utf8(reinterpret_cast<std::uint8_t const*>(name.data()), name.size())) return std::nullopt;
  }
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return std::nullopt;
  return name;
}

}  // namespace veradazud_remote::clipboard_plan
