#include "veradazud_remote/capture_decode.hpp"

#include <lz4.h>
#include <png.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>

namespace veradazud_remote::capture_decode {

using veradazud_types::in_error;
using veradazud_types::Result;

namespace {
std::uint32_t le32(std::uint8_t const* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
constexpr std::uint32_t MAGIC_ZSTD = 0x315A434D;  // "MCZ1"
constexpr std::uint32_t MAGIC_LZ4 = 0x344C434D;   // "MCL4"
}  // namespace

Result<RgbaImage> decode_raw_capture_packet(ByteView b) {
  using R = Result<RgbaImage>;
  if (b.size() < 20) return R{in_error, "Screenshot packet too small"};
  auto magic = le32(&b[0]);
  auto width = le32(&b[4]);
  auto height = le32(&b[8]);
  auto raw_len = le32(&b[12]);
  auto comp_len = le32(&b[16]);
  if (b.size() - 20 < comp_len) return R{in_error, "Screenshot packet payload out of range"};
  std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0 || pixels > MAX_PIXELS)
    return R{in_error, "Screenshot frame too large: " + std::to_string(width) + "x" + std::to_string(height)};
  std::uint64_t expected = pixels * 4;
  if (raw_len != expected)
    return R{in_error, "Screenshot raw_len mismatch. header=" + std::to_string(raw_len) +
                           ", expected=" + std::to_string(expected)};
  auto payload = b.subspan(20, comp_len);
  RgbaImage img;
  img.width = width;
  img.height = height;
  if (magic == MAGIC_ZSTD) {
    img.pixels.resize(raw_len);
    auto n = ZSTD_decompress(img.pixels.data(), raw_len, payload.data(), payload.size());
    if (ZSTD_isError(n)) return R{in_error, std::string(ZSTD_getErrorName(n))};
    if (n != raw_len)
      return R{in_error, "Decompressed size mismatch. got=" + std::to_string(n) + ", expected=" + std::to_string(raw_len)};
    return img;
  }
  if (magic == MAGIC_LZ4) {
    if (comp_len < 4) return R{in_error, "lz4: the input ends before its stored length"};
    auto stored = le32(payload.data());
    if (stored != raw_len)
      return R{in_error, "Screenshot lz4 size mismatch. prepended=" + std::to_string(stored) +
                             ", expected=" + std::to_string(raw_len)};
    img.pixels.resize(raw_len);
    int n = LZ4_decompress_safe(reinterpret_cast<char const*>(payload.data() + 4), reinterpret_cast<char*>(img.pixels.data()),
                                static_cast<int>(comp_len - 4), static_cast<int>(raw_len));
    if (n < 0) return R{in_error, "lz4: the block is malformed or decompresses past its length"};
    if (static_cast<std::uint32_t>(n) != raw_len)
      return R{in_error, "Decompressed size mismatch. got=" + std::to_string(n) + ", expected=" + std::to_string(raw_len)};
    return img;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", magic);
  return R{in_error, std::string("Invalid screenshot magic: 0x") + hex};
}

namespace {
void append_to(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void no_flush(png_structp) {}
}  // namespace

Result<Bytes> encode_rgba_png(RgbaImage const& img) {
  if (img.pixels.size() != std::uint64_t{img.width} * img.height * 4) return {in_error, "png: pixel count mismatch"};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return {in_error, "png: cannot create the encoder"};
  png_infop info = png_create_info_struct(png);
  Bytes out;
  out.reserve(img.pixels.size() / 4 + 1024);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {in_error, "png: encoding failed"};
  }
  png_set_write_fn(png, &out, append_to, no_flush);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < img.height; ++y)
    png_write_row(png, const_cast<png_bytep>(img.pixels.data() + std::size_t{y} * img.width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<void> save_rgba_as_png(std::filesystem::path const& path, RgbaImage const& img) {
  auto png = encode_rgba_png(img);
  if (!png) return {in_error, png.error()};
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {in_error, std::string("cannot create ") + path.string() + ": " + std::strerror(errno)};
  char buf[8192];
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  bool ok = std::fwrite(png->data(), 1, png->size(), f) == png->size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return {in_error, "cannot write " + path.string()};
  return {};
}

bool is_client_error_reply(ByteView b) { return b.size() >= 4 && std::memcmp(b.data(), "MCER", 4) == 0; }

std::string client_error_code(ByteView b) {
  auto code = b.subspan(4);
  if (code.empty() || code.size() > 32) return "captureFailed";
  for (auto c : code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "captureFailed";
  return std::string(code.begin(), code.end());
}

bool is_encoded_image(ByteView b) {
  static constexpr std::uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0) return true;
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

std::string capture_extension(ByteView b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF ? "jpg" : "png";
}

std::string sanitize_filename(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The continuation bytes of a UTF-8 character belong to its "_".
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out.push_back(keep ? c : '_');
  }
  return out;
}

std::string screenshot_file_name(std::string_view mac, std::string_view ext) {
  return sanitize_filename(mac) + "." + std::string(ext);
}
std::string window_capture_file_name(std::string_view mac, std::uint32_t pid, std::string_view ext) {
  return sanitize_filename(mac) + "_window_" + std::to_string(pid) + "." + std::string(ext);
}

}  // namespace veradazud_remote::capture_decode
