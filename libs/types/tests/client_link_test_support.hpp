#pragma once
// Helpers of the client link tests: hex byte strings and a filler that gives
// every field of a described record a value that is not its default (so that
// a round trip proves each field travels).

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/record.hpp"

namespace client_link_test {

namespace wire = veradazud_types::network::wire;
namespace rec = veradazud_types::record;

inline wire::Bytes hex(std::string_view s) {
  wire::Bytes out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// The bytes of a text, for building expected encodings by hand.
inline wire::Bytes text(std::string_view s) { return wire::Bytes(s.begin(), s.end()); }

inline wire::Bytes cat(std::initializer_list<wire::Bytes> parts) {
  wire::Bytes out;
  for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class T>
wire::Bytes enc(T const& v) {
  return wire::encode_wire(v).value();
}

template <class T> void fill(T& v, unsigned seed);

namespace detail {
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_array : std::false_type {};
template <class T, std::size_t N> struct is_array<std::array<T, N>> : std::true_type {};

template <class V, std::size_t I>
void fill_alternative(V& v, unsigned seed) {
  std::variant_alternative_t<I, typename V::Variant> a{};
  fill(a, seed);
  v.value.template emplace<I>(std::move(a));
}

template <class V, std::size_t... I>
void fill_at(V& v, std::size_t index, unsigned seed, std::index_sequence<I...>) {
  ((I == index ? (fill_alternative<V, I>(v, seed), true) : false) || ...);
}
}  // namespace detail

// Sets alternative `index` of an enumeration with data, its fields filled.
template <class V>
void fill_variant(V& v, std::size_t index, unsigned seed) {
  detail::fill_at(v, index, seed, std::make_index_sequence<std::variant_size_v<typename V::Variant>>{});
}

template <class T>
void fill(T& v, unsigned seed) {
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    v = static_cast<std::uint8_t>(200 + seed % 50);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    v = static_cast<std::uint16_t>(300 + seed);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    v = 70000 + seed;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    v = 5000000000ull + seed;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    v = -126 - static_cast<std::int32_t>(seed);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    v = -5000000000ll - seed;
  } else if constexpr (std::is_same_v<T, float>) {
    v = 12.5f + static_cast<float>(seed);
  } else if constexpr (std::is_same_v<T, double>) {
    v = 2.25 + seed;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = "t\u00e9xt " + std::to_string(seed);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    v = {0, 255, static_cast<std::uint8_t>(seed)};
  } else if constexpr (detail::is_array<T>::value) {
    for (std::size_t i = 0; i < v.size(); ++i) fill(v[i], seed + static_cast<unsigned>(i));
  } else if constexpr (rec::is_optional_v<T>) {
    typename T::value_type inner{};
    fill(inner, seed);
    v = std::move(inner);
  } else if constexpr (rec::is_box_v<T>) {
    fill(*v, seed);
  } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
    v = {true, false, true};
  } else if constexpr (detail::is_vector<T>::value) {
    v.clear();
    for (unsigned i = 0; i < 2; ++i) {
      typename T::value_type e{};
      fill(e, seed + i);
      v.push_back(std::move(e));
    }
  } else if constexpr (rec::NamedEnum<T>) {
    v = rec::enum_at<T>(static_cast<std::uint32_t>(rec::enum_count<T>() - 1));
  } else if constexpr (rec::DataEnum<T>) {
    constexpr std::size_t n = std::variant_size_v<typename T::Variant>;
    fill_variant(v, (seed + n - 1) % n, seed);
  } else if constexpr (rec::Described<T>) {
    unsigned i = 0;
    rec::for_each_field<T>([&](auto const& f) { fill(f.of(v), seed + (++i)); });
  } else {
    static_assert(sizeof(T) == 0, "no filler for this type");
  }
}

}  // namespace client_link_test
