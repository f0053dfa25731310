#pragma once
// The record field-table mechanism.
//
// A record is a plain struct. Next to it, in the same namespace, one constexpr
// function lists its fields in declaration order; the JSON codec and the wire
// codec find it by argument-dependent lookup and derive every form from it:
//
//   struct Member { std::string id; std::optional<std::string> email; bool active = true; };
//   constexpr auto fields(Member const*) {
//     using veradazud_types::record::field;
//     return std::tuple{
//         field("id", &Member::id),
//         field("email", &Member::email),
//         field("active", &Member::active, veradazud_types::record::DEFAULT_IF_MISSING)};
//   }
//
// A field may answer to a second key when read (written always under its name):
//
//   field("dayEnd", &Menu::day_end, NONE, "day_end")
//
// Enumerations without data declare their name table the same way:
//
//   enum class Gender { Unknown, Female, Male };
//   constexpr auto enum_names(Gender const*) {
//     return std::array{std::pair{Gender::Unknown, std::string_view{"unknown"}}, ...};
//   }
//
// The name table lists every value exactly once, in declaration order, so a
// value's position in it is its wire index and the table's size the number of
// values. Extra spellings that readers accept but writers never produce go in
// a separate table of the same shape:
//
//   constexpr auto enum_aliases(HeroAnimationType const*) {
//     return std::array{std::pair{HeroAnimationType::Fade, std::string_view{"scale"}}, ...};
//   }
//
// `record_name(E const*)` names an enumeration the same way it names a record
// (the name that decoding errors carry).
//
// A record whose missing JSON keys take other values than its default
// (a record's default and its per-key defaults may differ field by field)
// declares, beside its field table,
//
//   IdleScreenConfig json_missing_defaults(IdleScreenConfig const*);
//
// returning a record that holds the per-key default of every
// DEFAULT_IF_MISSING field; without it the default-constructed record serves.
//
// This header is deliberately light (no JSON): it is included by every record.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace veradazud_types::record {

// Per-field attributes. Combine with |.
enum FieldFlags : std::uint32_t {
  NONE = 0,
  // JSON: a missing key takes the value the member has in a default-constructed
  // record instead of being an error.
  DEFAULT_IF_MISSING = 1u << 0,
  // Wire: a trailing field that older peers do not send; when the input ends
  // before it, it keeps its default value (only valid for a run of trailing fields).
  WIRE_TRAILING = 1u << 1,
  // JSON: the field is neither written nor read (runtime-only state).
  JSON_SKIP = 1u << 2,
  // JSON: an absent optional is left out instead of being written as null.
  SKIP_IF_NONE = 1u << 3,
};

template <class T, class M>
struct Field {
  using record_type = T;
  using value_type = M;
  std::string_view name;
  M T::*member;
  std::uint32_t flags = NONE;
  // A second key the field is also read from (empty: none).
  std::string_view alias = {};

  constexpr bool has(std::uint32_t f) const { return (flags & f) == f; }
  constexpr M& of(T& t) const { return t.*member; }
  constexpr M const& of(T const& t) const { return t.*member; }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, std::uint32_t flags = NONE,
                            std::string_view alias = {}) {
  return Field<T, M>{name, member, flags, alias};
}

template <class T>
concept Described = requires { fields(static_cast<T const*>(nullptr)); };

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { enum_names(static_cast<E const*>(nullptr)); };

template <Described T>
constexpr auto fields_of() {
  return fields(static_cast<T const*>(nullptr));
}

template <Described T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(fields_of<T>())>;
}

// Calls f(field) for every field of T in declaration order.
template <Described T, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](auto const&... fl) { (f(fl), ...); }, fields_of<T>());
}

// Like for_each_field, but stops when f returns false. Returns false if stopped.
template <Described T, class F>
constexpr bool all_fields(F&& f) {
  return std::apply([&](auto const&... fl) { return (f(fl) && ...); }, fields_of<T>());
}

// The record that missing keys of T start from when T is read from JSON:
// json_missing_defaults(T const*) when T declares one, else T{}.
template <class T>
T missing_defaults() {
  if constexpr (requires { json_missing_defaults(static_cast<T const*>(nullptr)); }) {
    return json_missing_defaults(static_cast<T const*>(nullptr));
  } else {
    return T{};
  }
}

template <class E>
concept AliasedEnum = NamedEnum<E> && requires { enum_aliases(static_cast<E const*>(nullptr)); };

template <NamedEnum E>
constexpr auto names_of() {
  return enum_names(static_cast<E const*>(nullptr));
}

template <NamedEnum E>
constexpr std::optional<std::string_view> enum_to_name(E e) {
  for (auto const& [v, n] : names_of<E>()) {
    if (v == e) return n;
  }
  return std::nullopt;
}

// Reads a value from its name or from one of its aliases.
template <NamedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  for (auto const& [v, n] : names_of<E>()) {
    if (n == name) return v;
  }
  if constexpr (AliasedEnum<E>) {
    for (auto const& [v, n] : enum_aliases(static_cast<E const*>(nullptr))) {
      if (n == name) return v;
    }
  }
  return std::nullopt;
}

// Field-wise equality for described records (records may also default operator==).
template <Described T>
constexpr bool fields_equal(T const& a, T const& b) {
  return all_fields<T>([&](auto const& f) { return f.of(a) == f.of(b); });
}

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool is_optional_v = is_optional<T>::value;

}  // namespace veradazud_types::record
