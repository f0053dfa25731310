#pragma once
// Debug text of described records, for log lines: the record's name and its
// fields by name, `Name { a: 1, b: "x" }`; an optional value as `Some(v)` or
// `None`; a list as `[a, b]`; an enumeration by its variant name; a variant
// with data as `Name(v)`, `Name(a, b)` or `Name { f: v }`. Texts are quoted and
// escaped.
//
// Logs never carry secrets or whole file contents: a byte list is shown only
// by its length (`<3 bytes>`), a field flagged DEBUG_SECRET is shown as
// `<redacted>` and one flagged DEBUG_SKIP is left out.
//
// Customisation: `void vz_debug(std::string& out, T const& v)` in T's namespace.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::debug_text {

inline constexpr std::string_view REDACTED = "<redacted>";

// Appends a quoted, escaped text.
void append_quoted(std::string& out, std::string_view s);
void append_float(std::string& out, double v, bool single);

namespace detail {
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_std_array : std::false_type {};
template <class T, std::size_t N> struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_byte_list : std::false_type {};
template <class A> struct is_byte_list<std::vector<std::uint8_t, A>> : std::true_type {};
template <std::size_t N> struct is_byte_list<std::array<std::uint8_t, N>> : std::true_type {};
template <class T>
concept CustomDebug = requires(std::string& s, T const& v) { vz_debug(s, v); };
}  // namespace detail

template <class T> void write(std::string& out, T const& v);
template <class T> void write_builtin(std::string& out, T const& v);

template <class T>
void write(std::string& out, T const& v) {
  if constexpr (detail::CustomDebug<T>) vz_debug(out, v);
  else write_builtin(out, v);
}

namespace detail {

template <class T, std::size_t I>
void write_field(std::string& out, T const& v, bool& first) {
  constexpr auto f = record::field_v<T, I>;
  if constexpr ((f.flags & record::DEBUG_SKIP) == 0) {
    out += first ? " { " : ", ";
    first = false;
    out += f.name;
    out += ": ";
    if constexpr ((f.flags & record::DEBUG_SECRET) != 0) out += REDACTED;
    else write(out, v.*(f.member));
  }
}

template <class T>
void write_fields(std::string& out, T const& v) {
  bool first = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_field<T, I>(out, v, first), ...);
  }(std::make_index_sequence<record::field_count<T>()>{});
  if (!first) out += " }";
}

template <class T, std::size_t I>
void write_value(std::string& out, T const& v) {
  constexpr auto f = record::field_v<T, I>;
  if constexpr (I > 0) out += ", ";
  if constexpr ((f.flags & record::DEBUG_SECRET) != 0) out += REDACTED;
  else write(out, v.*(f.member));
}

template <class T>
void write_values(std::string& out, T const& v) {
  out += '(';
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_value<T, I>(out, v), ...);
  }(std::make_index_sequence<record::field_count<T>()>{});
  out += ')';
}

// A record or a variant alternative: name, then its values or fields.
template <class T>
void write_record(std::string& out, T const& v) {
  out += record_name(static_cast<T const*>(nullptr));
  constexpr auto shape = record::shape_of<T>();
  if constexpr (shape == record::Shape::Value || shape == record::Shape::Tuple) write_values(out, v);
  else if constexpr (shape == record::Shape::Fields) write_fields(out, v);
}

}  // namespace detail

template <class T>
void write_builtin(std::string& out, T const& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    append_float(out, v, std::is_same_v<T, float>);
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto const r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_quoted(out, v);
  } else if constexpr (record::is_optional_v<T>) {
    if (v) {
      out += "Some(";
      write(out, *v);
      out += ')';
    } else {
      out += "None";
    }
  } else if constexpr (record::is_box_v<T>) {
    write(out, *v);
  } else if constexpr (detail::is_byte_list<T>::value) {
    out += '<';
    out += std::to_string(v.size());
    out += " bytes>";
  } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
    out += '[';
    bool first = true;
    for (auto const& e : v) {
      if (!first) out += ", ";
      first = false;
      write(out, e);
    }
    out += ']';
  } else if constexpr (record::NamedEnum<T>) {
    out += record::enum_to_debug_name(v).value_or("?");
  } else if constexpr (record::DataEnum<T>) {
    std::visit([&](auto const& alt) { detail::write_record(out, alt); }, v.value);
  } else if constexpr (record::Described<T>) {
    detail::write_record(out, v);
  } else {
    static_assert(sizeof(T) == 0, "no debug text for this type");
  }
}

template <class T>
std::string to_debug(T const& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace veradazud_types::debug_text
