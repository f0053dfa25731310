// QR encoding through libqrencode.

#include "veradazud_server/models/cafeteria/printer_qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace veradazud_server::models::cafeteria::printer {

using veradazud_types::in_error;

// Hands the payload over as raw 8-bit data at medium error correction, then flattens the returned
// symbol row by row, so the module at row r and column c sits at r * modules + c. Failures come
// back as an errno text.
Result<QrGrid> encode_qr(std::string_view payload) {
  if (payload.size() > static_cast<std::size_t>(INT32_MAX)) return {in_error, std::strerror(ERANGE)};
  // Cleared first so that a value left by some earlier call is not reported as this failure's
  // reason; EINVAL stands in when the encoder sets none.
  errno = 0;
  // Version 0 lets the encoder pick the smallest that holds the data.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<unsigned char const*>(payload.data()), 0,
                        QR_ECLEVEL_M),
      QRcode_free);
  if (!code) {
    int const e = errno != 0 ? errno : EINVAL;
    return {in_error, std::strerror(e)};
  }
  QrGrid grid;
  grid.modules = static_cast<std::uint32_t>(code->width);
  std::size_t const n = static_cast<std::size_t>(grid.modules) * grid.modules;
  grid.dark.resize(n);
  // The lowest bit of each byte of the encoder's grid is the module colour.
  for (std::size_t i = 0; i < n; ++i) grid.dark[i] = code->data[i] & 1U;
  return grid;
}

Qr qr_section(QrGrid const& grid, std::uint32_t scale) { return Qr{grid.modules, scale, grid.dark}; }

std::string qr_svg(QrGrid const& grid, std::uint32_t quiet, std::uint32_t min_size, std::string_view dark,
                   std::string_view light) {
  std::uint32_t const side = grid.modules + 2 * quiet;
  std::uint32_t module_px = 1;
  // Rounds up to whole pixels per module, so the picture reaches at least min_size: 25 modules
  // with a quiet zone of 4 give side 33, and min_size 200 gives (200 + 32) / 33 = 7, hence 231 px.
  if (side > 0) module_px = std::max<std::uint32_t>(1, (min_size + side - 1) / side);
  std::uint32_t const px = side * module_px;
  std::string out;
  out += "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + std::to_string(px) + "\" height=\"" +
         std::to_string(px) + "\" viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) +
         "\" shape-rendering=\"crispEdges\">";
  out += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) +
         "\" fill=\"" + std::string(light) + "\"/>";
  out += "<path fill=\"" + std::string(dark) + "\" d=\"";
  // Coordinates are in modules because the viewBox is; module_px changes only the outer size. Each
  // dark module becomes one closed unit square, shifted by the quiet zone.
  for (std::uint32_t r = 0; r < grid.modules; ++r)
    for (std::uint32_t c = 0; c < grid.modules; ++c)
      if (grid.dark[static_cast<std::size_t>(r) * grid.modules + c] != 0)
        out += "M" + std::to_string(c + quiet) + " " + std::to_string(r + quiet) + "h1v1h-1z";
  out += "\"/></svg>\n";
  return out;
}

}  // namespace veradazud_server::models::cafeteria::printer
