#pragma once
// Reading and writing JSON text.
//
// Reading goes in one pass over the text straight into typed values, by the
// rules of json_codec's decoding of a JSON value (json_codec.hpp), with the
// differences that come from reading text:
//   - object members are met in the order in which they stand in the text;
//   - a key given twice in one record fails at its second occurrence with
//     "duplicate field `key`" (a map keeps the last value of a repeated key);
//   - the value of an unrecognised key is read for its syntax only, not kept;
//   - every error ends with " at line L column C": L counts from 1, C is the
//     number of bytes of line L read when the error arose (0 at its start).
// Objects and arrays may nest 127 deep ("recursion limit exceeded" beyond);
// a skipped value has no such limit and is skipped without recursion.
// Strings must be valid UTF-8. Input is never trusted: every path is bounded
// by the input's length.
//
// Types with a custom value decoder (vz_json_decode) are read as a JSON value
// first and handed to it: its errors are placed at the end of that value, and
// a key repeated inside it keeps its last value instead of failing. Prefer the
// generic rules (field flags, aliases, json_missing_defaults) where they fit.
//
// Writing produces pretty text (two spaces per level, "key": value, empty
// containers as {} and []) or compact text from a JSON value, with floats in
// the shortest form that reads back exactly (".0" on whole values).
//
// Include this only from .cpp files: it pulls in nlohmann/json.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::json_text {

using Json = json_codec::Json;
using OrderedJson = json_codec::OrderedJson;

inline constexpr int RECURSION_LIMIT = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}

  // The first error met, with its place ("... at line L column C").
  [[nodiscard]] std::string error_text() const;
  [[nodiscard]] bool failed() const { return err_.has_value(); }

  // Record an error and return false. fail() places it after what has been
  // read; fail_peek() after the next byte too (the byte that was looked at).
  bool fail(std::string msg);
  bool fail_peek(std::string msg);

  // Skips whitespace (space, tab, line feed, carriage return) and returns the
  // next byte without consuming it; nullopt at the end of the input.
  std::optional<char> peek_ws();
  void eat() { ++pos_; }

  // Nesting: call at '[' or '{' before eating it; leave() after the closing byte.
  bool enter();
  void leave() { --depth_; }

  // Tokens. read_string is called at the opening quote.
  bool read_string(std::string& out);
  // A value that is not an array or object: null, true, false, a number or a string.
  bool read_scalar(Json& out);
  // Any value, syntax only.
  bool skip_value();
  // Any value, as a JSON value (a repeated key keeps its last value).
  bool read_value(Json& out);
  // After the top-level value: only whitespace may follow.
  bool end();

  // Structure of objects and arrays (called inside them).
  // Sets `has` when another member follows (the reader then stands at its key).
  bool next_key(bool& first, bool& has);
  bool colon();
  // Sets `has` when another element follows.
  bool next_element(bool& first, bool& has);
  bool end_seq();

 private:
  bool string_body(std::string* out);
  bool number(Json* out);
  bool ident(std::string_view rest);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  struct Error {
    std::string message;
    std::size_t offset;
  };
  std::optional<Error> err_;
};

template <class T>
bool read(Reader& r, T& out);

namespace detail {

// A value of a kind that T does not accept: consume it if it is a scalar and
// let the value decoder word the error (or accept it: a scalar may be fine).
template <class T>
bool other_kind(Reader& r, T& out) {
  auto const c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c == '[' || *c == '{') {
    T probe{};
    auto const res = json_codec::decode(*c == '[' ? Json::array() : Json::object(), probe);
    return r.fail(res ? std::string("invalid type") : res.error());
  }
  Json v;
  if (!r.read_scalar(v)) return false;
  T tmp{};
  auto res = json_codec::decode(v, tmp);
  if (!res) return r.fail(std::move(res).error());
  out = std::move(tmp);
  return true;
}

template <class T>
bool read_record_object(Reader& r, T& out) {
  if (!r.enter()) return false;
  r.eat();
  T tmp = record::missing_defaults<T>();
  constexpr std::size_t N = record::field_count<T>();
  std::array<bool, N> seen{};
  bool first = true;
  std::string key;
  for (;;) {
    bool has = false;
    if (!r.next_key(first, has)) return false;
    if (!has) break;
    if (!r.read_string(key)) return false;
    std::size_t const idx = json_codec::detail::field_index<T>(key);
    if (idx < N && seen[idx]) {
      bool ok = true;
      json_codec::detail::with_field<T>(idx, [&](auto const& f) {
        ok = r.fail(json_codec::detail::duplicate_field(f.name));
      });
      return ok;
    }
    if (!r.colon()) return false;
    if (idx == N) {
      if (!r.skip_value()) return false;
      continue;
    }
    seen[idx] = true;
    bool ok = true;
    json_codec::detail::with_field<T>(idx, [&](auto const& f) { ok = read(r, f.of(tmp)); });
    if (!ok) return false;
  }
  r.eat();  // '}'
  r.leave();
  auto res = json_codec::detail::finish_object(tmp, seen);
  if (!res) return r.fail(std::move(res).error());
  out = std::move(tmp);
  return true;
}

template <class T>
bool read_record_array(Reader& r, T& out) {
  if (!r.enter()) return false;
  r.eat();
  T tmp = record::missing_defaults<T>();
  constexpr std::size_t expected = json_codec::detail::json_field_count<T>();
  bool first = true;
  bool exhausted = false;
  bool ok = true;
  std::optional<std::string> short_by;
  std::size_t i = 0;
  record::all_fields<T>([&](auto const& f) {
    if (f.has(record::JSON_SKIP)) return true;
    if (!exhausted) {
      bool has = false;
      if (!r.next_element(first, has)) return ok = false;
      exhausted = !has;
    }
    if (exhausted) {
      if (f.has(record::DEFAULT_IF_MISSING)) {
        ++i;
        return true;
      }
      short_by = "invalid length " + std::to_string(i) + ", expected " +
                 json_codec::detail::record_display_name<T>() + " with " + std::to_string(expected) + " elements";
      return false;
    }
    ++i;
    return ok = read(r, f.of(tmp));
  });
  if (!ok) return false;
  if (!r.end_seq()) return false;
  r.leave();
  if (short_by) return r.fail(std::move(*short_by));
  out = std::move(tmp);
  return true;
}

template <class T>
bool read_enum(Reader& r, T& out) {
  auto const c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c == '"') {
    std::string s;
    if (!r.read_string(s)) return false;
    auto res = json_codec::decode(Json(std::move(s)), out);
    return res ? true : r.fail(std::move(res).error());
  }
  if (*c != '{') return other_kind(r, out);
  if (!r.enter()) return false;
  r.eat();
  auto const k = r.peek_ws();
  if (!k) return r.fail_peek("EOF while parsing a value");
  if (*k == '}') return r.fail(std::string(json_codec::detail::SINGLE_KEY_MAP));
  if (*k != '"') return r.fail_peek("key must be a string");
  std::string name;
  if (!r.read_string(name)) return false;
  auto const e = record::enum_from_name<T>(name);
  if (!e) return r.fail(json_codec::detail::unknown_variant<T>(name));
  if (!r.colon()) return false;
  Json unit;
  auto const u = r.peek_ws();
  if (!u) return r.fail_peek("EOF while parsing a value");
  if (*u == '[') return r.fail("invalid type: sequence, expected unit");
  if (*u == '{') return r.fail("invalid type: map, expected unit");
  if (!r.read_scalar(unit)) return false;
  if (!unit.is_null()) return r.fail("invalid type: " + json_codec::describe_found(unit) + ", expected unit");
  auto const close = r.peek_ws();
  if (!close) return r.fail_peek("EOF while parsing an object");
  if (*close != '}') return r.fail(std::string(json_codec::detail::SINGLE_KEY_MAP));
  r.eat();
  r.leave();
  out = *e;
  return true;
}

template <class T>
bool read_vector(Reader& r, T& out) {
  auto const c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '[') return other_kind(r, out);
  if (!r.enter()) return false;
  r.eat();
  T v;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    typename T::value_type item{};
    if (!read(r, item)) return false;
    v.push_back(std::move(item));
  }
  if (!r.end_seq()) return false;
  r.leave();
  out = std::move(v);
  return true;
}

template <class T>
bool read_string_map(Reader& r, T& out) {
  auto const c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '{') return other_kind(r, out);
  if (!r.enter()) return false;
  r.eat();
  T m;
  bool first = true;
  std::string key;
  for (;;) {
    bool has = false;
    if (!r.next_key(first, has)) return false;
    if (!has) break;
    if (!r.read_string(key)) return false;
    if (!r.colon()) return false;
    typename T::mapped_type item{};
    if (!read(r, item)) return false;
    m.insert_or_assign(key, std::move(item));
  }
  r.eat();  // '}'
  r.leave();
  out = std::move(m);
  return true;
}

// Read as a JSON value, then decoded by the value rules.
template <class T>
bool read_via_value(Reader& r, T& out) {
  Json v;
  if (!r.read_value(v)) return false;
  T tmp{};
  auto res = json_codec::decode(v, tmp);
  if (!res) return r.fail(std::move(res).error());
  out = std::move(tmp);
  return true;
}

}  // namespace detail

template <class T>
bool read(Reader& r, T& out) {
  if constexpr (json_codec::detail::CustomDecode<T>) {
    return detail::read_via_value(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto const c = r.peek_ws();
    if (c == '"') return r.read_string(out);
    return detail::other_kind(r, out);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return detail::other_kind(r, out);
  } else if constexpr (record::NamedEnum<T>) {
    return detail::read_enum(r, out);
  } else if constexpr (record::is_optional_v<T>) {
    auto const c = r.peek_ws();
    if (c == 'n') {
      Json v;
      if (!r.read_scalar(v)) return false;
      out.reset();
      return true;
    }
    typename T::value_type v{};
    if (!read(r, v)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (json_codec::detail::is_vector<T>::value) {
    return detail::read_vector(r, out);
  } else if constexpr (json_codec::detail::is_string_map<T>::value) {
    return detail::read_string_map(r, out);
  } else if constexpr (record::Described<T>) {
    auto const c = r.peek_ws();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c == '{') return detail::read_record_object(r, out);
    if (*c == '[') return detail::read_record_array(r, out);
    return detail::other_kind(r, out);
  } else {
    return detail::read_via_value(r, out);
  }
}

// Reads a whole text as one T: the value, then only whitespace.
template <class T>
Result<T> from_text(std::string_view text) {
  Reader r(text);
  T v{};
  if (!read(r, v) || !r.end()) return {in_error, r.error_text()};
  return {boost::system::in_place_value, std::move(v)};
}

template <class T>
Result<T> from_bytes(std::span<std::uint8_t const> bytes) {
  return from_text<T>(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

// Reads a whole text as one JSON value (objects keep their keys sorted, a key
// repeated in one object keeps its last value).
Result<Json> parse(std::string_view text);

// ---- writing --------------------------------------------------------------

// Pretty text: "{" ... "}" with every member and element on a line of its own,
// indented by two spaces per level; no line break after the last byte.
// Fails only on a string that is not valid UTF-8.
Result<std::string> write_pretty(OrderedJson const& v);
Result<std::string> write_pretty(Json const& v);
// Compact text: no whitespace at all.
Result<std::string> write_compact(OrderedJson const& v);
Result<std::string> write_compact(Json const& v);

// The shortest decimal text that reads back as exactly `d`, with ".0" on
// whole values and an exponent outside [1e-5, 1e16); "null" when not finite.
std::string format_double(double d);

}  // namespace veradazud_types::json_text
