#pragma once
// A store's answer as a command's answer: its error text, or its value as
// JSON (null for a store call that returns nothing); a refusal; a store call
// under the connection's lock.
//
// Include from .cpp files only (JSON).

#include <string>

#include "dispatch/row.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

template <class T>
veradazud_types::Result<dispatch::Json> answer(veradazud_types::Result<T> const& r) {
  if (!r) return {veradazud_types::in_error, r.error()};
  return dispatch::ok(dispatch::to_json(*r));
}

// A command's refusal: the error text as its answer.
inline veradazud_types::Result<dispatch::Json> fail(std::string e) { return {veradazud_types::in_error, std::move(e)}; }

// Runs one store call under the connection's lock, released before the
// answer is shaped.
template <class State, class F>
auto with_conn(State const& state, F&& f) {
  auto conn = state.db->get_conn();
  return f(*conn);
}

inline veradazud_types::Result<dispatch::Json> answer_null(veradazud_types::Result<void> const& r) {
  if (!r) return {veradazud_types::in_error, r.error()};
  return dispatch::ok(dispatch::Json());
}

}  // namespace VeradAzud::commands
