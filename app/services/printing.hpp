#pragma once
// The printing service of the window's reports: an HTML printout written to
// a file of this user's own print folder and shown with the desktop's
// default program, and HTML rendered to an A4 PDF document.
//
// The PDF renderer is the wkhtmltopdf program (Debian package "wkhtmltopdf"),
// run without a display; the HTML goes to it on standard input and the PDF
// comes back on standard output, so no file is left behind.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"

namespace VeradAzud::printing {

using veradazud_types::Result;

inline constexpr std::string_view PRINT_FOLDER = "veradazud-print";
// A document beyond this is refused before anything is written or started.
inline constexpr std::size_t MAX_HTML_BYTES = 16u << 20;
// A renderer output beyond this is refused rather than held in memory.
inline constexpr std::size_t MAX_PDF_BYTES = 256u << 20;

// Shows a file with the desktop's default program; the opener's message on
// failure. Replaceable for tests.
using Opener = std::function<Result<void>(std::string const& path)>;
void set_opener(Opener opener);

// "print-" + the UTC time "%Y%m%d-%H%M%S-%3f" + ".html".
std::string print_file_name(std::int64_t unix_millis);

// Writes `html` as a new file of the print folder under `temp_root` and
// returns its path. The folder is made 0700; a folder of that name that is a
// link, not a folder, or another user's is refused ("tempdir failed: ...").
// The file is created exclusively with mode 0600; when the name is taken a
// suffix "-1", "-2", ... is tried ("tempfile write failed: ..." else).
[[nodiscard]] Result<std::filesystem::path> write_print_file(std::filesystem::path const& temp_root,
                                                             std::string_view html, std::int64_t unix_millis);

// The temporary folder's print file, then the opener ("shell open failed: "
// and its message); the written file stays when the opener fails.
[[nodiscard]] Result<void> open_html_print(std::string_view html);

// The renderer's command line: A4 portrait, margins 12 mm with 14 mm at the
// bottom, HTML read from standard input, the PDF written to standard output.
std::vector<std::string> pdf_renderer_args();

// The fonts a document may name: "VevidUnicode", a Unicode system font, and
// "VevidUnicodeAlt", meant for a font of the program's own. No such font is
// carried here, so both names go to the same system font; with none
// readable neither is mapped and the renderer takes its usual sans-serif.
inline constexpr char UNICODE_FONT_FAMILY[] = "VevidUnicode";
inline constexpr char UNICODE_FONT_ALT_FAMILY[] = "VevidUnicodeAlt";
inline constexpr std::string_view FONT_FOLDER = "veradazud-fonts";

// The system font files tried for "VevidUnicode", in this order.
std::span<std::filesystem::path const> system_unicode_font_files();

struct FontFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};
// The first of `files` that reads completely; a missing or unreadable one is
// skipped.
std::optional<FontFile> read_system_unicode_font_bytes(
    std::span<std::filesystem::path const> files = system_unicode_font_files());

// The renderer's font configuration: the system's own, and both family names
// above bound to the family of `font`, whose file's folder it adds to the
// font folders. Empty when the bytes hold no font.
std::string pdf_font_config(FontFile const& font);

// The PDF file's bytes, or "pdf rendering failed: " and the renderer's
// message. The font families are those of the first readable file of
// `font_files`.
[[nodiscard]] Result<std::vector<std::uint8_t>> render_pdf(
    std::string_view html, std::span<std::filesystem::path const> font_files = system_unicode_font_files());

}  // namespace VeradAzud::printing
