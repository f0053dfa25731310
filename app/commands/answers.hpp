#pragma once
// A store's answer as a command's answer: its error text, or its value as
// JSON (null for a store call that returns nothing).
//
// Include from .cpp files only (JSON).

#include "dispatch/row.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

template <class T>
veradazud_types::Result<dispatch::Json> answer(veradazud_types::Result<T> const& r) {
  if (!r) return {veradazud_types::in_error, r.error()};
  return dispatch::ok(veradazud_types::json_codec::to_json(*r));
}

inline veradazud_types::Result<dispatch::Json> answer_null(veradazud_types::Result<void> const& r) {
  if (!r) return {veradazud_types::in_error, r.error()};
  return dispatch::ok(dispatch::Json());
}

}  // namespace VeradAzud::commands
