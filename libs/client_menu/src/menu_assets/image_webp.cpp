/*
 * Turns the bytes of a PNG, JPEG, GIF, WebP or BMP picture into a lossy WebP that fits a given
 * box. The leading signature picks a decoder, which checks the size before it allocates pixels and
 * leaves plain RGBA rows; a decoder returns an empty text on success and the reason otherwise. The
 * target size is then worked out, strong reductions go through a block average first, a triangle
 * filter reaches the exact size, and the encoder writes the result to memory. Nothing is kept
 * between calls.
 */
#include "veradazud_server/models/menu_assets/image_webp.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

namespace veradazud_server::models::menu_assets {

namespace {

using veradazud_types::in_error;
using veradazud_types::Result;
using Bytes = std::span<std::uint8_t const>;

// Four bytes a pixel in the order red, green, blue, alpha, without row padding: pixel (x, y)
// starts at (y × width + x) × 4. A width or height of 0 with no error text is how a decoder
// reports an empty picture.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> px;  // width × height × 4, rows top to bottom
  // The picture's own size when the decoder already scaled it down (0: as
  // decoded).
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

// Empty when the size may be decoded, else why not.
std::string size_refusal(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return {};  // reported as invalid dimensions later
  // The sides are tested first, so the product is only formed from sides within the limit.
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > MAX_IMAGE_PIXELS) {
    return "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large";
  }
  return {};
}

bool starts(Bytes b, std::string_view sig, std::size_t at = 0) {
  // Input shorter than the signature is simply no match, so empty input falls through to the
  // unrecognised format.
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// ---- PNG ------------------------------------------------------------------------------

std::string decode_png(Bytes b, Rgba& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  // Reads only as far as the header, so the size can be refused before any pixel memory is taken.
  if (png_image_begin_read_from_memory(&img, b.data(), b.size()) == 0) {
    std::string why = img.message;
    png_image_free(&img);
    return why;
  }
  if (auto why = size_refusal(img.width, img.height); !why.empty()) {
    png_image_free(&img);
    return why;
  }
  if (img.width == 0 || img.height == 0) {
    png_image_free(&img);
    out.width = out.height = 0;
    return {};
  }
  // Makes libpng expand palettes, grey and 16-bit samples to 8-bit RGBA. It must be set before
  // PNG_IMAGE_SIZE, which works out the buffer from the format.
  img.format = PNG_FORMAT_RGBA;
  out.width = img.width;
  out.height = img.height;
  out.px.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means tightly packed rows, and no background is given because alpha is kept.
  // On success this call also releases the reader, hence no png_image_free after it.
  if (png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr) == 0) {
    std::string why = img.message;
    png_image_free(&img);
    return why;
  }
  return {};
}

// ---- JPEG -----------------------------------------------------------------------------

// Progressive files of very many scans cost time without adding pixels.
constexpr int MAX_JPEG_SCANS = 1000;

// pub must stay the first member: libjpeg only holds a pointer to it, and the handlers cast that
// pointer back to the whole struct.
struct JpegError {
  jpeg_error_mgr pub{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library. The
// text is saved first, then control jumps back to the setjmp in decode_jpeg_into.
extern "C" void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
// Drops the messages libjpeg would print to stderr; data problems it rates as mere warnings do not
// fail the decoding.
extern "C" void jpeg_quiet(j_common_ptr) {}
// Called by the library while it works. Scan 1001 ends the decoding by the same jump as an error;
// the message is written here because jpeg_fail is bypassed.
extern "C" void jpeg_progress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > MAX_JPEG_SCANS) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    std::snprintf(e->message, sizeof e->message, "more than %d scans", MAX_JPEG_SCANS);
    std::longjmp(e->jump, 1);
  }
}

// No object with a destructor lives in this frame across the jump: the
// pixels belong to the caller and the rows are plain pointers.
std::string decode_jpeg_into(Bytes b, std::uint32_t box_w, std::uint32_t box_h, Rgba& out, JpegError& err,
                             jpeg_decompress_struct& cinfo) {
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_progress;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_fail;
  err.pub.output_message = jpeg_quiet;
  // Returns 0 when set and nonzero when a handler jumps back. It has to stand before the first
  // library call that can fail, or the jump would have no target.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return err.message[0] != '\0' ? err.message : "invalid JPEG data";
  }
  jpeg_create_decompress(&cinfo);
  // Set only after jpeg_create_decompress, which clears the struct except for its error pointer
  // and client data.
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (auto const why = size_refusal(cinfo.image_width, cinfo.image_height); !why.empty()) {
    std::snprintf(err.message, sizeof err.message, "%s", why.c_str());
    jpeg_destroy_decompress(&cinfo);
    return err.message;
  }
  // The decoder's own 1/2, 1/4 or 1/8 scaling is the quick reduction of a
  // picture that shrinks more than threefold: the smallest scale that still
  // leaves at least the reduction's size, so a large photo is never held at
  // full size.
  auto const fit = fit_into_box(cinfo.image_width, cinfo.image_height, box_w, box_h);
  // With 8000 × 6000 and a box of 1920 × 1080 the target is 1440 × 1080 and the reduction size
  // 2880 × 2160. An eighth (1000 × 750) and a quarter (2000 × 1500) are too small, so a half is
  // taken and 4000 × 3000 decoded.
  if (fit.reduce_first) {
    for (unsigned const denom : {8U, 4U, 2U}) {
      if ((cinfo.image_width + denom - 1) / denom >= fit.reduce_width &&
          (cinfo.image_height + denom - 1) / denom >= fit.reduce_height) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        // Kept so the converter plans from the same size as here. From the decoded 4000 × 3000
        // alone it would see a factor of 2 and skip the block average.
        out.source_width = cinfo.image_width;
        out.source_height = cinfo.image_height;
        break;
      }
    }
  }
  // libjpeg turns YCCK into CMYK but not into RGB, so both come out as CMYK and are converted
  // below. Either output has four bytes a pixel, so the buffer size is the same.
  bool const cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  // The output size is settled by jpeg_start_decompress and includes the chosen scale.
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.px.resize(std::size_t{out.width} * out.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // The library advances output_scanline itself; each row is decoded straight into its place in
    // the picture.
    JSAMPROW row = out.px.data() + std::size_t{cinfo.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (cmyk) {
    // Adobe writes CMYK inverted, which is what such files nearly always are.
    bool const inverted = cinfo.saw_Adobe_marker != 0;
    // After the flip 255 means no ink, so a colour is its channel dimmed by black. Plain CMYK of c
    // = 55 and k = 127 becomes 200 and 128, and red is 200 × 128 / 255 = 100. Four bytes replace
    // four, so it works in place.
    for (std::size_t i = 0; i < out.px.size(); i += 4) {
      unsigned c = out.px[i], m = out.px[i + 1], y = out.px[i + 2], k = out.px[i + 3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      out.px[i] = static_cast<std::uint8_t>(c * k / 255);
      out.px[i + 1] = static_cast<std::uint8_t>(m * k / 255);
      out.px[i + 2] = static_cast<std::uint8_t>(y * k / 255);
      out.px[i + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return {};
}

// The error record and decoder state live in this frame, outside the one that calls setjmp, so
// changes made to them before a jump are still well defined after it.
std::string decode_jpeg(Bytes b, std::uint32_t box_w, std::uint32_t box_h, Rgba& out) {
  JpegError err;
  jpeg_decompress_struct cinfo{};
  return decode_jpeg_into(b, box_w, box_h, out, err, cinfo);
}

// ---- GIF ------------------------------------------------------------------------------

struct GifSource {
  Bytes bytes;
  std::size_t pos = 0;
};

extern "C" int gif_read(GifFileType* g, GifByteType* buf, int len) {
  auto* s = static_cast<GifSource*>(g->UserData);
  // Near the end of the data fewer bytes than asked are handed over, down to 0, which giflib takes
  // as a failed read.
  auto const n = std::min<std::size_t>(static_cast<std::size_t>(std::max(len, 0)), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

// Closes the decoder on every way out of decode_gif; the pointer is null when opening failed.
struct GifHandle {
  GifFileType* g = nullptr;
  ~GifHandle() {
    int e = 0;
    if (g) DGifCloseFile(g, &e);
  }
};

std::string gif_error(int code) {
  // giflib returns null for a code it does not know.
  char const* t = GifErrorString(code);
  return t ? t : "invalid GIF data";
}

// The first frame drawn on a transparent canvas of the logical screen.
std::string decode_gif(Bytes b, Rgba& out) {
  GifSource src{b};
  int err = 0;
  GifHandle h;
  h.g = DGifOpen(&src, gif_read, &err);
  if (!h.g) return gif_error(err);
  auto* g = h.g;
  if (auto why = size_refusal(static_cast<std::uint64_t>(std::max(g->SWidth, 0)),
                              static_cast<std::uint64_t>(std::max(g->SHeight, 0)));
      !why.empty()) {
    return why;
  }
  out.width = static_cast<std::uint32_t>(std::max(g->SWidth, 0));
  out.height = static_cast<std::uint32_t>(std::max(g->SHeight, 0));
  if (out.width == 0 || out.height == 0) return {};
  // -1 equals no colour index, so without a graphics control block every index is drawn.
  int transparent = -1;
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return gif_error(g->Error);
    if (type == TERMINATE_RECORD_TYPE) return "GIF holds no image";
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return gif_error(g->Error);
      // The first byte of an extension block is its length and the data follows it; the control
      // block needs four bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // All sub-blocks have to be consumed, up to the null that ends them, before the next record
      // can be read.
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return gif_error(g->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return gif_error(g->Error);
    auto const& d = g->Image;
    if (d.Width <= 0 || d.Height <= 0) return "GIF frame without pixels";
    // Checked apart from the canvas, since a frame may claim to be larger than the screen and its
    // size sets the line buffer and the row list.
    if (auto why = size_refusal(static_cast<std::uint64_t>(d.Width), static_cast<std::uint64_t>(d.Height));
        !why.empty()) {
      return why;
    }
    // A frame's own colour table goes before the global one.
    ColorMapObject const* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!map || !map->Colors) return "GIF without colour table";
    out.px.assign(std::size_t{out.width} * out.height * 4, 0);
    std::vector<GifByteType> line(static_cast<std::size_t>(d.Width));
    // Interlaced frames send rows in four passes.
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(d.Height));
    if (d.Interlace) {
      // For a height of 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int START[] = {0, 4, 2, 1};
      static constexpr int STEP[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = START[pass]; y < d.Height; y += STEP[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    for (int const y : order) {
      // Rows off the canvas are decoded too, because the compressed stream can only be read in
      // order; they are dropped afterwards.
      if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return gif_error(g->Error);
      auto const cy = static_cast<std::int64_t>(d.Top) + y;
      if (cy < 0 || cy >= out.height) continue;
      for (int x = 0; x < d.Width; ++x) {
        auto const cx = static_cast<std::int64_t>(d.Left) + x;
        if (cx < 0 || cx >= out.width) continue;
        int const idx = line[static_cast<std::size_t>(x)];
        // Transparent pixels and indexes past the colour table leave the canvas as it was, fully
        // transparent.
        if (idx == transparent || idx >= map->ColorCount) continue;
        auto* p = out.px.data() + (static_cast<std::size_t>(cy) * out.width + static_cast<std::size_t>(cx)) * 4;
        p[0] = map->Colors[idx].Red;
        p[1] = map->Colors[idx].Green;
        p[2] = map->Colors[idx].Blue;
        p[3] = 255;
      }
    }
    // Returning inside the loop after the first image is what ignores the later frames of an
    // animation.
    return {};
  }
}

// ---- WebP -----------------------------------------------------------------------------

std::string decode_webp(Bytes b, Rgba& out) {
  WebPBitstreamFeatures f{};
  // Reads the header only, so animations and oversized pictures are turned away before pixels are
  // allocated.
  if (WebPGetFeatures(b.data(), b.size(), &f) != VP8_STATUS_OK) return "invalid WebP data";
  if (f.has_animation) return "animated WebP is not supported";
  if (auto why = size_refusal(static_cast<std::uint64_t>(std::max(f.width, 0)),
                              static_cast<std::uint64_t>(std::max(f.height, 0)));
      !why.empty()) {
    return why;
  }
  out.width = static_cast<std::uint32_t>(std::max(f.width, 0));
  out.height = static_cast<std::uint32_t>(std::max(f.height, 0));
  if (out.width == 0 || out.height == 0) return {};
  out.px.resize(std::size_t{out.width} * out.height * 4);
  if (!WebPDecodeRGBAInto(b.data(), b.size(), out.px.data(), out.px.size(), static_cast<int>(out.width * 4))) {
    return "invalid WebP data";
  }
  return {};
}

// ---- BMP ------------------------------------------------------------------------------

std::uint32_t le32(Bytes b, std::size_t at) {
  // Put together byte by byte, so host byte order and alignment do not matter. The caller must
  // have made sure that the bytes exist.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// Pulls one colour channel out of a packed pixel and stretches it to 0..255, rounded. Mask 0x03E0
// gives shift 5 and max 31, so a raw 16 becomes (16 × 255 + 15) / 31 = 132.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  Channel() = default;
  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  std::uint8_t get(std::uint32_t v, std::uint8_t absent) const {
    // A channel without a mask takes the caller's default; this also keeps max = 0 out of the
    // division.
    if (mask == 0) return absent;
    auto const raw = (v & mask) >> shift;
    return static_cast<std::uint8_t>((std::uint64_t{raw} * 255 + max / 2) / max);
  }
};

// Uncompressed and bit-field bitmaps of 1, 4, 8, 16, 24 and 32 bits a pixel.
std::string decode_bmp(Bytes b, Rgba& out) {
  // 14 bytes of file header plus the smallest picture header of 12; the fixed reads up to byte 25
  // rely on it.
  if (b.size() < 26) return "truncated BMP header";
  std::uint64_t const offset = le32(b, 10);
  std::uint32_t const header = le32(b, 14);
  std::int64_t width = 0, height = 0;
  std::uint16_t bpp = 0;
  std::uint32_t compression = 0, colours_used = 0;
  std::size_t palette_at = 14 + std::size_t{header};
  std::size_t palette_entry = 4;
  Channel red, green, blue, alpha;
  bool masks = false;
  // The short header has 16-bit sizes and palette entries of three bytes instead of four.
  if (header == 12) {
    width = le16(b, 18);
    height = static_cast<std::int16_t>(le16(b, 20));
    bpp = le16(b, 24);
    palette_entry = 3;
  } else if (header >= 40 && header <= 256) {
    if (b.size() < 14 + std::size_t{header}) return "truncated BMP header";
    width = static_cast<std::int32_t>(le32(b, 18));
    height = static_cast<std::int32_t>(le32(b, 22));
    bpp = le16(b, 28);
    compression = le32(b, 30);
    colours_used = le32(b, 46);
    if (compression == 3 || compression == 6) {
      // 54 is the end of a 40-byte header. There the masks follow the header and push the palette
      // back; longer headers hold them inside, at the same offset.
      std::size_t at = 54;
      std::size_t const count = compression == 6 ? 4 : 3;
      if (header == 40) palette_at += count * 4;
      if (b.size() < at + count * 4) return "truncated BMP bit fields";
      red = Channel(le32(b, at));
      green = Channel(le32(b, at + 4));
      blue = Channel(le32(b, at + 8));
      // Three masks end at header byte 52 and a fourth at 56, so only headers that long carry an
      // alpha mask without the four-mask mode.
      if (count == 4 || header >= 56) {
        if (b.size() < at + 16) return "truncated BMP bit fields";
        alpha = Channel(le32(b, at + 12));
      }
      masks = true;
    } else if (compression != 0) {
      return "compressed BMP is not supported";
    }
  } else {
    return "unknown BMP header";
  }
  // A negative height marks rows stored top first. The 64-bit value lets even the lowest 32-bit
  // height be negated without overflow.
  bool const top_down = height < 0;
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0) {
    out.width = out.height = 0;
    return {};
  }
  if (auto why = size_refusal(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)); !why.empty()) {
    return why;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return "unsupported BMP depth";
  if (masks && bpp != 16 && bpp != 32) return "BMP bit fields need 16 or 32 bits a pixel";
  // Without masks, 16 bits hold five bits each of red, green and blue, and the top bit is ignored.
  if (!masks && bpp == 16) {
    red = Channel(0x7C00);
    green = Channel(0x03E0);
    blue = Channel(0x001F);
  }
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes with one of padding.
  std::uint64_t const stride = (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
  // The offset is tested first so that the subtraction cannot wrap. Passing this puts every row
  // taken below inside the input.
  if (offset > b.size() || stride * static_cast<std::uint64_t>(height) > b.size() - offset) {
    return "truncated BMP pixels";
  }
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bpp <= 8) {
    std::size_t count = colours_used == 0 || colours_used > (1u << bpp) ? (1u << bpp) : colours_used;
    // Entries stop where the pixels begin, so pixel data is never read as colours; the offset was
    // checked against the input above. Stored order is blue, green, red.
    for (std::size_t i = 0; i < count && palette_at + (i + 1) * palette_entry <= offset; ++i) {
      auto const at = palette_at + i * palette_entry;
      palette.push_back({b[at + 2], b[at + 1], b[at]});
    }
  }
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.px.resize(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Bitmaps normally start with the bottom row: with height 3, output row 0 reads stored row 2.
    auto const src_row = top_down ? y : out.height - 1 - y;
    auto const row = b.subspan(static_cast<std::size_t>(offset + stride * src_row), static_cast<std::size_t>(stride));
    auto* p = out.px.data() + std::size_t{y} * out.width * 4;
    for (std::uint32_t x = 0; x < out.width; ++x, p += 4) {
      if (bpp <= 8) {
        auto const bit = std::size_t{x} * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and takes
        // the upper half of byte 1, x = 3 the lower half.
        auto const idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (idx < palette.size()) {
          p[0] = palette[idx][0], p[1] = palette[idx][1], p[2] = palette[idx][2];
        } else {
          // An index past the palette is drawn black and opaque.
          p[0] = p[1] = p[2] = 0;
        }
        p[3] = 255;
      } else if (bpp == 24) {
        p[0] = row[x * 3 + 2], p[1] = row[x * 3 + 1], p[2] = row[x * 3], p[3] = 255;
      } else if (bpp == 32 && !masks) {
        // The fourth byte is ignored without masks and the pixel made opaque.
        p[0] = row[x * 4 + 2], p[1] = row[x * 4 + 1], p[2] = row[x * 4], p[3] = 255;
      } else {
        std::uint32_t const v = bpp == 16 ? le16(row, x * 2) : le32(row, x * 4);
        // A missing colour mask reads as 0, a missing alpha mask as 255, so such pictures stay
        // opaque.
        p[0] = red.get(v, 0), p[1] = green.get(v, 0), p[2] = blue.get(v, 0), p[3] = alpha.get(v, 255);
      }
    }
  }
  return {};
}

// ---- scaling --------------------------------------------------------------------------

std::uint32_t saturate_u32(double v) {
  // Written as a negation so that NaN gives 0 as well. Converting an out-of-range double to an
  // integer is undefined, hence both bounds.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}
std::uint32_t round_u32(double v) { return saturate_u32(std::round(v)); }

// Each output pixel the mean of the source block it covers.
Rgba area_reduce(Rgba const& in, std::uint32_t w, std::uint32_t h) {
  Rgba out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    // Block edges come from integer division, so neighbours meet without gap or overlap: 3 rows
    // onto 2 give blocks 0..1 and 1..3, ends excluded. The max keeps a block from being empty,
    // which would divide by zero.
    auto const y0 = static_cast<std::uint32_t>(std::uint64_t{y} * in.height / h);
    auto const y1 = std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * in.height / h));
    for (std::uint32_t x = 0; x < w; ++x) {
      auto const x0 = static_cast<std::uint32_t>(std::uint64_t{x} * in.width / w);
      auto const x1 = std::max(x0 + 1, static_cast<std::uint32_t>(std::uint64_t{x + 1} * in.width / w));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (auto sy = y0; sy < y1; ++sy) {
        auto const* p = in.px.data() + (std::size_t{sy} * in.width + x0) * 4;
        for (auto sx = x0; sx < x1; ++sx, p += 4) {
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
        }
      }
      auto const n = std::uint64_t{y1 - y0} * (x1 - x0);
      auto* o = out.px.data() + (std::size_t{y} * w + x) * 4;
      // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
      for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

// For output position i, weights[i][k] belongs to source sample first[i] + k, and the weights of
// one position add up to about 1.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

// Triangle-filter weights from `src` samples onto `dst`, widened by the
// reduction so every source sample counts.
Taps triangle_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  t.first.resize(dst);
  t.weights.resize(dst);
  double const ratio = static_cast<double>(src) / dst;
  double const support = std::max(1.0, ratio);
  for (std::uint32_t i = 0; i < dst; ++i) {
    // The output pixel's centre in source positions. From 4 samples to 2, position 0 has centre
    // 0.5 and support 2: samples 0, 1 and 2 weigh 0.75, 0.75 and 0.25, which are then divided by
    // 1.75.
    double const centre = (i + 0.5) * ratio - 0.5;
    auto lo = static_cast<std::int64_t>(std::ceil(centre - support));
    auto hi = static_cast<std::int64_t>(std::floor(centre + support));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, static_cast<std::int64_t>(src) - 1);
    std::vector<float> w;
    double total = 0;
    for (auto j = lo; j <= hi; ++j) {
      double const v = std::max(0.0, 1.0 - std::abs(static_cast<double>(j) - centre) / support);
      w.push_back(static_cast<float>(v));
      total += v;
    }
    if (total <= 0) {  // a lone sample between taps
      lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::llround(centre)), 0, src - 1);
      w.assign(1, 1.0F);
      total = 1;
    }
    // Dividing by the sum makes up for taps cut off at the borders, which would otherwise darken
    // the edges.
    for (auto& v : w) v = static_cast<float>(v / total);
    t.first[i] = static_cast<std::uint32_t>(lo);
    t.weights[i] = std::move(w);
  }
  return t;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Works in two passes, columns into an intermediate picture of the new width and the old height,
// then rows. That costs far fewer multiplications than weighing a full square per pixel, but
// values are rounded to bytes twice.
Rgba triangle_resize(Rgba const& in, std::uint32_t w, std::uint32_t h) {
  auto const tx = triangle_taps(in.width, w);
  Rgba mid{w, in.height, std::vector<std::uint8_t>(std::size_t{w} * in.height * 4)};
  for (std::uint32_t y = 0; y < in.height; ++y) {
    auto const* row = in.px.data() + std::size_t{y} * in.width * 4;
    auto* o = mid.px.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x, o += 4) {
      float acc[4] = {0, 0, 0, 0};
      auto const* p = row + std::size_t{tx.first[x]} * 4;
      for (float const wt : tx.weights[x]) {
        for (int c = 0; c < 4; ++c) acc[c] += wt * p[c];
        p += 4;
      }
      for (int c = 0; c < 4; ++c) o[c] = to_byte(acc[c]);
    }
  }
  auto const ty = triangle_taps(in.height, h);
  Rgba out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::size_t const stride = std::size_t{w} * 4;
  for (std::uint32_t y = 0; y < h; ++y) {
    auto* o = out.px.data() + y * stride;
    // One running sum per byte of the output row; whole source rows are added in turn, with src
    // moving down one row for each weight.
    std::vector<float> acc(stride, 0.0F);
    auto const* src = mid.px.data() + std::size_t{ty.first[y]} * stride;
    for (float const wt : ty.weights[y]) {
      for (std::size_t i = 0; i < stride; ++i) acc[i] += wt * src[i];
      src += stride;
    }
    for (std::size_t i = 0; i < stride; ++i) o[i] = to_byte(acc[i]);
  }
  return out;
}

// ---- WebP encoding --------------------------------------------------------------------

struct WriterGuard {
  WebPMemoryWriter w{};
  WriterGuard() { WebPMemoryWriterInit(&w); }
  ~WriterGuard() { WebPMemoryWriterClear(&w); }
};
// p has to be declared before ok, since the initialiser of ok fills it in. ok is false when the
// header and the linked library do not match, and encode_webp stops there.
struct PictureGuard {
  WebPPicture p{};
  bool ok = WebPPictureInit(&p) != 0;
  ~PictureGuard() { WebPPictureFree(&p); }
};

Result<std::vector<std::uint8_t>> encode_webp(Rgba const& img, float quality) {
  WebPConfig cfg;
  if (WebPConfigInit(&cfg) == 0) return {in_error, std::string(IMAGE_ENCODE_WEBP_FAILED_PREFIX) + "config"};
  cfg.lossless = 0;
  cfg.alpha_compression = 1;
  // libwebp's config check refuses a quality outside 0 to 100, so it is brought into range first.
  cfg.quality = std::clamp(quality, 0.0F, 100.0F);
  if (WebPValidateConfig(&cfg) == 0) return {in_error, std::string(IMAGE_ENCODE_WEBP_FAILED_PREFIX) + "config"};
  PictureGuard pic;
  if (!pic.ok) return {in_error, std::string(IMAGE_ENCODE_WEBP_FAILED_PREFIX) + "picture"};
  // The import then keeps full ARGB pixels; the lossy encoder makes its own YUV from them.
  pic.p.use_argb = 1;
  pic.p.width = static_cast<int>(img.width);
  pic.p.height = static_cast<int>(img.height);
  if (WebPPictureImportRGBA(&pic.p, img.px.data(), static_cast<int>(img.width * 4)) == 0) {
    return {in_error, std::string(IMAGE_ENCODE_WEBP_FAILED_PREFIX) + "import"};
  }
  WriterGuard writer;
  pic.p.writer = WebPMemoryWrite;
  pic.p.custom_ptr = &writer.w;
  // WebP allows at most 16383 pixels a side, so a larger picture let through by a larger box ends
  // here with an error code.
  if (WebPEncode(&cfg, &pic.p) == 0) {
    return {in_error, std::string(IMAGE_ENCODE_WEBP_FAILED_PREFIX) + "error " + std::to_string(pic.p.error_code)};
  }
  // Copies the encoded bytes, because the guard frees the writer's memory on return.
  return Result<std::vector<std::uint8_t>>(boost::system::in_place_value, writer.w.mem, writer.w.mem + writer.w.size);
}

}  // namespace

WebpFit fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height) {
  WebpFit fit{width, height, false, 0, 0};
  // A picture already inside the box keeps its size and is never enlarged. Zero sides come back
  // unchanged for the caller to refuse.
  if (width == 0 || height == 0 || (width <= box_width && height <= box_height)) return fit;
  double scale = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  scale = std::min(scale, 1.0);
  if (!(scale < 1.0)) return fit;
  // A very flat picture keeps at least one row: 10000 × 2 into 1920 × 1080 has scale 0.192, and
  // 0.384 would round to 0.
  fit.width = std::max<std::uint32_t>(1, round_u32(width * scale));
  fit.height = std::max<std::uint32_t>(1, round_u32(height * scale));
  // Whole-number division, so the extra step begins at a factor of four: 7680 to 1920 gives 4 and
  // qualifies, 7679 gives 3 and does not.
  if (width / fit.width > 3 || height / fit.height > 3) {
    auto const bw = fit.width > std::numeric_limits<std::uint32_t>::max() / 2 ? std::numeric_limits<std::uint32_t>::max()
                                                                            : fit.width * 2;
    auto const bh = fit.height > std::numeric_limits<std::uint32_t>::max() / 2
                        ? std::numeric_limits<std::uint32_t>::max()
                        : fit.height * 2;
    // The intermediate size is the picture fitted into a box twice the target, leaving the
    // triangle filter about a factor of two. The doubling above stops at the largest 32-bit value
    // rather than wrapping.
    double const s2 = std::min(static_cast<double>(bw) / width, static_cast<double>(bh) / height);
    fit.reduce_first = true;
    fit.reduce_width = std::clamp<std::uint32_t>(round_u32(width * s2), 1, width);
    fit.reduce_height = std::clamp<std::uint32_t>(round_u32(height * s2), 1, height);
  }
  return fit;
}

Result<std::vector<std::uint8_t>> convert_image_to_webp_bounded(std::span<std::uint8_t const> bytes,
                                                                 std::uint32_t box_width, std::uint32_t box_height,
                                                                 float quality) {
  Rgba img;
  std::string why;
  if (starts(bytes, "\x89PNG\r\n\x1a\n")) {
    why = decode_png(bytes, img);
  } else if (starts(bytes, "\xFF\xD8\xFF")) {
    why = decode_jpeg(bytes, box_width, box_height, img);
  } else if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) {
    why = decode_gif(bytes, img);
  } else if (starts(bytes, "RIFF") && starts(bytes, "WEBP", 8)) {
    why = decode_webp(bytes, img);
  } else if (starts(bytes, "BM")) {
    why = decode_bmp(bytes, img);
  } else {
    why = "unrecognised image format";
  }
  if (!why.empty()) return {in_error, std::string(IMAGE_DECODE_FAILED_PREFIX) + why};
  // Decoders report a zero size without an error text, so it is caught here before any scaling
  // divides by it.
  if (img.width == 0 || img.height == 0) return {in_error, IMAGE_ENCODE_WEBP_INVALID_DIMENSIONS};
  auto const fit = fit_into_box(img.source_width ? img.source_width : img.width,
                                img.source_height ? img.source_height : img.height, box_width, box_height);
  if (fit.width == 0 || fit.height == 0) return {in_error, IMAGE_ENCODE_WEBP_INVALID_DIMENSIONS};
  // Skipped when the JPEG decoder already landed on exactly this size.
  if (fit.reduce_first && (img.width != fit.reduce_width || img.height != fit.reduce_height)) {
    img = area_reduce(img, fit.reduce_width, fit.reduce_height);
  }
  // Reaches the exact target from whatever the earlier steps left; a picture that already has that
  // size goes to the encoder unscaled.
  if (fit.width != img.width || fit.height != img.height) img = triangle_resize(img, fit.width, fit.height);
  return encode_webp(img, quality);
}

}  // namespace veradazud_server::models::menu_assets
