#pragma once
// Reading a record from JSON text.
//
// A parsed JSON object can hold a key only once (the last one wins), so the
// rule that a record's key given twice fails the record can only be checked
// while the text is read. `record_from_json_text` does that for the keys of
// the record itself (the top-level object) and then decodes the parsed value
// with the generic codec. Only JSON white space may follow the value.
//
// Include this only from .cpp files: it pulls in nlohmann/json.

#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::json_text {

// Parses `text` as one JSON value. A key of the top-level object that is one
// of `watched` and occurs twice fails with "duplicate field `key`"; syntax
// errors and trailing text fail with the parser's message.
[[nodiscard]] Result<json_codec::Json> parse_watching_duplicates(std::string_view text,
                                                                std::vector<std::string_view> const& watched);

template <record::Described T>
std::vector<std::string_view> json_keys_of() {
  std::vector<std::string_view> keys;
  record::for_each_field<T>([&](auto const& f) {
    if (!f.has(record::JSON_SKIP)) keys.push_back(f.name);
  });
  return keys;
}

template <class T>
[[nodiscard]] Result<T> record_from_json_text(std::string_view text) {
  auto parsed = parse_watching_duplicates(text, json_keys_of<T>());
  if (!parsed) return {in_error, std::move(parsed).error()};
  return json_codec::from_json<T>(*parsed);
}

}  // namespace veradazud_types::json_text
