/*
 * Appends strings and floating-point numbers to a caller's buffer in a readable debug form.
 */
#include "veradazud_types/debug_text.hpp"

namespace veradazud_types::debug_text {

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char const ch : s) {
    auto const c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char digits[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_float(std::string& out, double v, bool single) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  // The float overload gives the shortest digits for float precision; without the cast 0.1f would
  // print as 0.10000000149011612.
  auto const r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                        : std::to_chars(buf, buf + sizeof buf, v);
  std::string_view const s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  // A whole number in plain form gains a fraction, so 3 becomes 3.0, while 1e+30 stays as it is.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace veradazud_types::debug_text
