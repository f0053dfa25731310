/*
 * Builds image files as byte vectors in memory, in two ways. The image libraries encode a single
 * colour into valid PNG, JPEG, GIF and WebP files, while bitmaps and the headers with false sizes
 * are put together byte by byte. The byte helpers append to the vector they are given, so their
 * calls must follow the order of the file format: low byte first for BMP and GIF, high byte first
 * for PNG. No state is kept between calls.
 */
#pragma once
// Small pictures made in memory for the picture tests: solid-colour images
// in each raster format the server takes, and headers that claim far more
// pixels than they carry.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

namespace image_fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Colour {
  std::uint8_t r, g, b;
};

inline std::vector<std::uint8_t> solid_rgba(std::uint32_t w, std::uint32_t h, Colour c) {
  // Widening w first keeps the product out of 32-bit arithmetic; 60 × 30 pixels take 7,200 bytes.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = c.r, px[i + 1] = c.g, px[i + 2] = c.b, px[i + 3] = 255;
  return px;
}

inline Bytes png(std::uint32_t w, std::uint32_t h, Colour c) {
  auto const px = solid_rgba(w, h, c);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed. The second call fills the buffer and
  // sets size to what was written, to which the vector is then trimmed.
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

inline Bytes jpeg(std::uint32_t w, std::uint32_t h, Colour c) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // Starting from null makes libjpeg allocate and grow the buffer itself. It belongs to the caller
  // afterwards, so it is freed below once its bytes are copied.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(std::size_t{w} * 3);
  for (std::size_t i = 0; i < row.size(); i += 3) row[i] = c.r, row[i + 1] = c.g, row[i + 2] = c.b;
  // The library advances next_scanline with each row written, and the same row serves for all of
  // them because the picture has one colour.
  while (cinfo.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  // Flushes the last data and sets mem and size, so the copy must come after it.
  jpeg_finish_compress(&cinfo);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

// Output callback for giflib. UserData is the vector given to EGifOpen, and returning len reports
// that every byte was taken.
inline int gif_write(GifFileType* g, GifByteType const* buf, int len) {
  auto* out = static_cast<Bytes*>(g->UserData);
  out->insert(out->end(), buf, buf + len);
  return len;
}

inline Bytes gif(std::uint32_t w, std::uint32_t h, Colour c) {
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &err);
  // A GIF colour map needs a power of two entries, so black fills the second place; each pixel
  // uses index 0, the wanted colour.
  GifColorType colours[2] = {{c.r, c.g, c.b}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, static_cast<int>(w), static_cast<int>(h), 1, 0, map);
  EGifPutImageDesc(g, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr);
  std::vector<GifPixelType> line(w, 0);
  for (std::uint32_t y = 0; y < h; ++y) EGifPutLine(g, line.data(), static_cast<int>(w));
  // Closing writes the end of the file into out, so it must happen before out is returned. The
  // library keeps its own copy of the map, which is why ours is freed separately.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

inline Bytes webp(std::uint32_t w, std::uint32_t h, Colour c) {
  auto const px = solid_rgba(w, h, c);
  std::uint8_t* mem = nullptr;
  auto const size = WebPEncodeRGBA(px.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4), 90, &mem);
  Bytes out(mem, mem + size);
  // The buffer was allocated by libwebp and has to go back through its own function, not delete.
  WebPFree(mem);
  return out;
}

inline void put16(Bytes& b, std::uint32_t v) {
  // The cast keeps the low eight bits, so 0x1234 is stored as 34 12.
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A bottom-up 24-bit bitmap, rows padded to four bytes; `claim_h` lets the
// header lie about the height.
inline Bytes bmp(std::uint32_t w, std::uint32_t h, Colour c, std::uint32_t claim_w = 0, std::uint32_t claim_h = 0) {
  // Rounds the row up to a multiple of four: for w = 2 the 6 colour bytes become 8, so two zero
  // bytes follow each row.
  std::uint32_t const stride = (w * 3 + 3) / 4 * 4;
  Bytes b{'B', 'M'};
  // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header. File size
  // and pixel data always follow the real w and h, even when the claimed size differs.
  put32(b, 54 + stride * h);
  put32(b, 0);
  put32(b, 54);
  put32(b, 40);
  put32(b, claim_w ? claim_w : w);
  put32(b, claim_h ? claim_h : h);
  put16(b, 1);
  put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Bitmaps store blue first, then green and red.
    for (std::uint32_t x = 0; x < w; ++x) b.insert(b.end(), {c.b, c.g, c.r});
    b.resize(b.size() + (stride - w * 3), 0);
  }
  return b;
}

inline void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// The length counts the data alone, but the checksum covers the four type letters as well, so both
// are joined in body first.
inline void png_chunk(Bytes& b, char const* type, Bytes const& data) {
  put_be32(b, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  b.insert(b.end(), body.begin(), body.end());
  put_be32(b, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG whose header claims w × h pixels, with a few bytes of pixel data.
inline Bytes png_claiming(std::uint32_t w, std::uint32_t h) {
  Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  // Eight bits per channel with RGBA colour, then the standard zero values for compression, filter
  // and interlace.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  png_chunk(b, "IHDR", ihdr);
  png_chunk(b, "IDAT", Bytes{0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  png_chunk(b, "IEND", {});
  return b;
}

// A baseline JPEG header claiming w × h pixels (one component), then no data.
inline Bytes jpeg_claiming(std::uint16_t w, std::uint16_t h) {
  // The frame header holds the height before the width, each high byte first: 50,000 is 0xC350 and
  // becomes C3 50.
  return Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
               static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA,
               0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9};
}

// A GIF whose logical screen claims w × h pixels.
inline Bytes gif_claiming(std::uint16_t w, std::uint16_t h) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  put16(b, w);
  put16(b, h);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ',', 0, 0, 0, 0});
  // The image descriptor repeats the claimed size, so it agrees with the logical screen.
  put16(b, w);
  put16(b, h);
  b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
  return b;
}

}  // namespace image_fixtures
