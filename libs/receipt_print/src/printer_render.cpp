// Receipt layout, wrapping, rasterising and the ESC/POS and PNG encoders.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/money.hpp"

// The receipt font, carried inside the program (see receipt_font.cpp).
extern "C" unsigned char const vz_receipt_font_start[];
// Points just past the last font byte; the Font constructor subtracts the start symbol from it to
// get the length.
extern "C" unsigned char const vz_receipt_font_end[];

namespace veradazud_server::models::cafeteria::printer {

namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

constexpr char LOG[] = "cafeteria::printer";
constexpr std::uint32_t BOTTOM_MARGIN = 12;
// First column of text that is not centred. wrap_sections takes 8 dots off the paper width, which
// is this offset on both sides, so change the two together.
constexpr std::uint32_t LEFT_OFFSET = 4;
// Rows sent per raster command. The command's height has its high byte fixed at zero, so this must
// stay below 256; guard_job_size also counts bands of 64.
constexpr std::uint32_t BAND_ROWS = 64;
constexpr std::uint32_t MAX_ESCPOS_ROWS = 65535;

// px is the size the font is drawn at, line_height the rows one text section takes up, and
// ascent_cap the furthest the baseline may lie below the top of the section.
struct SizeInfo {
  double px;
  std::uint32_t line_height;
  std::uint32_t ascent_cap;
};
constexpr SizeInfo size_info(TextSize s) {
  switch (s) {
    case TextSize::Large: return {36.0, 45, 43};
    case TextSize::Huge: return {64.0, 80, 78};
    case TextSize::Normal: break;
  }
  return {24.0, 30, 28};
}

// ---- UTF-8 -----------------------------------------------------------------

// The scalar values of a text; a malformed sequence counts as U+FFFD.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto const c = static_cast<unsigned char>(s[i]);
    // The sequence length follows from the high bits of the lead byte; 0 marks a byte that cannot
    // start a sequence, such as a stray continuation byte.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Checked before the loop below, which would otherwise read past the end of a text cut off in
    // mid-character.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto const b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses values written in more bytes than they need, surrogates and values above U+10FFFF.
    // C0 80, for example, yields 0, which is below 0x80 and so not a proper two-byte form.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Steps over one byte only, so a good character right after a broken one is still found. A
      // lone E2 82 therefore gives two U+FFFD.
      i += 1;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// The reverse of decode. It does not check its input, which must be a scalar value as decode
// delivers. U+20AC becomes E2 82 AC.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// sanitize drops these characters, and both GlyphCache::width and draw_text skip them, which keeps
// measured and drawn widths in step.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Includes the no-break spaces U+00A0 and U+202F, so wrap_sections may break a line there too.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Counts code points rather than bytes, so an accented letter stored in two bytes still takes one
// column.
std::size_t char_count(std::string_view s) { return decode(s).size(); }

// Only ever adds spaces: text already at or over the width comes back whole and makes the row
// longer. Callers that need a hard limit truncate first.
std::string pad(std::string_view s, std::size_t width, bool right) {
  auto const n = char_count(s);
  if (n >= width) return std::string(s);
  std::string fill(width - n, ' ');
  return right ? fill + std::string(s) : std::string(s) + fill;
}

// Stops at the largest value instead of wrapping round; a huge receipt would otherwise look small
// to guard_job_size.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// ---- The font --------------------------------------------------------------

struct Glyph {
  int xmin = 0;
  // Rows from the baseline up to the bottom edge of the bitmap, negative for letters that reach
  // below it. ymin + height is thus the height of the top edge above the baseline.
  int ymin = 0;
  int width = 0;
  int height = 0;
  double advance_width = 0;
  // Ink strength from 0 to 255, width * height values row by row with no padding.
  std::vector<std::uint8_t> coverage;
};

// One FreeType face over the embedded data, parsed once; FreeType faces are
// not safe for concurrent loads, so glyph loads take the lock (the per-job
// cache keeps that to one load per character and size).
class Font {
 public:
  // The object is deliberately left on the heap and not destroyed, so it stays usable while other
  // statics are torn down at exit. The language makes the first initialisation thread-safe.
  static Font& get() {
    static Font& f = *new Font();
    return f;
  }

  // A glyph that cannot be loaded comes back empty, and one that loads but cannot be rendered has
  // no dots; draw_text then simply paints nothing for it.
  Glyph rasterise(char32_t cp, double px) {
    std::lock_guard lk(mu_);
    Glyph g;
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is one pixel: 24 px becomes 1536.
    // The size stays set on the shared face, so setting it and loading must happen under one lock.
    FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(px * 64.0)), 72, 72);
    auto const index = FT_Get_Char_Index(face_, cp);  // 0: the missing-glyph shape
    if (FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return g;
    // Unhinted advance: 600 units of 1000 per character, 14.4 px at 24 px.
    g.advance_width = static_cast<double>(face_->glyph->linearHoriAdvance) / 65536.0;
    if (FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;
    auto const& bm = face_->glyph->bitmap;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.xmin = face_->glyph->bitmap_left;
    // bitmap_top measures from the baseline up to the top row. With a top of 17 and 20 rows, ymin
    // is -3.
    g.ymin = face_->glyph->bitmap_top - g.height;
    g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    for (int r = 0; r < g.height; ++r) {
      // The pitch is the distance between rows in FreeType's buffer and can exceed the width, so
      // rows are copied one at a time to leave the padding out.
      auto const* row = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      std::copy(row, row + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(r) * g.width);
    }
    return g;
  }

  // Advance in font units (1000 per em), unscaled.
  double advance_units(char32_t cp) {
    // FT_LOAD_NO_SCALE makes the result independent of whatever size rasterise last set on the
    // face. A failed load counts as zero width.
    std::lock_guard lk(mu_);
    auto const index = FT_Get_Char_Index(face_, cp);
    if (FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE) != 0) return 0;
    return static_cast<double>(face_->glyph->advance.x);
  }
  double units_per_em() const { return face_->units_per_EM; }

 private:
  // No receipt can be laid out without the font, so a failure here ends the process instead of
  // being passed on to callers.
  Font() {
    auto const size = static_cast<FT_Long>(vz_receipt_font_end - vz_receipt_font_start);
    if (FT_Init_FreeType(&lib_) != 0 || FT_New_Memory_Face(lib_, vz_receipt_font_start, size, 0, &face_) != 0) {
      std::fputs("embedded Noto Sans Mono must parse\n", stderr);
      std::abort();
    }
  }
  std::mutex mu_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// The per-call cache of rasterised glyphs and advances.
class GlyphCache {
 public:
  // The reference stays valid while further glyphs are added, since unordered_map does not move
  // its elements when it grows. draw_text relies on this when it keeps pointers.
  Glyph const& glyph(char32_t cp, TextSize size) {
    // The size fills the low byte and the code point the bits above it, so the same character in
    // two sizes gets two entries.
    auto const key = (static_cast<std::uint64_t>(cp) << 8) | static_cast<std::uint8_t>(size);
    auto it = glyphs_.find(key);
    if (it == glyphs_.end()) it = glyphs_.emplace(key, Font::get().rasterise(cp, size_info(size).px)).first;
    return it->second;
  }
  // Font units are cached once per character and scaled for each size, so measuring needs no
  // rasterising. 600 units of 1000 at 64 px make 38.4 px.
  double advance(char32_t cp, TextSize size) {
    auto it = units_.find(cp);
    if (it == units_.end()) it = units_.emplace(cp, Font::get().advance_units(cp)).first;
    return it->second * size_info(size).px / Font::get().units_per_em();
  }
  double width(std::vector<char32_t> const& text, TextSize size) {
    double w = 0;
    for (auto c : text)
      if (!is_control(c)) w += advance(c, size);
    return w;
  }

 private:
  std::unordered_map<std::uint64_t, Glyph> glyphs_;
  std::unordered_map<char32_t, double> units_;
};

// raster_height and render_sections both take heights from here, so the bitmap is as tall as the
// sections laid into it. A new section type needs its own overload, or std::visit will not
// compile.
std::uint32_t section_height(Section const& s) {
  struct H {
    // A Text is one printed line however long it is; wrap_sections has to split wide ones
    // beforehand.
    std::uint32_t operator()(Text const& t) const { return size_info(t.size).line_height; }
    std::uint32_t operator()(Separator const&) const { return 8; }
    std::uint32_t operator()(Gap const& g) const { return g.dots; }
    std::uint32_t operator()(Qr const& q) const {
      // Multiplied in 64 bits and then clamped, because the product of two 32-bit values could
      // wrap to a small height.
      auto const side = static_cast<std::uint64_t>(q.modules) * q.scale;
      return side > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                               : static_cast<std::uint32_t>(side);
    }
  };
  return std::visit(H{}, s);
}

std::uint32_t raster_height(Sections const& sections) {
  std::uint32_t h = 0;
  for (auto const& s : sections) h = sat_add(h, section_height(s));
  return sat_add(h, BOTTOM_MARGIN);
}

// Works in two passes: the first places the glyphs and finds the tallest, the second paints. The
// baseline depends on the whole line, so nothing can be painted before all characters are seen.
void draw_text(Bitmap& bm, Text const& t, std::int64_t top, GlyphCache& cache) {
  struct Placed {
    Glyph const* g;
    double pen;
  };
  std::vector<Placed> placed;
  double pen = 0;
  int ascent = 0;
  for (auto c : decode(t.text)) {
    if (is_control(c)) continue;
    auto const& g = cache.glyph(c, t.size);
    placed.push_back({&g, pen});
    pen += cache.advance(c, t.size);
    ascent = std::max(ascent, g.height + g.ymin);
  }
  std::int64_t left = LEFT_OFFSET;
  if (t.centered) {
    auto const w = static_cast<std::int64_t>(std::ceil(pen));
    // Text as wide as the paper or wider starts at column 0 and is clipped on the right. A width
    // of 100 on 400 dots starts at 150.
    left = w >= static_cast<std::int64_t>(bm.width) ? 0 : (static_cast<std::int64_t>(bm.width) - w) / 2;
  }
  auto const info = size_info(t.size);
  // The baseline lies as far down as the tallest glyph needs, up to the cap. In Normal size a
  // glyph rising 30 rows still gets a baseline at 28, so its top two rows reach above the section.
  auto const baseline = top + std::min<std::int64_t>(ascent, info.ascent_cap);
  auto put = [&](std::int64_t row, std::int64_t col, std::uint8_t v) {
    // Clips at the bitmap edges, since glyph offsets, overlong lines and the extra bold column can
    // all point outside.
    if (row < 0 || col < 0 || row >= bm.height || col >= bm.width) return;
    auto& dot = bm.pixels[static_cast<std::size_t>(row) * bm.width + static_cast<std::size_t>(col)];
    // Keeps the darker value, so the faint edge of one glyph or of the bold copy does not lighten
    // ink already there.
    dot = std::max(dot, v);
  };
  for (auto const& p : placed) {
    auto const& g = *p.g;
    auto const top_row = baseline - (g.ymin + g.height);
    // The pen stays fractional and is cut to a whole column only here, so rounding does not add up
    // along the line: at 14.4 per character the glyphs start from 0, 14, 28 and 43.
    auto const left_col = static_cast<std::int64_t>(std::trunc(p.pen)) + left + g.xmin;
    for (int r = 0; r < g.height; ++r) {
      for (int c = 0; c < g.width; ++c) {
        auto const v = g.coverage[static_cast<std::size_t>(r) * g.width + c];
        if (v == 0) continue;
        put(top_row + r, left_col + c, v);
        // Bold is the same glyph painted again one dot to the right; the advance is unchanged, so
        // bold text measures the same as plain.
        if (t.bold) put(top_row + r, left_col + c + 1, v);
      }
    }
  }
}

void draw_qr(Bitmap& bm, Qr const& q, std::int64_t top) {
  if (q.modules == 0 || q.scale == 0) return;
  auto const side = static_cast<std::int64_t>(q.modules) * q.scale;
  // A code wider than the bitmap starts at the left edge and loses its right side to the column
  // check below.
  std::int64_t const left = side > bm.width ? 0 : (static_cast<std::int64_t>(bm.width) - side) / 2;
  for (std::uint64_t r = 0; r < q.modules; ++r) {
    for (std::uint64_t c = 0; c < q.modules; ++c) {
      auto const idx = r * q.modules + c;
      // Modules past the end of the dark list count as light, so a list shorter than modules *
      // modules is not read out of bounds.
      if (idx >= q.dark.size() || q.dark[idx] == 0) continue;
      for (std::uint32_t dy = 0; dy < q.scale; ++dy) {
        auto const row = top + static_cast<std::int64_t>(r * q.scale + dy);
        if (row < 0 || row >= bm.height) continue;
        for (std::uint32_t dx = 0; dx < q.scale; ++dx) {
          auto const col = left + static_cast<std::int64_t>(c * q.scale + dx);
          if (col < 0 || col >= bm.width) continue;
          bm.pixels[static_cast<std::size_t>(row) * bm.width + static_cast<std::size_t>(col)] = 255;
        }
      }
    }
  }
}

// ---- PNG -------------------------------------------------------------------

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // PNG stores its numbers with the highest byte first, whatever the machine's own order.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The array of five is a four-letter chunk name plus the closing zero of the literal; only the
// four letters are written.
void put_chunk(std::vector<std::uint8_t>& out, char const (&type)[5], std::vector<std::uint8_t> const& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  auto const start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the name and the data but not the length, which is why start is taken
  // after the length is written.
  auto const crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

// ---- Formatters ------------------------------------------------------------

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto c : decode(text))
    if (!is_control(c)) encode(c, out);
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t max) {
  auto const cps = decode(text);
  if (cps.size() <= max) return std::string(text);
  std::string out;
  // Keeps max - 1 characters to leave room for the ellipsis appended below: a limit of 7 gives six
  // characters and the ellipsis.
  for (std::size_t i = 0; i + 1 < max; ++i) encode(cps[i], out);
  out += "\xE2\x80\xA6";
  return out;
}

// The columns and the single spaces between them add up to 2+1+7+1+6+1+8 = 26 characters, or 34 on
// wide paper. Only the name is cut; an overlong quantity or price widens the row.
std::string pad_row(std::string_view qty, std::string_view name, std::string_view unit_price,
                    std::string_view line_total, bool wide) {
  std::size_t const name_w = wide ? 13 : 7;
  return pad(qty, 2, true) + " " + pad(truncate_chars(name, name_w), name_w, false) + " " +
         pad(unit_price, wide ? 7 : 6, true) + " " + pad(line_total, wide ? 9 : 8, true);
}

// Uses the same 26 or 34 characters and the same last column as pad_row, so the totals line up
// under the line totals.
std::string pad_total_row(std::string_view label, std::string_view value, bool wide) {
  std::size_t const label_w = wide ? 21 : 14;
  return "  " + std::string(" ") + pad(truncate_chars(label, label_w), label_w, true) + " " +
         pad(value, wide ? 9 : 8, true);
}

std::string fmt_qty(double q) {
  // Whole quantities print without decimals and others with two: 3.0 gives 3 and 2.5 gives 2.50.
  if (std::fabs(q - std::trunc(q)) < 2.220446049250313e-16) {
    std::int64_t v = 0;
    if (std::isnan(q)) v = 0;
    else if (q >= 9.223372036854775807e18) v = std::numeric_limits<std::int64_t>::max();
    else if (q <= -9.223372036854775808e18) v = std::numeric_limits<std::int64_t>::min();
    else v = static_cast<std::int64_t>(q);
    return std::to_string(v);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", q);
  return buf;
}

std::string format_money_bare(std::int64_t amount, std::uint8_t digits) {
  auto const scale = static_cast<std::uint64_t>(veradazud_types::money::minor_scale_i64(digits));
  // The lowest 64-bit value has no positive counterpart, so 1 is added before negating and given
  // back in unsigned arithmetic: -5 becomes -(-4) + 1 = 5.
  std::uint64_t const mag = amount < 0 ? static_cast<std::uint64_t>(-(amount + 1)) + 1 : static_cast<std::uint64_t>(amount);
  auto const whole = std::to_string(mag / scale);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Puts a dot wherever the digits still to come are a multiple of three: 1234567 becomes
    // 1.234.567.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  std::string out = (amount < 0 ? "-" : "") + grouped;
  if (digits == 0) return out;
  auto frac = std::to_string(mag % scale);
  std::size_t const places = std::min<std::size_t>(digits, 9);
  // Restores the leading zeros that a plain number loses: with two digits, a remainder of 5 is
  // written as 05.
  if (frac.size() < places) frac.insert(0, places - frac.size(), '0');
  return out + "," + frac;
}

std::optional<std::int64_t> change_due(std::int64_t due, std::optional<std::int64_t> cash) {
  // No value means there is nothing to hand back: no cash amount is known, or it does not exceed
  // what is due. An exact payment therefore gives no value rather than 0.
  if (!cash || *cash <= due) return std::nullopt;
  std::int64_t out = 0;
  // As cash is greater than due, the difference can overflow only upwards, with a negative due, so
  // the maximum is the nearest value.
  if (__builtin_sub_overflow(*cash, due, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

// Gives an empty string for zero or negative times and when conversion fails. The result follows
// the time zone of the process.
std::string format_local_clock(std::int64_t unix_secs) {
  if (unix_secs <= 0) return {};
  auto const t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &tm) == 0) return {};
  return buf;
}

std::string format_now_clock() { return format_local_clock(static_cast<std::int64_t>(std::time(nullptr))); }

void push_header(Sections& out, PrinterConfig const& printer) {
  if (printer.header_text.empty()) return;
  out.push_back(Text{sanitize(printer.header_text), true, true, TextSize::Normal});
}

// Adds each gap together with the line it precedes, so leaving out the footer text or the address
// leaves no stray space.
void push_footer(Sections& out, PrinterConfig const& printer, bool with_web_address) {
  if (!printer.footer_text.empty()) {
    out.push_back(Gap{12});
    out.push_back(Text{sanitize(printer.footer_text), false, true, TextSize::Normal});
  }
  if (with_web_address) {
    out.push_back(Gap{6});
    out.push_back(Text{std::string(VENDOR_WEB_ADDRESS), false, true, TextSize::Normal});
  }
}

// ---- Wrapping and the ceiling ----------------------------------------------

double text_width(std::string_view text, TextSize size) {
  GlyphCache cache;
  return cache.width(decode(text), size);
}

// Fills lines greedily, word by word. A text that fits passes through untouched, inner spaces
// included; a text that is split has each run of spaces reduced to one, and its pieces keep the
// style.
Sections wrap_sections(Sections const& sections, bool wide) {
  double const budget = paper_dots(wide) - 8.0;
  GlyphCache cache;
  Sections out;
  out.reserve(sections.size());
  for (auto const& s : sections) {
    auto const* t = std::get_if<Text>(&s);
    if (!t) {
      out.push_back(s);
      continue;
    }
    auto const cps = decode(t->text);
    if (cache.width(cps, t->size) <= budget) {
      out.push_back(s);
      continue;
    }
    std::vector<std::vector<char32_t>> words;
    std::vector<char32_t> word;
    for (auto c : cps) {
      if (is_space(c)) {
        // A moved-from vector has unspecified contents, so it is cleared explicitly before the
        // next word is gathered.
        if (!word.empty()) words.push_back(std::move(word)), word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::vector<std::vector<char32_t>> lines;
    std::vector<char32_t> line;
    auto close = [&] {
      if (!line.empty()) lines.push_back(std::move(line)), line.clear();
    };
    for (auto const& w : words) {
      // Measures the line as it would look with the space and the new word, and leaves the real
      // line alone until that is known to fit.
      auto candidate = line;
      if (!candidate.empty()) candidate.push_back(' ');
      candidate.insert(candidate.end(), w.begin(), w.end());
      if (cache.width(candidate, t->size) <= budget) {
        line = std::move(candidate);
        continue;
      }
      // The word did not fit behind the current text, so that line is finished before the word is
      // tried on a line of its own.
      close();
      if (cache.width(w, t->size) <= budget) {
        line = w;
        continue;
      }
      // A word too wide for a whole line is split between characters. Its last piece stays open in
      // line, so the next word can still join it.
      for (auto c : w) {
        auto longer = line;
        longer.push_back(c);
        // The test for an empty line puts at least one character on each line, even one wider than
        // the budget, and so avoids emitting empty lines.
        if (!line.empty() && cache.width(longer, t->size) > budget) close();
        line.push_back(c);
      }
    }
    close();
    for (auto const& l : lines) {
      std::string text;
      for (auto c : l) encode(c, text);
      out.push_back(Text{std::move(text), t->bold, t->centered, t->size});
    }
  }
  return out;
}

// Works from the section heights alone and allocates no bitmap, so it can refuse a job before
// render_sections reserves one byte per dot.
Result<void> guard_job_size(Sections const& sections, bool wide) {
  auto const rows = raster_height(sections);
  // Packed dots plus the 8 header bytes of each 64-row band that render_to_escpos writes. 130 rows
  // make (130 + 63) / 64 = 3 bands, so 24 bytes of headers.
  auto const bytes = static_cast<std::uint64_t>(row_bytes(wide)) * rows + 8ull * ((rows + 63ull) / 64ull);
  if (rows <= MAX_JOB_ROWS && bytes <= MAX_JOB_BYTES) return {};
  vzlog::error(LOG, "refusing print job: exceeds the runaway ceiling",
               {{"rows", rows}, {"bytes", bytes}, {"max_rows", MAX_JOB_ROWS}, {"max_bytes", MAX_JOB_BYTES}});
  return {in_error, std::string(RECEIPT_TOO_LARGE)};
}

// ---- Rendering -------------------------------------------------------------

Bitmap render_sections(Sections const& sections, bool wide) {
  Bitmap bm;
  bm.width = paper_dots(wide);
  bm.height = raster_height(sections);
  // 0 is bare paper and 255 full ink. Widening before the product keeps it from wrapping in 32
  // bits.
  bm.pixels.assign(static_cast<std::size_t>(bm.width) * bm.height, 0);
  GlyphCache cache;
  std::int64_t top = 0;
  for (auto const& s : sections) {
    if (auto const* t = std::get_if<Text>(&s)) {
      draw_text(bm, *t, top, cache);
    } else if (std::holds_alternative<Separator>(s)) {
      // A separator takes 8 rows and inks the middle two, 3 and 4, leaving three blank rows on
      // either side.
      for (std::int64_t row = top + 3; row <= top + 4; ++row) {
        if (row < 0 || row >= bm.height) continue;
        std::fill_n(bm.pixels.begin() + static_cast<std::ptrdiff_t>(row * bm.width), bm.width, 255);
      }
    } else if (auto const* q = std::get_if<Qr>(&s)) {
      draw_qr(bm, *q, top);
    }
    // Must advance by the same heights raster_height summed. A Gap has no branch above: moving top
    // is all it does.
    top += section_height(s);
  }
  return bm;
}

std::vector<std::uint8_t> render_to_escpos(Sections const& sections, bool cut, bool wide) {
  auto const bm = render_sections(sections, wide);
  auto const b = row_bytes(wide);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(b) * bm.height + 64);
  out.insert(out.end(), {0x1B, 0x40, 0x1C, 0x2E});
  // Longer receipts end at this row. guard_job_size is a separate check that this function does
  // not call.
  std::uint32_t const rows = std::min(bm.height, MAX_ESCPOS_ROWS);
  for (std::uint32_t band = 0; band < rows; band += BAND_ROWS) {
    auto const n = std::min(BAND_ROWS, rows - band);
    // Width in bytes and height in rows each go out low byte first with a fixed zero high byte, so
    // b must stay below 256. The last band may be shorter: 130 rows are sent as 64, 64 and 2.
    out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(b), 0x00, static_cast<std::uint8_t>(n), 0x00});
    for (std::uint32_t r = band; r < band + n; ++r) {
      auto const* row = bm.pixels.data() + static_cast<std::size_t>(r) * bm.width;
      for (std::uint32_t k = 0; k < b; ++k) {
        std::uint8_t byte = 0;
        // The leftmost dot goes into the highest bit, and grey turns to black from 128 up. Dots of
        // 255, 0, 200, 100 and then blanks give 0xA0. The bitmap must be at least b * 8 dots wide
        // for these reads.
        for (int bit = 0; bit < 8; ++bit)
          if (row[k * 8 + bit] >= 128) byte |= static_cast<std::uint8_t>(0x80 >> bit);
        out.push_back(byte);
      }
    }
  }
  out.insert(out.end(), {0x0A, 0x0A, 0x0A});
  if (cut) out.insert(out.end(), {0x1D, 0x56, 0x41, 0x10});
  return out;
}

Result<std::vector<std::uint8_t>> bitmap_to_png(Bitmap const& bm) {
  // The size check matters because the rows below are read by width and height, not by the length
  // of the pixel list.
  if (bm.width == 0 || bm.height == 0 || bm.pixels.size() != static_cast<std::size_t>(bm.width) * bm.height)
    return {in_error, "png header: image has no rows or a size that does not match its dots"};
  std::vector<std::uint8_t> out;
  out.reserve(bm.pixels.size() / 4);
  out.insert(out.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  std::vector<std::uint8_t> ihdr;
  put_u32(ihdr, bm.width);
  put_u32(ihdr, bm.height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit greyscale, deflate, no interlace
  put_chunk(out, "IHDR", ihdr);
  std::vector<std::uint8_t> phys;
  // The unit is dots per metre: 203 / 0.0254 is about 7992.
  put_u32(phys, 7992);  // 203 dots per inch
  put_u32(phys, 7992);
  phys.push_back(1);  // unit: metre
  put_chunk(out, "pHYs", phys);
  // Each row: filter type 0, then the dots with paper white and ink black.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(bm.width + 1) * bm.height);
  for (std::uint32_t r = 0; r < bm.height; ++r) {
    raw.push_back(0);
    auto const* row = bm.pixels.data() + static_cast<std::size_t>(r) * bm.width;
    // The bitmap stores ink as 255 whereas greyscale PNG has 255 as white, so each value is
    // inverted. Unlike the printer output, the grey edges are kept.
    for (std::uint32_t c = 0; c < bm.width; ++c) raw.push_back(static_cast<std::uint8_t>(255 - row[c]));
  }
  // Goes in as the buffer's capacity, sized for the worst case, and comes back as the length
  // really used; the resize below then cuts off the unused tail before the chunk is written.
  uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_len);
  auto const rc = compress2(packed.data(), &packed_len, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return {in_error, std::string("png image data: ") + zError(rc)};
  packed.resize(packed_len);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace veradazud_server::models::cafeteria::printer
