// Screenshot re-encoding for the owner app.

#include "veradazud_server/models/cloud_link/image.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include <jpeglib.h>
#include <png.h>

namespace veradazud_server::models::cloud_link {

namespace {

// Shrinks PNG or JPEG screenshots into JPEGs that aim to fit MAX_SHOT_BYTES. The input is decoded
// to packed RGB, scaled down with a triangle filter and encoded at falling widths and qualities
// until one result is small enough. Rgb carries the pixels between these steps. Both libjpeg
// wrappers leave the library through longjmp on an error and report plain failure to their
// callers.
struct Rgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rows follow one another without padding, so pixel (x, y) starts at (y * width + x) * 3.
  std::vector<std::uint8_t> px;  // 3 bytes a pixel
};

// Bounds the memory that a small file can ask for. The sides passed in are 32-bit values, so their
// product can't overflow 64 bits.
bool size_allowed(std::uint64_t w, std::uint64_t h) {
  return w > 0 && h > 0 && w <= MAX_REENCODE_SIDE && h <= MAX_REENCODE_SIDE && w * h <= MAX_REENCODE_PIXELS;
}

std::optional<Rgb> decode_png(std::span<std::uint8_t const> b) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) return std::nullopt;
  // Just the header has been read so far; the check must come before the pixel buffer is sized
  // from it.
  if (!size_allowed(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The format must be set before PNG_IMAGE_SIZE, which works out the byte count from it.
  image.format = PNG_FORMAT_RGB;
  Rgb out;
  out.width = image.width;
  out.height = image.height;
  out.px.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, which is the layout Rgb expects.
  if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  return out;
}

struct JpegError {
  // Must stay the first member: jpeg_fail casts libjpeg's pointer to this field back to the whole
  // struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// libjpeg doesn't expect error_exit to return, and its default ends the process. Jumping back to
// the setjmp point turns a bad image into a failed call.
extern "C" void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  std::longjmp(e->jump, 1);
}
extern "C" void jpeg_quiet(j_common_ptr) {}

// Kept apart from the caller's locals: longjmp leaves only what lives here.
bool decode_jpeg_into(std::span<std::uint8_t const> b, Rgb& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // jpeg_std_error fills in the default handlers, so the overrides come after it, and all of this
  // precedes the create call, which can already report an error.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  // The first pass gets 0 and goes on; jpeg_fail comes back here with 1, and the decoder is torn
  // down.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !size_allowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // jpeg_read_header picks a default color space, so this belongs between it and the start call.
  // The 3 bytes a pixel used below depend on it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output size is valid once jpeg_start_decompress has run.
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.px.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
  // jpeg_read_scanlines moves output_scanline forward, which both ends the loop and picks the next
  // row's address.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.px.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Chooses the decoder by the leading bytes and not by a declared type. Other formats, and files
// that fail to decode, give nullopt.
std::optional<Rgb> decode(std::span<std::uint8_t const> b) {
  static constexpr std::array<std::uint8_t, 8> PNG_SIG = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::equal(PNG_SIG.begin(), PNG_SIG.end(), b.begin())) return decode_png(b);
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    Rgb out;
    if (decode_jpeg_into(b, out)) return out;
  }
  return std::nullopt;
}

// Separable triangle (bilinear) filter, as wide as the scale asks.
struct Tap {
  // weights[k] belongs to source pixel first + k, and the weights add up to 1.
  std::uint32_t first = 0;
  std::vector<float> weights;
};
// Builds the source range and weights for each output pixel along one axis. From 4 pixels to 2,
// ratio and support are 2; output 0 has its center at 1.0 and covers sources 0 to 2 with raw
// weights 0.75, 0.75 and 0.25, which become about 0.43, 0.43 and 0.14.
std::vector<Tap> taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<Tap> out(dst);
  float const ratio = static_cast<float>(src) / static_cast<float>(dst);
  float const support = std::max(1.0f, ratio);
  for (std::uint32_t i = 0; i < dst; ++i) {
    float const center = (static_cast<float>(i) + 0.5f) * ratio;
    auto const lo = static_cast<std::int64_t>(std::floor(center - support));
    auto const hi = static_cast<std::int64_t>(std::ceil(center + support));
    auto const a = static_cast<std::uint32_t>(std::max<std::int64_t>(lo, 0));
    auto const b = static_cast<std::uint32_t>(std::min<std::int64_t>(hi, src));
    Tap t;
    t.first = a;
    float sum = 0;
    for (std::uint32_t j = a; j < b; ++j) {
      float const x = (static_cast<float>(j) + 0.5f - center) / support;
      float const w = std::max(0.0f, 1.0f - std::fabs(x));
      t.weights.push_back(w);
      sum += w;
    }
    // At the borders part of the triangle falls outside the image, so the sum differs; dividing by
    // it keeps the edges from changing brightness.
    if (sum > 0)
      for (auto& w : t.weights) w /= sum;
    out[i] = std::move(t);
  }
  return out;
}

// Filters the rows first and the columns second. The middle image has the new width and the old
// height and stays in floats, so rounding happens once, at the end.
Rgb resize(Rgb const& in, std::uint32_t w, std::uint32_t h) {
  auto const tx = taps(in.width, w);
  auto const ty = taps(in.height, h);
  std::vector<float> mid(static_cast<std::size_t>(w) * in.height * 3);
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::array<float, 3> acc{};
      auto const& t = tx[x];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        auto const* p = &in.px[(static_cast<std::size_t>(y) * in.width + t.first + k) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 3; ++c) mid[(static_cast<std::size_t>(y) * w + x) * 3 + c] = acc[c];
    }
  Rgb out;
  out.width = w;
  out.height = h;
  out.px.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    auto const& t = ty[y];
    for (std::uint32_t x = 0; x < w; ++x) {
      std::array<float, 3> acc{};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        auto const* p = &mid[((t.first + k) * w + x) * 3];
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 3; ++c)
        out.px[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
}

// With buf null on entry, libjpeg allocates the output itself. After a true return buf and size
// describe the finished file, and the caller must free it.
bool encode_into(std::span<std::uint8_t const> rgb, std::uint32_t width, std::uint32_t height, int quality,
                 unsigned char*& buf, unsigned long& size) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so the input fields are set before this call and the
  // quality after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes rows as non-const pointers, but compression just reads them.
    auto* row = const_cast<JSAMPLE*>(rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

// Returns an empty vector for a zero side, for fewer than width * height * 3 bytes and when the
// encoder fails. Extra bytes are ignored.
std::vector<std::uint8_t> encode_rgb_jpeg(std::span<std::uint8_t const> rgb, std::uint32_t width,
                                          std::uint32_t height, int quality) {
  if (width == 0 || height == 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3) return {};
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  bool const ok = encode_into(rgb, width, height, quality, buf, size);
  std::vector<std::uint8_t> out;
  if (ok && buf != nullptr) out.assign(buf, buf + size);
  std::free(buf);
  return out;
}

// Walks a ladder of width and quality pairs and returns the first JPEG within MAX_SHOT_BYTES. If
// none fits, the last successful encoding is returned although it's too large; if the input can't
// be decoded or no encoding succeeds, the original bytes come back.
std::vector<std::uint8_t> reencode_jpeg(std::span<std::uint8_t const> bytes, std::string_view quality) {
  auto picture = decode(bytes);
  std::vector<std::uint8_t> fallback(bytes.begin(), bytes.end());
  if (!picture) return fallback;
  static constexpr std::array<std::pair<std::uint32_t, int>, 5> HIGH = {
      {{1280, 80}, {1280, 60}, {960, 55}, {720, 45}, {480, 40}}};
  static constexpr std::array<std::pair<std::uint32_t, int>, 4> STANDARD = {{{640, 60}, {640, 45}, {480, 40}, {360, 35}}};
  std::span<std::pair<std::uint32_t, int> const> ladder =
      quality == "high" ? std::span<std::pair<std::uint32_t, int> const>(HIGH)
                        : std::span<std::pair<std::uint32_t, int> const>(STANDARD);
  for (auto const& [w, q] : ladder) {
    Rgb const* use = &*picture;
    Rgb scaled;
    // Pictures are scaled down but not up: one 500 wide keeps its size at the 640 steps and
    // shrinks at 480. Scaling starts from the decoded picture on each step, so losses don't add
    // up.
    if (w < picture->width) {
      float const ratio = static_cast<float>(w) / static_cast<float>(picture->width);
      float const hf = std::floor(ratio * static_cast<float>(picture->height));
      // The height follows the width's ratio: 1920x1080 at width 1280 becomes 720 high. The lower
      // bound of 1 keeps a very flat picture from ending up with no rows.
      auto const h = static_cast<std::uint32_t>(std::clamp(hf, 1.0f, 4294967295.0f));
      scaled = resize(*picture, w, h);
      use = &scaled;
    }
    auto encoded = encode_rgb_jpeg(use->px, use->width, use->height, q);
    if (encoded.empty()) continue;
    if (encoded.size() <= MAX_SHOT_BYTES) return encoded;
    fallback = std::move(encoded);
  }
  return fallback;
}

}  // namespace veradazud_server::models::cloud_link
