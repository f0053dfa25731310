#pragma once
// Helpers shared by the settings section tests: decode a section from JSON
// text and write it back as compact text in declaration order.

#include <string>
#include <string_view>

#include "veradazud_types/json_codec.hpp"

namespace settings_test {

namespace jc = veradazud_types::json_codec;

// Parses the text into a JSON value (a repeated key keeps its last value) and
// decodes T from it, as the settings readers of parsed documents do.
template <class T>
veradazud_types::Result<T> decode(std::string_view text) {
  return jc::from_json<T>(jc::Json::parse(text));
}

// The compact text form of a value, keys in declaration order.
template <class T>
std::string written(T const& v) {
  return jc::to_json<jc::OrderedJson>(v).dump();
}

// The JSON value form of a value, whose objects keep their keys sorted.
template <class T>
std::string written_as_value(T const& v) {
  return jc::to_json<jc::Json>(v).dump();
}

// Writing a value and reading it back gives an equal value.
template <class T>
bool round_trips(T const& v) {
  auto const back = jc::from_json<T>(jc::Json::parse(written(v)));
  return back && *back == v;
}

struct ErrorCase {
  char const* input;
  char const* error;
};

}  // namespace settings_test
