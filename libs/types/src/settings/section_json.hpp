#pragma once
// JSON reading rules shared by the settings sections beyond the generic
// record codec: the reader of enumerations without data.
//
// Include from .cpp files only (pulls in nlohmann/json through the codec).

#include <string>
#include <string_view>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::settings::detail {

using Json = nlohmann::json;

// "unknown variant `x`, expected `a`", "... expected `a` or `b`" or
// "... expected one of `a`, `b`, `c`", listing the names in declaration order.
template <record::NamedEnum E>
std::string unknown_variant(std::string_view got) {
  auto const names = record::names_of<E>();
  std::string msg = "unknown variant `" + std::string(got) + "`, expected ";
  if (names.size() == 1) return msg + "`" + std::string(names[0].second) + "`";
  if (names.size() == 2) {
    return msg + "`" + std::string(names[0].second) + "` or `" + std::string(names[1].second) + "`";
  }
  msg += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += "`" + std::string(names[i].second) + "`";
  }
  return msg;
}

// An enumeration without data is read from its name as a JSON string, or from
// an object with exactly one member whose key is the name and whose value is
// null. Names are matched byte for byte.
template <record::NamedEnum E>
Result<void> decode_unit_enum(Json const& in, E& out) {
  std::string name;
  Json const* payload = nullptr;
  if (in.is_string()) {
    name = in.get_ref<std::string const&>();
  } else if (in.is_object()) {
    if (in.size() != 1) return {in_error, "invalid value: map, expected map with a single key"};
    auto const it = in.begin();
    name = it.key();
    payload = &it.value();
  } else {
    return {in_error, "invalid type: " + json_codec::describe_found(in) + ", expected string or map"};
  }
  auto const value = record::enum_from_name<E>(name);
  if (!value) return {in_error, unknown_variant<E>(name)};
  if (payload && !payload->is_null()) {
    return {in_error, "invalid type: " + json_codec::describe_found(*payload) + ", expected unit"};
  }
  out = *value;
  return {};
}

}  // namespace veradazud_types::types::settings::detail
