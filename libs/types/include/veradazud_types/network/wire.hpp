#pragma once
// The client link's compact binary encoding: one generic codec over described
// records (record.hpp), used for every value that crosses the client link.
//
// The encoding is positional: fields in declaration order, no names, tags or
// record lengths. Integers of 16 to 64 bits are variable-length (one byte up to
// 250, else the marker 251, 252 or 253 and 2, 4 or 8 little-endian bytes),
// signed ones zigzag-mapped first; texts, byte lists and lists carry their
// length as a 64-bit variable-length integer; an optional value is a tag byte
// (0 absent, 1 present); an enumeration is its index as a 32-bit
// variable-length integer followed by its variant's fields.
//
// Encoding runs a size pass, reserves exactly that many bytes and then writes.
// Decoding is bounded: before every read and every allocation the reader
// claims bytes against a limit, so a hostile length or count can never make it
// allocate more than the limit (see Reader::claim and the list rule in read()).
//
// Customisation: a type may provide, in its namespace,
//   void vz_wire_size(Sizer&, T const&);
//   void vz_wire_write(Writer&, T const&);
//   bool vz_wire_read(Reader&, T&);
// and these are used instead of the built-in rules (the message enumeration
// does so, to keep its 205 variants in one translation unit).

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::network::wire {

// Claim limit of one envelope and of one wire-layer record.
inline constexpr std::uint64_t MESSAGE_LIMIT = 134217728;
// Claim limit of a request of the file link.
inline constexpr std::uint64_t FILE_LINK_LIMIT = 8192;

using Bytes = std::vector<std::uint8_t>;

// ---- decoding failures -------------------------------------------------------

enum class ErrorKind : std::uint8_t {
  EndOfInput,      // needed: how many more bytes were needed
  LimitExceeded,   // the claimed-bytes count would pass the limit
  IntegerWidth,    // width_read / width_announced (0 = the reserved marker 255), is_signed
  UnknownVariant,  // type, max_index, index
  InvalidBool,     // byte
  InvalidText,     // valid_up_to, error_len (absent when the text ends inside a sequence)
};

struct DecodeError {
  ErrorKind kind = ErrorKind::EndOfInput;
  std::uint64_t needed = 0;
  std::uint16_t width_read = 0;
  std::uint16_t width_announced = 0;
  bool is_signed = false;
  std::string type;
  std::uint64_t max_index = 0;
  std::uint64_t index = 0;
  std::uint8_t byte = 0;
  std::uint64_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;

  static DecodeError end_of_input(std::uint64_t needed);
  static DecodeError limit_exceeded();
  static DecodeError integer_width(std::uint16_t read, std::uint16_t announced, bool is_signed);
  static DecodeError unknown_variant(std::string type, std::uint64_t max_index, std::uint64_t index);
  static DecodeError invalid_bool(std::uint8_t byte);
  static DecodeError invalid_text(std::uint64_t valid_up_to, std::optional<std::uint8_t> error_len);

  // One line naming the kind and its values; the station server sends it
  // back after "decodeError:" to the sender of an envelope it cannot read.
  std::string text() const;

  friend bool operator==(DecodeError const&, DecodeError const&) = default;
};

// Lets Result<T, DecodeError>::value() report a broken invariant.
[[noreturn]] void throw_exception_from_error(DecodeError const& e, boost::source_location const& loc);

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above
// U+10FFFF). Returns the failure (how many bytes were valid and the length of
// the bad sequence when known) or nothing when the bytes are valid.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;
};
std::optional<Utf8Error> check_utf8(std::uint8_t const* p, std::size_t n);

// True when every byte is below 0x80 (the common case, checked inline).
inline bool is_ascii(std::uint8_t const* p, std::size_t n) {
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    acc |= w;
  }
  for (; i < n; ++i) acc |= p[i];
  return (acc & 0x8080808080808080ull) == 0;
}

// ---- the three passes --------------------------------------------------------

constexpr std::size_t varint_size(std::uint64_t v) {
  return v < 251 ? 1 : v <= 0xFFFF ? 3 : v <= 0xFFFFFFFFull ? 5 : 9;
}

constexpr std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
constexpr std::int64_t unzigzag(std::uint64_t u) {
  return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

struct Sizer {
  std::uint64_t n = 0;
  void add(std::uint64_t k) { n += k; }
};

// Writes into the bytes that the size pass measured. Writing past them would
// mean the two passes disagree: a broken invariant, which stops the process
// rather than corrupting memory.
class Writer {
 public:
  Writer(std::uint8_t* begin, std::uint8_t* end) : p_(begin), end_(end) {}
  void byte(std::uint8_t b) {
    room(1);
    *p_++ = b;
  }
  void raw(void const* p, std::size_t n) {
    room(n);
    if (n != 0) std::memcpy(p_, p, n);
    p_ += n;
  }
  void varint(std::uint64_t v) {
    if (v < 251) [[likely]] {
      byte(static_cast<std::uint8_t>(v));
    } else {
      varint_long(v);
    }
  }
  std::uint8_t* position() const { return p_; }

 private:
  void varint_long(std::uint64_t v) {
    if (v <= 0xFFFF) {
      room(3);
      p_[0] = 251;
      le(p_ + 1, v, 2);
      p_ += 3;
    } else if (v <= 0xFFFFFFFFull) {
      room(5);
      p_[0] = 252;
      le(p_ + 1, v, 4);
      p_ += 5;
    } else {
      room(9);
      p_[0] = 253;
      le(p_ + 1, v, 8);
      p_ += 9;
    }
  }
  void room(std::size_t n) const {
    if (n > static_cast<std::size_t>(end_ - p_)) [[unlikely]]
      std::terminate();
  }
  static void le(std::uint8_t* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint8_t* p_;
  std::uint8_t* end_;
};

// The input of one decode: the bytes, the read position and the claimed-bytes
// count, which starts at 0 and may reach the limit but never pass it. The
// first failure is kept; every read function returns false once it failed.
class Reader {
 public:
  Reader(std::span<std::uint8_t const> in, std::uint64_t limit)
      : begin_(in.data()), pos_(in.data()), end_(in.data() + in.size()), limit_(limit) {}

  bool claim(std::uint64_t n) {
    if (n > limit_ - claimed_) [[unlikely]]
      return fail_limit();
    claimed_ += n;
    return true;
  }
  void release(std::uint64_t n) { claimed_ -= std::min(n, claimed_); }

  // The next n bytes, or nullptr after failing with end of input.
  std::uint8_t const* take(std::size_t n) {
    std::size_t const left = static_cast<std::size_t>(end_ - pos_);
    if (n > left) [[unlikely]] {
      fail_end_of_input(n - left);
      return nullptr;
    }
    auto const* p = pos_;
    pos_ += n;
    return p;
  }

  // A variable-length integer of the given width (16, 32 or 64 bits).
  bool read_varint(std::uint64_t& out, std::uint16_t width, bool is_signed) {
    std::size_t const left = static_cast<std::size_t>(end_ - pos_);
    if (left != 0) [[likely]] {
      std::uint8_t const b = *pos_;
      if (b < 251) [[likely]] {
        out = b;
        ++pos_;
        return true;
      }
      // The long forms that the width allows, when their bytes are there.
      std::size_t const n = b == 251 ? 2 : b == 252 ? 4 : b == 253 ? 8 : 0;
      if (n != 0 && n * 8 <= width && n < left) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(pos_[1 + i]) << (8 * i);
        pos_ += 1 + n;
        out = v;
        return true;
      }
    }
    return read_varint_slow(out, width, is_signed);
  }

  // The failures, kept out of the read paths (they build texts).
  [[gnu::cold, gnu::noinline]] bool fail_limit();
  [[gnu::cold, gnu::noinline]] bool fail_end_of_input(std::uint64_t needed);
  [[gnu::cold, gnu::noinline]] bool fail_invalid_bool(std::uint8_t byte);
  [[gnu::cold, gnu::noinline]] bool fail_invalid_text(std::uint8_t const* p, std::size_t n);
  [[gnu::cold, gnu::noinline]] bool fail_unknown_variant(std::string (*type)(), std::uint64_t max_index,
                                                          std::uint64_t index);

  bool fail(DecodeError e) {
    if (!failed_) {
      err_ = std::move(e);
      failed_ = true;
    }
    return false;
  }
  bool failed() const { return failed_; }
  DecodeError const& error() const { return err_; }
  DecodeError take_error() { return std::move(err_); }
  // Forgives the failure (used by the lenient reading of trailing fields).
  void clear_error() {
    failed_ = false;
    err_ = {};
  }
  void skip_to_end() { pos_ = end_; }

  std::size_t consumed() const { return static_cast<std::size_t>(pos_ - begin_); }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }
  std::uint64_t claimed() const { return claimed_; }
  std::uint64_t limit() const { return limit_; }

 private:
  bool read_varint_slow(std::uint64_t& out, std::uint16_t width, bool is_signed);

  std::uint8_t const* begin_;
  std::uint8_t const* pos_;
  std::uint8_t const* end_;
  std::uint64_t claimed_ = 0;
  std::uint64_t limit_;
  bool failed_ = false;
  DecodeError err_;
};

// ---- type names for failures ---------------------------------------------------

namespace detail {
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_std_array : std::false_type {};
template <class T, std::size_t N> struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
concept CustomSize = requires(Sizer& s, T const& v) { vz_wire_size(s, v); };
template <class T>
concept CustomWrite = requires(Writer& w, T const& v) { vz_wire_write(w, v); };
template <class T>
concept CustomRead = requires(Reader& r, T& v) {
  { vz_wire_read(r, v) } -> std::same_as<bool>;
};
}  // namespace detail

template <class T>
std::string type_name() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, std::string>) return "String";
  else if constexpr (record::is_optional_v<T>) return "Option<" + type_name<typename T::value_type>() + ">";
  else if constexpr (record::is_box_v<T>) return type_name<std::remove_cvref_t<decltype(*std::declval<T const&>())>>();
  else if constexpr (detail::is_vector<T>::value) return "Vec<" + type_name<typename T::value_type>() + ">";
  else if constexpr (detail::is_std_array<T>::value)
    return "[" + type_name<typename T::value_type>() + "; " + std::to_string(std::tuple_size_v<T>) + "]";
  else if constexpr (requires { record_name(static_cast<T const*>(nullptr)); })
    return std::string(record_name(static_cast<T const*>(nullptr)));
  else return "value";
}

// ---- size pass -------------------------------------------------------------------

template <class T> void size(Sizer& s, T const& v);
template <class T> void write(Writer& w, T const& v);
template <class T> bool read(Reader& r, T& v);

// The built-in rules, also reachable by a type that customises (so that its
// customisation can defer to them).
template <class T> void size_builtin(Sizer& s, T const& v);
template <class T> void write_builtin(Writer& w, T const& v);
template <class T> bool read_builtin(Reader& r, T& v);

template <class T>
void size(Sizer& s, T const& v) {
  if constexpr (detail::CustomSize<T>) vz_wire_size(s, v);
  else size_builtin(s, v);
}

template <class T>
void size_builtin(Sizer& s, T const& v) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t>) {
    s.add(1);
  } else if constexpr (std::is_same_v<T, float>) {
    s.add(4);
  } else if constexpr (std::is_same_v<T, double>) {
    s.add(8);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    s.add(varint_size(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    s.add(varint_size(zigzag(v)));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    s.add(varint_size(v.size()) + v.size());
  } else if constexpr (record::is_optional_v<T>) {
    s.add(1);
    if (v) size(s, *v);
  } else if constexpr (record::is_box_v<T>) {
    size(s, *v);
  } else if constexpr (detail::is_vector<T>::value) {
    s.add(varint_size(v.size()));
    for (auto const& e : v) size(s, e);
  } else if constexpr (detail::is_std_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) s.add(std::tuple_size_v<T>);
    else for (auto const& e : v) size(s, e);
  } else if constexpr (record::NamedEnum<T>) {
    s.add(varint_size(record::enum_index(v).value_or(0)));
  } else if constexpr (record::DataEnum<T>) {
    s.add(varint_size(v.value.index()));
    std::visit([&](auto const& alt) { size(s, alt); }, v.value);
  } else if constexpr (record::Described<T>) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (size(s, v.*(record::field_v<T, I>.member)), ...);
    }(std::make_index_sequence<record::field_count<T>()>{});
  } else {
    static_assert(sizeof(T) == 0, "no wire encoding for this type");
  }
}

// ---- write pass ------------------------------------------------------------------

template <class T>
void write(Writer& w, T const& v) {
  if constexpr (detail::CustomWrite<T>) vz_wire_write(w, v);
  else write_builtin(w, v);
}

template <class T>
void write_builtin(Writer& w, T const& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.byte(v ? 1 : 0);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    w.byte(v);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, std::uint64_t>;
    U bits = std::bit_cast<U>(v);
    std::uint8_t buf[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) buf[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    w.raw(buf, sizeof(U));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.varint(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.varint(zigzag(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    w.varint(v.size());
    w.raw(v.data(), v.size());
  } else if constexpr (record::is_optional_v<T>) {
    if (v) {
      w.byte(1);
      write(w, *v);
    } else {
      w.byte(0);
    }
  } else if constexpr (record::is_box_v<T>) {
    write(w, *v);
  } else if constexpr (detail::is_vector<T>::value) {
    w.varint(v.size());
    for (auto const& e : v) write(w, e);
  } else if constexpr (detail::is_std_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) w.raw(v.data(), v.size());
    else for (auto const& e : v) write(w, e);
  } else if constexpr (record::NamedEnum<T>) {
    w.varint(record::enum_index(v).value_or(0));
  } else if constexpr (record::DataEnum<T>) {
    w.varint(v.value.index());
    std::visit([&](auto const& alt) { write(w, alt); }, v.value);
  } else if constexpr (record::Described<T>) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write(w, v.*(record::field_v<T, I>.member)), ...);
    }(std::make_index_sequence<record::field_count<T>()>{});
  } else {
    static_assert(sizeof(T) == 0, "no wire encoding for this type");
  }
}

// ---- read pass -------------------------------------------------------------------

namespace detail {

template <class T>
constexpr std::uint16_t int_width() {
  return static_cast<std::uint16_t>(sizeof(T) * 8);
}

template <class V, std::size_t I>
bool read_alternative(Reader& r, V& v) {
  using A = std::variant_alternative_t<I, V>;
  A alt{};
  if (!read(r, alt)) return false;
  v.template emplace<I>(std::move(alt));
  return true;
}

template <class V, std::size_t... I>
constexpr auto alternative_readers(std::index_sequence<I...>) {
  return std::array<bool (*)(Reader&, V&), sizeof...(I)>{&read_alternative<V, I>...};
}

// A default-constructed T, made once (the values that trailing fields take).
template <class T>
T const& default_record() {
  static T const* const value = new T{};  // lives as long as the process
  return *value;
}

// Reads one field; a field flagged WIRE_TRAILING is read leniently (the end of
// the input leaves the value it has in a default-constructed record).
template <class T, std::size_t I>
bool read_field(Reader& r, T& v) {
  constexpr auto f = record::field_v<T, I>;
  auto& m = v.*(f.member);
  if constexpr ((f.flags & record::WIRE_TRAILING) != 0) {
    if (read(r, m)) return true;
    if (r.error().kind != ErrorKind::EndOfInput) return false;
    // Older peers stop before this field: it and every later trailing field
    // take their defaults (the input is used up, so the later ones end the
    // same way).
    r.clear_error();
    r.skip_to_end();
    m = default_record<T>().*(f.member);
    return true;
  } else {
    return read(r, m);
  }
}

template <class T>
bool read_fields(Reader& r, T& v) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_field<T, I>(r, v) && ...);
  }(std::make_index_sequence<record::field_count<T>()>{});
}

}  // namespace detail

template <class T>
bool read(Reader& r, T& v) {
  if constexpr (detail::CustomRead<T>) return vz_wire_read(r, v);
  else return read_builtin(r, v);
}

template <class T>
bool read_builtin(Reader& r, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!r.claim(1)) return false;
    auto const* p = r.take(1);
    if (!p) return false;
    if (*p > 1) [[unlikely]]
      return r.fail_invalid_bool(*p);
    v = *p == 1;
    return true;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (!r.claim(1)) return false;
    auto const* p = r.take(1);
    if (!p) return false;
    v = *p;
    return true;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, std::uint64_t>;
    if (!r.claim(sizeof(U))) return false;
    auto const* p = r.take(sizeof(U));
    if (!p) return false;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>(p[i]) << (8 * i);
    v = std::bit_cast<T>(bits);
    return true;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    if (!r.claim(sizeof(T))) return false;
    std::uint64_t u = 0;
    if (!r.read_varint(u, detail::int_width<T>(), false)) return false;
    v = static_cast<T>(u);
    return true;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if (!r.claim(sizeof(T))) return false;
    std::uint64_t u = 0;
    if (!r.read_varint(u, detail::int_width<T>(), true)) return false;
    v = static_cast<T>(unzigzag(u));
    return true;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    std::uint64_t n = 0;
    if (!read(r, n)) return false;
    if (!r.claim(n)) return false;  // before any storage is taken
    auto const* p = r.take(static_cast<std::size_t>(n));
    if (!p) return false;
    // (The bytes were there, so n fits; saying so keeps the compiler from
    // warning about copies of impossible sizes.)
    if (n > static_cast<std::uint64_t>(PTRDIFF_MAX)) [[unlikely]]
      return r.fail_limit();
    if constexpr (std::is_same_v<T, std::string>) {
      if (!is_ascii(p, static_cast<std::size_t>(n)) && check_utf8(p, static_cast<std::size_t>(n))) [[unlikely]]
        return r.fail_invalid_text(p, static_cast<std::size_t>(n));
      v.assign(reinterpret_cast<char const*>(p), static_cast<std::size_t>(n));
    } else {
      v.assign(p, p + n);
    }
    return true;
  } else if constexpr (record::is_optional_v<T>) {
    if (!r.claim(1)) return false;
    auto const* p = r.take(1);
    if (!p) return false;
    if (*p == 0) {
      v.reset();
      return true;
    }
    if (*p != 1) [[unlikely]]
      return r.fail_unknown_variant(&type_name<T>, 1, *p);
    typename T::value_type inner{};
    if (!read(r, inner)) return false;
    v = std::move(inner);
    return true;
  } else if constexpr (record::is_box_v<T>) {
    return read(r, *v);
  } else if constexpr (detail::is_vector<T>::value) {
    using E = typename T::value_type;
    std::uint64_t n = 0;
    if (!read(r, n)) return false;
    constexpr std::uint64_t share = sizeof(E);
    if (n > (r.limit() - r.claimed()) / share) [[unlikely]]
      return r.fail_limit();
    r.claim(n * share);  // before storage is reserved
    T out;
    // Every element takes at least one byte on the wire in practice; never
    // reserve more elements than bytes are left.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, r.remaining())));
    for (std::uint64_t i = 0; i < n; ++i) {
      r.release(share);
      E e{};
      if (!read(r, e)) return false;
      out.push_back(std::move(e));
    }
    v = std::move(out);
    return true;
  } else if constexpr (detail::is_std_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      if (!r.claim(v.size())) return false;
      auto const* p = r.take(v.size());
      if (!p) return false;
      std::memcpy(v.data(), p, v.size());
      return true;
    } else {
      for (auto& e : v) {
        if (!read(r, e)) return false;
      }
      return true;
    }
  } else if constexpr (record::NamedEnum<T>) {
    if (!r.claim(4)) return false;
    std::uint64_t i = 0;
    if (!r.read_varint(i, 32, false)) return false;
    constexpr std::size_t count = record::enum_count<T>();
    if (i >= count) [[unlikely]]
      return r.fail_unknown_variant(&type_name<T>, count - 1, i);
    v = record::enum_at<T>(static_cast<std::uint32_t>(i));
    return true;
  } else if constexpr (record::DataEnum<T>) {
    using V = typename T::Variant;
    constexpr std::size_t count = std::variant_size_v<V>;
    if (!r.claim(4)) return false;
    std::uint64_t i = 0;
    if (!r.read_varint(i, 32, false)) return false;
    if (i >= count) [[unlikely]]
      return r.fail_unknown_variant(&type_name<T>, count - 1, i);
    static constexpr auto readers = detail::alternative_readers<V>(std::make_index_sequence<count>{});
    return readers[i](r, v.value);
  } else if constexpr (record::Described<T>) {
    return detail::read_fields(r, v);
  } else {
    static_assert(sizeof(T) == 0, "no wire decoding for this type");
  }
}

// ---- entries ---------------------------------------------------------------------

template <class T>
std::uint64_t encoded_size(T const& v) {
  Sizer s;
  size(s, v);
  return s.n;
}

// Appends the encoding of v to out (one reservation of the exact size).
template <class T>
void encode_into(Bytes& out, T const& v) {
  auto const n = static_cast<std::size_t>(encoded_size(v));
  auto const old = out.size();
  out.resize(old + n);
  Writer w(out.data() + old, out.data() + old + n);
  write(w, v);
  if (w.position() != out.data() + old + n) std::terminate();  // the passes disagree
}

// The encode entry: a new buffer of exactly the encoded size. Encoding has no
// failure of its own; the result type lets callers pass one on.
template <class T>
Result<Bytes> encode_wire(T const& v) {
  Bytes out;
  encode_into(out, v);
  return out;
}

template <class T>
struct Decoded {
  T value;
  std::size_t consumed = 0;
};

// The decode entry: one value from the start of `in` under `limit`, with the
// number of bytes consumed. Bytes after the value are not a failure.
template <class T>
Result<Decoded<T>, DecodeError> decode_wire(std::span<std::uint8_t const> in, std::uint64_t limit) {
  Reader r(in, limit);
  Decoded<T> d{};
  if (!read(r, d.value)) return {in_error, r.take_error()};
  d.consumed = r.consumed();
  return d;
}

}  // namespace veradazud_types::network::wire
