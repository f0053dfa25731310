#pragma once
// Helpers of the commerce record tests: the compact text a record is written
// as, and reading a record from a parsed UI value or from stored JSON text.

#include <string>
#include <string_view>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"

namespace commerce_test {

namespace jc = veradazud_types::json_codec;
using jc::Json;

template <class T>
std::string written(T const& v) {
  auto const text = veradazud_types::json_text::write_compact(jc::to_json<jc::OrderedJson>(v));
  return text ? *text : "<write failed: " + text.error() + ">";
}

// A record read from the parsed value of a UI argument.
template <class T>
veradazud_types::Result<T> read(std::string_view text) {
  return jc::from_json<T>(Json::parse(text));
}

// The error of a read that must fail ("<read>" when it did not fail).
template <class T>
std::string read_error(std::string_view text) {
  auto const r = read<T>(text);
  return r ? std::string("<read>") : r.error();
}

}  // namespace commerce_test
