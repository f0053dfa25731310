#pragma once
// QR codes for printed slips and card pages: error-correction level M, the
// smallest version that holds the payload, as a grid of modules without its
// quiet zone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_server/models/cafeteria/printer.hpp"

namespace veradazud_server::models::cafeteria::printer {

// The module grid: `modules` × `modules` entries, row-major, 1 for dark.
struct QrGrid {
  std::uint32_t modules = 0;
  std::vector<std::uint8_t> dark;
};

// The payload's bytes encoded as they are (no character-set guessing). The
// error is the encoder's own text ("Numerical result out of range" for a
// payload too long for level M).
[[nodiscard]] Result<QrGrid> encode_qr(std::string_view payload);
// The grid as a printable section of `scale` dots a module.
Qr qr_section(QrGrid const& grid, std::uint32_t scale);

// The grid as an SVG document: `quiet` light modules around it, the picture
// at least `min_size` pixels a side, in the given colours ("#000000").
std::string qr_svg(QrGrid const& grid, std::uint32_t quiet, std::uint32_t min_size, std::string_view dark,
                   std::string_view light);

}  // namespace veradazud_server::models::cafeteria::printer
