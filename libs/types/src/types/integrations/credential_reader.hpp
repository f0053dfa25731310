#pragma once
// Readers of records that carry credentials (keys, passwords, PINs). They read
// by the generic rules, but a failure's text never holds a value of the input:
// the reader's "invalid type: integer `1234`, expected ..." shows the value it
// met, and a PIN sent as a number must not reach a log or the window that way.

#include <string>

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::integrations::detail {

// The error text with the values it quotes after "invalid type: " or
// "invalid value: " (up to ", expected") left out: "integer `1234`" becomes
// "integer", "string \"x\"" becomes "string".
std::string without_input_values(std::string message);

template <class T>
Result<void> decode_credentials(nlohmann::json const& in, T& out) {
  auto r = json_codec::decode_record(in, out);
  if (!r) return {in_error, without_input_values(std::move(r).error())};
  return {};
}

}  // namespace veradazud_types::types::integrations::detail
