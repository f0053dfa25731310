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
      char buf[64];
      double const d = v.get<double>();
      auto const res = std::to_chars(buf, buf + sizeof buf, d);
      std::string s(buf, res.ptr);
      if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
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

void put_member(Json& out, std::string_view key, Json&& item) { out[std::string(key)] = std::move(item); }

void put_member(OrderedJson& out, std::string_view key, OrderedJson&& item) {
  out[std::string(key)] = std::move(item);
}

double float_as_written(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  auto const res = std::to_chars(buf, buf + sizeof buf, f);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace veradazud_types::json_codec
