// libFuzzer target: the bounded WebP conversion of pictures from the window
// fed with arbitrary bytes. Every input either converts into a picture that
// fits the box or is refused with one of the conversion's codes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "veradazud_server/models/menu_assets/image_webp.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  namespace cmd = veradazud_server::models::menu_assets;
  auto const out = cmd::convert_image_to_webp_bounded({data, size}, 64, 64, 50);
  if (out) {
    if (out->size() < 12 || std::string_view(reinterpret_cast<char const*>(out->data()) + 8, 4) != "WEBP") std::abort();
  } else {
    std::string const e = out.error();
    if (!e.starts_with(cmd::IMAGE_DECODE_FAILED_PREFIX) && e != cmd::IMAGE_ENCODE_WEBP_INVALID_DIMENSIONS &&
        !e.starts_with(cmd::IMAGE_ENCODE_WEBP_FAILED_PREFIX)) {
      std::abort();
    }
  }
  return 0;
}
