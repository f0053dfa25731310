#pragma once
// The generic JSON codec over described records (see record.hpp).
//
// Include this only from .cpp files: it pulls in nlohmann/json.
//
// Encoding writes every field in declaration order (an absent optional as
// null unless SKIP_IF_NONE); use nlohmann::ordered_json as J to keep that
// order in the output, nlohmann::json to get ascending key order.
//
// Decoding follows the conventions of the system's JSON reader: a record
// accepts an object (members decoded in the object's order, unknown keys
// skipped, a missing optional is empty, a DEFAULT_IF_MISSING field takes its
// reading default, any other missing field fails with "missing field `name`",
// checked in declaration order after the members) or an array of its fields by
// position; every other value fails with
// "invalid type: {found}, expected struct {Name}". An enumeration accepts its
// name as a string or an object of one member {"Name": null}. Error texts are
// those of that reader ("invalid type: ...", "invalid value: ...",
// "invalid length ...", "unknown variant ..."), without a position; a short
// array names the position of the first missing field without a default. An
// enumeration also reads its aliases (enum_aliases in record.hpp). The same
// rules read JSON text in one pass in json_text.hpp.
//
// Customisation: a type may provide, in its namespace,
//   template <class J> void vz_json_encode(J& out, T const& v);
//   veradazud_types::Result<void> vz_json_decode(nlohmann::json const& in, T& out);
// and both are used instead of the built-in rules.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::json_codec {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The reader's description of a value met where something else was expected:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe_found(Json const& v);

// Sets out[key] = item (kept out of line: every field of every record uses it).
void put_member(Json& out, std::string_view key, Json&& item);
void put_member(OrderedJson& out, std::string_view key, OrderedJson&& item);

// Shortest decimal text of a float that reads back as the same float, as a
// double (so that 0.1f is written as 0.1, not 0.10000000149011612).
double float_as_written(float f);

namespace detail {

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_std_array : std::false_type {};
template <class T, std::size_t N> struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class V, class C, class A> struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class J, class T>
concept CustomEncode = requires(J& j, T const& v) { vz_json_encode(j, v); };
template <class T>
concept CustomDecode = requires(Json const& j, T& v) {
  { vz_json_decode(j, v) } -> std::same_as<Result<void>>;
};

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, long long>) return "i64";
  else if constexpr (std::is_same_v<T, unsigned long long>) return "u64";
  else return "integer";
}

inline Result<void> invalid_type(Json const& v, std::string_view expected) {
  return {in_error, "invalid type: " + describe_found(v) + ", expected " + std::string(expected)};
}

// "unknown variant `x`, expected ..." with the accepted names in declaration
// order, each value's own spellings (name and aliases) in byte order.
template <class E>
std::string unknown_variant(std::string const& name) {
  std::vector<std::string_view> accepted;
  for (auto const& [v, n] : record::names_of<E>()) {
    std::size_t const first = accepted.size();
    accepted.push_back(n);
    if constexpr (record::AliasedEnum<E>) {
      for (auto const& [av, an] : enum_aliases(static_cast<E const*>(nullptr))) {
        if (av == v) accepted.push_back(an);
      }
    }
    std::sort(accepted.begin() + static_cast<std::ptrdiff_t>(first), accepted.end());
  }
  std::string msg = "unknown variant `" + name + "`, ";
  if (accepted.empty()) return msg + "there are no variants";
  msg += "expected ";
  if (accepted.size() == 2) return msg + "`" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  if (accepted.size() > 2) msg += "one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += "`" + std::string(accepted[i]) + "`";
  }
  return msg;
}

template <class T>
std::string record_display_name() {
  if constexpr (requires { record_name(static_cast<T const*>(nullptr)); }) {
    return "struct " + std::string(record_name(static_cast<T const*>(nullptr)));
  } else {
    return "struct";
  }
}

}  // namespace detail

template <class J, class T>
void encode(J& out, T const& v);

template <class T>
Result<void> decode(Json const& in, T& out);

// What a field flagged JSON_MASK writes in place of its value.
inline constexpr char const* JSON_MASK_TEXT = "***";

namespace detail {
template <class J, class M> void encode_masked(J& out, M const& v);
template <class J, class T, std::size_t I> void encode_field(J& out, T const& v);
template <class J, class A> void encode_alternative(J& out, A const& a);
template <class V> Result<void> decode_data_enum(Json const& in, V& out);
}  // namespace detail

// ---- encoding -------------------------------------------------------------

template <class J, class T>
void encode(J& out, T const& v) {
  if constexpr (detail::CustomEncode<J, T>) {
    vz_json_encode(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = v;
  } else if constexpr (std::is_same_v<T, float>) {
    if (std::isfinite(v)) out = float_as_written(v);
    else out = nullptr;  // JSON has no NaN or infinity
  } else if constexpr (std::is_floating_point_v<T>) {
    if (std::isfinite(v)) out = static_cast<double>(v);
    else out = nullptr;
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) out = static_cast<std::int64_t>(v);
    else out = static_cast<std::uint64_t>(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = v;
  } else if constexpr (record::NamedEnum<T>) {
    auto const n = record::enum_to_name(v);
    out = n ? std::string(*n) : std::string();
  } else if constexpr (record::is_optional_v<T>) {
    if (v) encode(out, *v);
    else out = nullptr;
  } else if constexpr (record::is_box_v<T>) {
    encode(out, *v);
  } else if constexpr (record::DataEnum<T>) {
    std::visit([&](auto const& alt) { detail::encode_alternative(out, alt); }, v.value);
  } else if constexpr (detail::is_vector<T>::value || detail::is_std_array<T>::value) {
    out = J::array();
    for (auto const& e : v) {
      J item;
      encode(item, e);
      out.push_back(std::move(item));
    }
  } else if constexpr (detail::is_string_map<T>::value) {
    out = J::object();
    for (auto const& [k, e] : v) {
      J item;
      encode(item, e);
      out[k] = std::move(item);
    }
  } else if constexpr (record::Described<T>) {
    out = J::object();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (detail::encode_field<J, T, I>(out, v), ...);
    }(std::make_index_sequence<record::field_count<T>()>{});
  } else {
    static_assert(sizeof(T) == 0, "no JSON encoding for this type");
  }
}

namespace detail {

template <class J, class T, std::size_t I>
void encode_field(J& out, T const& v) {
  constexpr auto f = record::field_v<T, I>;
  using M = typename std::remove_cvref_t<decltype(f)>::value_type;
  if constexpr ((f.flags & record::JSON_SKIP) == 0) {
    auto const& m = v.*(f.member);
    if constexpr (record::is_optional_v<M> && (f.flags & record::SKIP_IF_NONE) != 0) {
      if (!m) return;
    }
    J item;
    if constexpr ((f.flags & record::JSON_MASK) != 0) encode_masked(item, m);
    else encode(item, m);
    put_member(out, f.name, std::move(item));
  }
}

// A secret written as a mask: a present value becomes "***", an absent one null.
template <class J, class M>
void encode_masked(J& out, M const& v) {
  if constexpr (record::is_optional_v<M>) {
    if (v) out = JSON_MASK_TEXT;
    else out = nullptr;
  } else {
    out = JSON_MASK_TEXT;
  }
}

// A variant of an enumeration with data, tagged by its name outside the
// payload: a unit variant is the name as a string; any other is an object with
// the name as its one key, whose value is the one value, the array of the
// values, or the object of the named fields.
template <class J, class A>
void encode_alternative(J& out, A const& a) {
  std::string const name(record_name(static_cast<A const*>(nullptr)));
  constexpr auto shape = record::shape_of<A>();
  if constexpr (shape == record::Shape::Unit) {
    out = name;
  } else {
    J inner;
    if constexpr (shape == record::Shape::Value) {
      encode(inner, record::field_at<A, 0>().of(a));
    } else if constexpr (shape == record::Shape::Tuple) {
      inner = J::array();
      record::for_each_field<A>([&](auto const& f) {
        J item;
        encode(item, f.of(a));
        inner.push_back(std::move(item));
      });
    } else {
      encode(inner, a);
    }
    out = J::object();
    out[name] = std::move(inner);
  }
}

}  // namespace detail

template <class J = Json, class T>
J to_json(T const& v) {
  J out;
  encode(out, v);
  return out;
}

// ---- path tracking ---------------------------------------------------------
//
// A decode may record where its first failure arose: the steps from the root
// of the decoded value to the innermost value being decoded. Entering an
// object member adds its key as written (an alias as written too), entering an
// array element its position, entering the content of an enumeration variant
// given as a single-key object the variant's name. A failure raised by a
// record after its members were read (a missing member, a wrong array length)
// has the record's own path.

struct PathStep {
  enum class Kind : std::uint8_t { Key, Index };
  Kind kind = Kind::Key;
  std::string key;
  std::size_t index = 0;

  static PathStep of_key(std::string k) { return PathStep{Kind::Key, std::move(k), 0}; }
  static PathStep of_index(std::size_t i) { return PathStep{Kind::Index, {}, i}; }
  bool operator==(PathStep const&) const = default;
};
using Path = std::vector<PathStep>;

namespace detail {

struct PathTracker {
  Path current;
  std::optional<Path> failed;
};

inline thread_local PathTracker* active_tracker = nullptr;

// Adds one step for the duration of a scope, only while a tracker is active.
class StepScope {
 public:
  explicit StepScope(std::string_view key) : on_(active_tracker != nullptr) {
    if (on_) active_tracker->current.push_back(PathStep::of_key(std::string(key)));
  }
  explicit StepScope(std::size_t index) : on_(active_tracker != nullptr) {
    if (on_) active_tracker->current.push_back(PathStep::of_index(index));
  }
  ~StepScope() {
    if (on_) active_tracker->current.pop_back();
  }
  StepScope(StepScope const&) = delete;
  StepScope& operator=(StepScope const&) = delete;

 private:
  bool on_;
};

// The innermost level that meets an error writes its position; the levels
// that pass the error on leave it as it is.
inline void note_failure() {
  if (active_tracker != nullptr && !active_tracker->failed) active_tracker->failed = active_tracker->current;
}

inline std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
inline std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
inline constexpr std::string_view SINGLE_KEY_MAP = "invalid value: map, expected map with a single key";

template <class T>
constexpr std::size_t json_field_count() {
  std::size_t n = 0;
  record::for_each_field<T>([&](auto const& f) {
    if (!f.has(record::JSON_SKIP)) ++n;
  });
  return n;
}

// Index (in the field table) of the field that `key` names, or the table size.
template <class T>
std::size_t field_index(std::string_view key) {
  std::size_t i = 0;
  std::size_t found = record::field_count<T>();
  record::all_fields<T>([&](auto const& f) {
    std::size_t const mine = i++;
    if (f.has(record::JSON_SKIP)) return true;
    if (key == f.name || (!f.alias.empty() && key == f.alias)) {
      found = mine;
      return false;
    }
    return true;
  });
  return found;
}

// Calls fn(field) for the field at table index `idx`.
template <class T, class F>
void with_field(std::size_t idx, F&& fn) {
  std::size_t i = 0;
  record::all_fields<T>([&](auto const& f) {
    if (i++ != idx) return true;
    fn(f);
    return false;
  });
}

// After the members of an object form: the first required field absent, in
// declaration order, fails; absent optionals without a reading default are empty.
template <class T, std::size_t N>
Result<void> finish_object(T& tmp, std::array<bool, N> const& seen) {
  std::size_t i = 0;
  Result<void> r;
  record::all_fields<T>([&](auto const& f) {
    std::size_t const mine = i++;
    if (f.has(record::JSON_SKIP) || seen[mine] || f.has(record::DEFAULT_IF_MISSING)) return true;
    using M = typename std::remove_cvref_t<decltype(f)>::value_type;
    if constexpr (record::is_optional_v<M>) {
      f.of(tmp).reset();
      return true;
    } else {
      r = {in_error, missing_field(f.name)};
      return false;
    }
  });
  return r;
}

}  // namespace detail

// ---- decoding -------------------------------------------------------------

template <class T>
Result<void> decode_integer(Json const& in, T& out) {
  auto const name = detail::int_name<T>();
  if (in.is_number_unsigned()) {
    auto const u = in.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return {in_error, "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(name)};
    }
    out = static_cast<T>(u);
    return {};
  }
  if (in.is_number_integer()) {
    auto const s = in.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (s < 0) return {in_error, "invalid value: integer `" + std::to_string(s) + "`, expected " + std::string(name)};
      if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return {in_error, "invalid value: integer `" + std::to_string(s) + "`, expected " + std::string(name)};
      }
    } else {
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return {in_error, "invalid value: integer `" + std::to_string(s) + "`, expected " + std::string(name)};
      }
    }
    out = static_cast<T>(s);
    return {};
  }
  return detail::invalid_type(in, name);
}

// A record from an object (members met in the object's order, which for this
// JSON value is ascending byte order of the keys) or from an array of its
// fields by position. Missing members take the record's reading defaults
// (record::missing_defaults); `out` is only assigned when the whole record read.
template <class T>
Result<void> decode_record(Json const& in, T& out) {
  if (in.is_object()) {
    T tmp = record::missing_defaults<T>();
    constexpr std::size_t N = record::field_count<T>();
    std::array<bool, N> seen{};
    for (auto it = in.begin(); it != in.end(); ++it) {
      std::size_t const idx = detail::field_index<T>(it.key());
      if (idx == N) continue;  // unrecognised: passed over unexamined
      Result<void> r;
      detail::with_field<T>(idx, [&](auto const& f) {
        if (seen[idx]) {
          r = {in_error, detail::duplicate_field(f.name)};
          return;
        }
        seen[idx] = true;
        detail::StepScope step(it.key());
        r = decode(it.value(), f.of(tmp));
      });
      if (!r) return r;
    }
    VZ_TRY(detail::finish_object(tmp, seen));
    out = std::move(tmp);
    return {};
  }
  if (in.is_array()) {
    T tmp = record::missing_defaults<T>();
    std::size_t const n = in.size();
    constexpr std::size_t expected = detail::json_field_count<T>();
    std::size_t i = 0;
    Result<void> r;
    record::all_fields<T>([&](auto const& f) {
      if (f.has(record::JSON_SKIP)) return true;
      if (i >= n) {
        if (f.has(record::DEFAULT_IF_MISSING)) {
          ++i;
          return true;
        }
        r = {in_error, "invalid length " + std::to_string(i) + ", expected " + detail::record_display_name<T>() +
                           " with " + std::to_string(expected) + " elements"};
        return false;
      }
      detail::StepScope step(i);
      r = decode(in[i], f.of(tmp));
      ++i;
      return static_cast<bool>(r);
    });
    if (!r) return r;
    if (n > expected) {
      return {in_error, "invalid length " + std::to_string(n) + ", expected fewer elements in array"};
    }
    out = std::move(tmp);
    return {};
  }
  return detail::invalid_type(in, detail::record_display_name<T>());
}

// An enumeration without data: its name as a string, or an object of exactly
// one member whose key is the name and whose value is null.
template <record::NamedEnum T>
Result<void> decode_enum(Json const& in, T& out) {
  if (in.is_string()) {
    auto const& s = in.get_ref<std::string const&>();
    if (auto const e = record::enum_from_name<T>(s)) {
      out = *e;
      return {};
    }
    return {in_error, detail::unknown_variant<T>(s)};
  }
  if (in.is_object()) {
    if (in.size() != 1) return {in_error, std::string(detail::SINGLE_KEY_MAP)};
    auto const it = in.begin();
    auto const e = record::enum_from_name<T>(it.key());
    if (!e) return {in_error, detail::unknown_variant<T>(it.key())};
    detail::StepScope step(it.key());
    if (!it.value().is_null()) {
      detail::note_failure();
      return detail::invalid_type(it.value(), "unit");
    }
    out = *e;
    return {};
  }
  return detail::invalid_type(in, "string or map");
}

namespace detail {

template <class T>
Result<void> decode_any(Json const& in, T& out) {
  if constexpr (detail::CustomDecode<T>) {
    return vz_json_decode(in, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!in.is_boolean()) return detail::invalid_type(in, "a boolean");
    out = in.get<bool>();
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!in.is_number()) return detail::invalid_type(in, std::is_same_v<T, float> ? "f32" : "f64");
    out = static_cast<T>(in.get<double>());
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return decode_integer(in, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!in.is_string()) return detail::invalid_type(in, "a string");
    out = in.get_ref<std::string const&>();
    return {};
  } else if constexpr (record::NamedEnum<T>) {
    return decode_enum(in, out);
  } else if constexpr (record::is_box_v<T>) {
    return decode(in, *out);
  } else if constexpr (record::DataEnum<T>) {
    return detail::decode_data_enum(in, out);
  } else if constexpr (record::is_optional_v<T>) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    VZ_TRY(decode(in, v));
    out = std::move(v);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!in.is_array()) return detail::invalid_type(in, "a sequence");
    T v;
    v.reserve(in.size());
    std::size_t i = 0;
    for (auto const& e : in) {
      typename T::value_type item{};
      detail::StepScope step(i++);
      VZ_TRY(decode(e, item));
      v.push_back(std::move(item));
    }
    out = std::move(v);
    return {};
  } else if constexpr (detail::is_std_array<T>::value) {
    constexpr std::size_t N = std::tuple_size_v<T>;
    if (!in.is_array()) return detail::invalid_type(in, "an array of length " + std::to_string(N));
    if (in.size() != N) {
      return {in_error, "invalid length " + std::to_string(in.size()) + ", expected an array of length " + std::to_string(N)};
    }
    T v{};
    for (std::size_t i = 0; i < N; ++i) {
      detail::StepScope step(i);
      VZ_TRY(decode(in[i], v[i]));
    }
    out = std::move(v);
    return {};
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!in.is_object()) return detail::invalid_type(in, "a map");
    T m;
    for (auto it = in.begin(); it != in.end(); ++it) {
      typename T::mapped_type item{};
      detail::StepScope step(it.key());
      VZ_TRY(decode(it.value(), item));
      m.insert_or_assign(it.key(), std::move(item));
    }
    out = std::move(m);
    return {};
  } else if constexpr (record::Described<T>) {
    return decode_record(in, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
}


template <class V>
std::string variant_list() {
  std::string msg;
  bool first = true;
  auto add = [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((msg += (first ? "" : ", "), msg += "`",
      msg += record_name(static_cast<std::variant_alternative_t<I, typename V::Variant> const*>(nullptr)),
      msg += "`", first = false),
     ...);
  };
  add(std::make_index_sequence<std::variant_size_v<typename V::Variant>>{});
  return msg;
}

template <class A>
Result<void> decode_alternative(Json const* payload, A& a) {
  constexpr auto shape = record::shape_of<A>();
  if constexpr (shape == record::Shape::Unit) {
    if (payload && !payload->is_null()) return invalid_type(*payload, "unit variant");
    return {};
  } else {
    constexpr char const* kind = shape == record::Shape::Value   ? "newtype variant"
                                 : shape == record::Shape::Tuple ? "tuple variant"
                                                                 : "struct variant";
    if (!payload) return {in_error, std::string("invalid type: unit variant, expected ") + kind};
    if constexpr (shape == record::Shape::Value) {
      return decode(*payload, record::field_at<A, 0>().of(a));
    } else if constexpr (shape == record::Shape::Tuple) {
      constexpr std::size_t n = record::field_count<A>();
      if (!payload->is_array()) return invalid_type(*payload, kind);
      if (payload->size() != n) {
        return {in_error, "invalid length " + std::to_string(payload->size()) + ", expected tuple variant with " +
                              std::to_string(n) + " elements"};
      }
      std::size_t i = 0;
      Result<void> r;
      record::all_fields<A>([&](auto const& f) {
        r = decode((*payload)[i++], f.of(a));
        return static_cast<bool>(r);
      });
      return r;
    } else {
      return decode_record(*payload, a);
    }
  }
}

template <class V, std::size_t I>
Result<void> decode_alternative_at(Json const* payload, V& out) {
  using A = std::variant_alternative_t<I, typename V::Variant>;
  A a{};
  VZ_TRY(decode_alternative(payload, a));
  out.value.template emplace<I>(std::move(a));
  return {};
}

template <class V>
Result<void> decode_data_enum(Json const& in, V& out) {
  using Variant = typename V::Variant;
  std::string const* name = nullptr;
  Json const* payload = nullptr;
  if (in.is_string()) {
    name = &in.get_ref<std::string const&>();
  } else if (in.is_object()) {
    if (in.size() != 1) {
      return {in_error, "invalid value: map, expected map with a single key"};
    }
    name = &in.begin().key();
    payload = &in.begin().value();
  } else {
    return invalid_type(in, "string or map");
  }
  Result<void> r = {in_error, "unknown variant `" + *name + "`, expected one of " + variant_list<V>()};
  auto try_each = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((record_name(static_cast<std::variant_alternative_t<I, Variant> const*>(nullptr)) == *name
                ? (r = decode_alternative_at<V, I>(payload, out), true)
                : false) ||
           ...);
  };
  try_each(std::make_index_sequence<std::variant_size_v<Variant>>{});
  return r;
}

}  // namespace detail

template <class T>
Result<void> decode(Json const& in, T& out) {
  auto r = detail::decode_any(in, out);
  if (!r) detail::note_failure();
  return r;
}

// Decodes a whole value of type T, starting from T's default.
template <class T>
Result<T> from_json(Json const& in) {
  T v{};
  VZ_TRY(decode(in, v));
  return v;
}

// A decode failure together with the path of the value that failed.
struct TrackedError {
  std::string message;
  Path path;
};

// Decodes like from_json and, on failure, also gives the path of the first
// failing value (see "path tracking" above).
template <class T>
Result<T, TrackedError> from_json_tracked(Json const& in) {
  detail::PathTracker tracker;
  struct Install {
    detail::PathTracker* outer;
    ~Install() { detail::active_tracker = outer; }
  } const install{std::exchange(detail::active_tracker, &tracker)};
  T v{};
  auto r = decode(in, v);
  if (!r) return {in_error, TrackedError{std::move(r).error(), tracker.failed.value_or(Path{})}};
  return v;
}

}  // namespace veradazud_types::json_codec
