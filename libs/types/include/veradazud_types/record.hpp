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
// In a namespace that holds many records (the client link's message set), the
// table and the name are better declared as hidden friends inside the struct,
// with the light `field_list` instead of a std::tuple: argument-dependent
// lookup then sees only the struct's own functions, and the compiler does not
// weigh hundreds of overloads for every record it encodes.
//
//   struct LogoutData {
//     std::int64_t paid_amount = 0;
//     ...
//     friend constexpr std::string_view record_name(LogoutData const*) { return "LogoutData"; }
//     friend constexpr auto fields(LogoutData const*) {
//       using namespace veradazud_types::record;
//       return field_list(field("paid_amount", &LogoutData::paid_amount), ...);
//     }
//   };
//
// Enumerations with data, and values held out of line (Box), are described
// further below.
//
// This header is deliberately light (no JSON): it is included by every record.

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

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
  // Debug text: the value is shown as a mask (passwords, keys, tokens), so that
  // a logged message never carries a secret.
  DEBUG_SECRET = 1u << 4,
  // JSON: a present value is written as a mask instead of its content.
  JSON_MASK = 1u << 5,
  // Debug text: the field is left out altogether.
  DEBUG_SKIP = 1u << 6,
  // A positional value of a variant alternative (a tuple-like variant such as
  // `ScreenShot(bytes, flag)`), as opposed to a named field. Alternatives whose
  // fields are all UNNAMED are written without field names in JSON and debug
  // text; on the wire nothing differs.
  UNNAMED = 1u << 7,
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

// A light field table: an aggregate of the fields, cheaper to instantiate and
// to compile than a std::tuple (which matters for the hundreds of records of
// the client link). `fields()` may return either this or a std::tuple.
//
//   friend constexpr auto fields(Member const*) {
//     return veradazud_types::record::field_list(field("id", &Member::id), ...);
//   }
template <std::size_t I, class F>
struct FieldLeaf {
  F f;
};
template <class Seq, class... F> struct FieldListImpl;
template <std::size_t... I, class... F>
struct FieldListImpl<std::index_sequence<I...>, F...> : FieldLeaf<I, F>... {
  static constexpr std::size_t size = sizeof...(F);
};
template <class... F>
using FieldList = FieldListImpl<std::index_sequence_for<F...>, F...>;

template <class... F>
constexpr FieldList<F...> field_list(F... f) {
  return FieldList<F...>{{f}...};
}

namespace detail {
template <class L> struct table_size;
template <class... F> struct table_size<std::tuple<F...>> : std::integral_constant<std::size_t, sizeof...(F)> {};
template <class S, class... F>
struct table_size<FieldListImpl<S, F...>> : std::integral_constant<std::size_t, sizeof...(F)> {};

template <std::size_t I, class F>
constexpr F const& leaf(FieldLeaf<I, F> const& l) {
  return l.f;
}
template <std::size_t I, class... F>
constexpr auto const& table_get(std::tuple<F...> const& t) {
  return std::get<I>(t);
}
template <std::size_t I, class S, class... F>
constexpr auto const& table_get(FieldListImpl<S, F...> const& t) {
  return leaf<I>(t);
}
}  // namespace detail

template <class T>
concept Described = requires { fields(static_cast<T const*>(nullptr)); };

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { enum_names(static_cast<E const*>(nullptr)); };

// The field table of T, evaluated once at compile time.
template <class T>
inline constexpr auto field_table = fields(static_cast<T const*>(nullptr));

template <Described T>
constexpr auto fields_of() {
  return field_table<T>;
}

template <Described T>
constexpr std::size_t field_count() {
  return detail::table_size<std::remove_cvref_t<decltype(field_table<T>)>>::value;
}

// The I-th field of T.
template <Described T, std::size_t I>
constexpr auto const& field_at() {
  return detail::table_get<I>(field_table<T>);
}

// The I-th field of T as a compile-time constant (its flags can drive
// `if constexpr`, its member pointer can be applied directly).
template <class T, std::size_t I>
inline constexpr auto field_v = detail::table_get<I>(field_table<T>);

// Calls f(field) for every field of T in declaration order.
template <Described T, class F>
constexpr void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(detail::table_get<I>(field_table<T>)), ...);
  }(std::make_index_sequence<field_count<T>()>{});
}

// Like for_each_field, but stops when f returns false. Returns false if stopped.
template <Described T, class F>
constexpr bool all_fields(F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (f(detail::table_get<I>(field_table<T>)) && ...);
  }(std::make_index_sequence<field_count<T>()>{});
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

// Enumerations may give their debug names (the variant names as the code
// spells them) apart from their JSON names, for instance JSON "deep_freeze"
// against debug `DeepFreeze`:
//   constexpr auto enum_debug_names(E const*) { return std::array{std::pair{E::A, "A"sv}, ...}; }
template <NamedEnum E>
constexpr std::optional<std::string_view> enum_to_debug_name(E e) {
  if constexpr (requires { enum_debug_names(static_cast<E const*>(nullptr)); }) {
    for (auto const& [v, n] : enum_debug_names(static_cast<E const*>(nullptr))) {
      if (v == e) return n;
    }
    return std::nullopt;
  } else {
    return enum_to_name(e);
  }
}

template <NamedEnum E>
constexpr std::size_t enum_count() {
  return names_of<E>().size();
}

// The index of an enumerator in its name table (= its wire index).
template <NamedEnum E>
inline constexpr auto enum_table = names_of<E>();

template <NamedEnum E>
constexpr std::optional<std::uint32_t> enum_index(E e) {
  auto const& table = enum_table<E>;
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    if (table[i].first == e) return i;
  }
  return std::nullopt;
}

template <NamedEnum E>
constexpr E enum_at(std::uint32_t i) {
  return enum_table<E>[i].first;
}

// ---- enumerations with data ------------------------------------------------
//
// An enumeration whose variants carry data is a struct that holds one
// std::variant of one struct per variant, in declaration order (the index is
// the wire code), and names itself with record_name:
//
//   struct RemoteClipboardItem {
//     struct Text { std::string value; ... };          // one unnamed value
//     struct Html { std::string html; std::string text; ... };  // named fields
//     using Variant = std::variant<Text, Html>;
//     Variant value;
//   };
//
// Every alternative is a described record whose record_name is the variant's
// name. Its shape follows from its fields: none (unit), one or more UNNAMED
// values (newtype or tuple), or named fields.
template <class T>
concept DataEnum = requires { typename T::Variant; } && requires(T& t) {
  { t.value } -> std::same_as<typename T::Variant&>;
};

enum class Shape { Unit, Value, Tuple, Fields };

template <Described A>
constexpr Shape shape_of() {
  constexpr std::size_t n = field_count<A>();
  if constexpr (n == 0) {
    return Shape::Unit;
  } else {
    constexpr bool unnamed = field_at<A, 0>().has(UNNAMED);
    if constexpr (!unnamed) return Shape::Fields;
    else if constexpr (n == 1) return Shape::Value;
    else return Shape::Tuple;
  }
}

template <class T>
constexpr std::string_view name_of() {
  return record_name(static_cast<T const*>(nullptr));
}

// ---- an owned value held out of line ---------------------------------------
//
// Box<T> keeps a large value on the heap so that the value holding it stays
// small (messages are moved through queues). It has value semantics: copying
// copies the pointee, and it always holds a value (a moved-from Box is empty
// and may only be assigned to or destroyed).
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit on purpose
  Box(Box const& o) : p_(std::make_unique<T>(*o)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(Box const& o) {
    if (this != &o) p_ = std::make_unique<T>(*o);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { assert(p_); return *p_; }
  T const& operator*() const { assert(p_); return *p_; }
  T* operator->() { assert(p_); return p_.get(); }
  T const* operator->() const { assert(p_); return p_.get(); }

  friend bool operator==(Box const& a, Box const& b) { return *a == *b; }

 private:
  std::unique_ptr<T> p_;
};

template <class T> struct is_box : std::false_type {};
template <class T> struct is_box<Box<T>> : std::true_type {};
template <class T> inline constexpr bool is_box_v = is_box<T>::value;

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool is_optional_v = is_optional<T>::value;

}  // namespace veradazud_types::record
