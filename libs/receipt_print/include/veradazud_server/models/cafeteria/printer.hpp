#pragma once
// The receipt printer's layout and rendering. A paper slip is composed as a
// list of sections, wrapped to the paper width, checked against a size
// ceiling, drawn into a one-byte-per-dot raster with the one monospaced font
// the program carries, and sent as an ESC/POS raster job or a PNG image (see
// printer_transport.hpp). The printer's own text mode, fonts and code pages
// are never used: whatever the script of the text, the printer gets dots.
//
// Everything here is synchronous and may run on any thread at once; texts are
// UTF-8 and counted in characters, never in bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings/printers.hpp"

namespace veradazud_server::models::cafeteria::printer {

using veradazud_types::Result;
using veradazud_types::types::settings::PrinterConfig;

enum class TextSize : std::uint8_t { Normal = 0, Large = 1, Huge = 2 };

struct Text {
  std::string text;
  bool bold = false;
  bool centered = false;
  TextSize size = TextSize::Normal;
};
// A rule two dots thick across the paper, in a block of 8 dots.
struct Separator {};
struct Gap {
  std::uint32_t dots = 0;
};
// A QR code without its quiet zone: `dark` holds modules × modules entries,
// row-major, non-zero for a dark module; each module is scale × scale dots.
struct Qr {
  std::uint32_t modules = 0;
  std::uint32_t scale = 0;
  std::vector<std::uint8_t> dark;
};
using Section = std::variant<Text, Separator, Gap, Qr>;
using Sections = std::vector<Section>;

// The raster of one job: 384 or 512 dots wide, each byte the ink of one dot
// (0 bare paper, 255 full ink); 12 blank rows of bottom margin.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

inline constexpr std::string_view RECEIPT_TOO_LARGE = "receipt_too_large";
inline constexpr std::uint32_t MAX_JOB_ROWS = 8000;  // one metre of paper at 8 dots per mm
inline constexpr std::uint64_t MAX_JOB_BYTES = 786432;
// The closing line of a footer that asks for it.
inline constexpr std::string_view VENDOR_WEB_ADDRESS = "https://veradazud.com";

// Dots per line and bytes per raster row for a paper width (`wide` is 80 mm).
constexpr std::uint32_t paper_dots(bool wide) { return wide ? 512 : 384; }
constexpr std::uint32_t row_bytes(bool wide) { return wide ? 64 : 48; }
inline bool is_wide(veradazud_types::types::settings::PaperWidth w) {
  return w == veradazud_types::types::settings::PaperWidth::Mm80;
}

// Text formatters of the composing jobs.
std::string sanitize(std::string_view text);  // control characters removed, nothing replaced
std::string truncate_chars(std::string_view text, std::size_t max);
std::string pad_row(std::string_view qty, std::string_view name, std::string_view unit_price,
                    std::string_view line_total, bool wide);
std::string pad_total_row(std::string_view label, std::string_view value, bool wide);
std::string fmt_qty(double q);
std::string format_money_bare(std::int64_t amount_minor, std::uint8_t fraction_digits);
std::optional<std::int64_t> change_due(std::int64_t due, std::optional<std::int64_t> cash);
std::string format_now_clock();
std::string format_local_clock(std::int64_t unix_secs);
void push_header(Sections& out, PrinterConfig const& printer);
void push_footer(Sections& out, PrinterConfig const& printer, bool with_web_address);

// Width of a text in pixels at a size (control characters skip).
double text_width(std::string_view text, TextSize size);
Sections wrap_sections(Sections const& sections, bool wide);
// "receipt_too_large" (and one error log line) for a job over the ceiling.
[[nodiscard]] Result<void> guard_job_size(Sections const& sections, bool wide);
Bitmap render_sections(Sections const& sections, bool wide);
std::vector<std::uint8_t> render_to_escpos(Sections const& sections, bool cut, bool wide);
[[nodiscard]] Result<std::vector<std::uint8_t>> bitmap_to_png(Bitmap const& bitmap);

}  // namespace veradazud_server::models::cafeteria::printer
