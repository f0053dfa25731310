#pragma once
// Helpers shared by the tests of the settings sections: read a section from
// JSON text the way the settings document hands it over (as a parsed value),
// write it in the file's key order, and tables of expected texts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "veradazud_types/json_codec.hpp"

namespace vz_settings_test {

namespace jc = veradazud_types::json_codec;

// Compact JSON text of a record, keys in declaration order.
template <class T>
std::string written(T const& v) {
  return jc::to_json<jc::OrderedJson>(v).dump();
}

template <class T>
std::string written_default() {
  return written(T{});
}

// Reads T from JSON text; a failure is reported and gives T's default.
template <class T>
T read(std::string_view text) {
  auto const r = jc::from_json<T>(jc::Json::parse(text));
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? *r : T{};
}

// The error text of reading T from JSON text, or "<no error>".
template <class T>
std::string read_error(std::string_view text) {
  auto const r = jc::from_json<T>(jc::Json::parse(text));
  return r ? std::string("<no error>") : r.error();
}

// True when reading the text gives exactly T's default.
template <class T>
bool reads_as_default(std::string_view text) {
  auto const r = jc::from_json<T>(jc::Json::parse(text));
  return r && *r == T{};
}

// Written as text and read back, and written as a JSON value and read back.
template <class T>
bool round_trips(T const& v) {
  auto const from_text = jc::from_json<T>(jc::Json::parse(written(v)));
  auto const from_value = jc::from_json<T>(jc::to_json(v));
  return from_text && *from_text == v && from_value && *from_value == v;
}

struct DefaultCase {
  std::string (*write_default)();
  char const* expected;
};

struct ErrorCase {
  std::string (*read_error)(std::string_view);
  char const* text;
  char const* error;
};

struct DefaultReadCase {
  bool (*reads_as_default)(std::string_view);
  char const* text;
};

template <std::size_t N>
void check_defaults(DefaultCase const (&cases)[N]) {
  for (auto const& c : cases) EXPECT_EQ(c.write_default(), c.expected);
}

template <std::size_t N>
void check_errors(ErrorCase const (&cases)[N]) {
  for (auto const& c : cases) EXPECT_EQ(c.read_error(c.text), c.error) << c.text;
}

template <std::size_t N>
void check_default_reads(DefaultReadCase const (&cases)[N]) {
  for (auto const& c : cases) EXPECT_TRUE(c.reads_as_default(c.text)) << c.text;
}

}  // namespace vz_settings_test
