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
      char buf[400];
      double const d = v.get<double>();
      if (!std::isfinite(d)) return std::string("floating point `") + (std::isnan(d) ? "NaN" : d < 0 ? "-inf" : "inf") + "`";
      auto const res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      std::string s(buf, res.ptr);
      if (s.find('.') == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case Json::value_t::string: return "string " + Json(v.get_ref<std::string const&>()).dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded";
  }
  return "value";
}

double float_as_written(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  auto const res = std::to_chars(buf, buf + sizeof buf, f);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace veradazud_types::json_codec
