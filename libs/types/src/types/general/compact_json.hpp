#pragma once
// The one way the window's records become compact JSON text: keys in field
// order, floats in the shortest form that reads back (always with a fraction
// part). Only invalid UTF-8 in a text field can fail the writer; such bytes
// are then replaced rather than the record lost.

#include <string>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::general::detail {

template <class T>
std::string compact_json_text(T const& v) {
  auto const j = json_codec::to_json<json_codec::OrderedJson>(v);
  auto text = json_text::write_compact(j);
  if (!text) return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::move(*text);
}

}  // namespace veradazud_types::types::general::detail
