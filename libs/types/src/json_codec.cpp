/*
 * Describes JSON values in words, stores members in both document types, and widens floats through
 * their shortest decimal spelling.
 */
#include "veradazud_types/json_codec.hpp"

#include <cstdlib>

namespace veradazud_types::json_codec {

std::string describe_found(Json const& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      // Plain decimal without exponent, shortest digits, ".0" on whole values
      // (1e23 reads "100000000000000000000000.0").
      double const d = v.get<double>();
      if (!std::isfinite(d)) return std::string("floating point `") + (std::isnan(d) ? "NaN" : d < 0 ? "-inf" : "inf") + "`";
      char buf[64];
      auto const res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
      std::string_view const sci(buf, static_cast<std::size_t>(res.ptr - buf));
      bool const negative = sci.front() == '-';
      std::size_t const e = sci.find('e');
      std::string digits;
      for (char const c : sci.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
      }
      int exp = 0;
      // from_chars accepts a leading '-' but not a '+', so a plus sign is stepped over first.
      std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
      int const point = exp + 1;  // digits before the decimal point
      std::string s = negative ? "-" : "";
      // The point lies left of the digits: 1.5e-03 has digits "15" and point -2, giving 0.0015.
      if (point <= 0) {
        s += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
      } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // The point lies at or past the last digit, so zeros fill the gap: 1.5e+03 has point 4,
        // giving 1500.0.
        s += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
      } else {
        // The point falls inside the digits: 1.25e+01 has point 2, giving 12.5.
        s += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
      }
      return "floating point `" + s + "`";
    }
    // Dumping the string as JSON adds the quotes and escapes, so a line break inside it shows as
    // \n.
    case Json::value_t::string: return "string " + Json(v.get_ref<std::string const&>()).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded";
  }
  return "value";
}

// A member that already has this key is overwritten.
void put_member(Json& out, std::string_view key, Json&& item) { out[std::string(key)] = std::move(item); }

void put_member(OrderedJson& out, std::string_view key, OrderedJson&& item) {
  out[std::string(key)] = std::move(item);
}

// Goes through text instead of a plain cast: 0.1f becomes the double 0.1, where a cast would give
// 0.10000000149011612. Infinities and NaN have no digits to keep and are cast directly.
double float_as_written(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  // Scientific form: the fewest significant digits (the plain form would
  // rather spell a large whole float out in full, 87061897216 for 8.70619e10).
  char buf[64];
  auto const res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  // from_chars, unlike strtod, ignores the process locale's decimal separator.
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

}  // namespace veradazud_types::json_codec
