/*
 * Converts between packed RGBA pictures and JPEG bytes in memory with libjpeg. Both directions
 * work row by row on the picture's own buffer and share one error scheme: on_fatal() stores the
 * library's text in Failure and jumps back to the setjmp point, where the codec object is
 * destroyed and the text becomes the error result.
 */
#include "veradazud_capture_engine/jpeg.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <string>

#include <jpeglib.h>

namespace veradazud_capture_engine::jpeg {

using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// libjpeg reports a fatal error through error_exit: its text is kept and
// the call returns to the setjmp point of the function that started it.
struct Failure {
  // Must stay the first member: on_fatal() casts the pointer to it back to the whole Failure.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
};

extern "C" void on_fatal(j_common_ptr c) {
  auto* f = reinterpret_cast<Failure*>(c->err);
  (*c->err->format_message)(c, f->text);
  std::longjmp(f->jump, 1);
}
// Replaces the default handler, which prints to stderr.
extern "C" void on_message(j_common_ptr) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode_rgba(screen::RgbaImage const& img, int quality) {
  using R = Result<std::vector<std::uint8_t>>;
  // The row pointers below are computed from width and height alone, so the buffer must have
  // exactly this size.
  if (img.width == 0 || img.height == 0 || img.pixels.size() != std::size_t{img.width} * img.height * 4)
    return R{in_error, "the picture's pixels do not match its size"};
  jpeg_compress_struct cinfo;
  Failure err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_fatal;
  err.mgr.output_message = on_message;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    return R{in_error, err.text};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  // The alpha byte of every pixel is skipped by the encoder itself.
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's interface wants a non-const row, though it only reads from it here.
    auto* row = const_cast<JSAMPLE*>(img.pixels.data() + std::size_t{cinfo.next_scanline} * img.width * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Built after the last libjpeg call, so no jump can pass over the vector's destructor.
  std::vector<std::uint8_t> out(buf, buf + size);
  std::free(buf);
  return out;
}

Result<screen::RgbaImage> decode_to_rgba(std::span<std::uint8_t const> bytes) {
  using R = Result<screen::RgbaImage>;
  jpeg_decompress_struct cinfo;
  Failure err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_fatal;
  err.mgr.output_message = on_message;
  // Declared ahead of setjmp so that a jump does not leave the vector's scope.
  screen::RgbaImage out;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return R{in_error, err.text};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  std::uint64_t const w = cinfo.image_width, h = cinfo.image_height;
  // Checked on the header's numbers before the pixel buffer is allocated. 10000x5000 is exactly
  // the limit and still passes.
  if (w * h > screen::MAX_PIXELS) {
    jpeg_destroy_decompress(&cinfo);
    return R{in_error, "imageTooLarge:" + std::to_string(w) + "x" + std::to_string(h)};
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPLE* row = out.pixels.data() + std::size_t{cinfo.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace veradazud_capture_engine::jpeg
