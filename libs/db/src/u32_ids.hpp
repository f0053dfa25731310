#pragma once
// Ids that the program handles as unsigned 32-bit numbers, read from 64-bit
// integer columns: a stored value outside that range is a mapping error
// naming what it was, never a silently wrapped id.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace veradazud_db::ids {

inline constexpr std::int64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

inline veradazud_types::Result<std::uint32_t> u32(std::int64_t v, std::string_view what) {
  if (v < 0 || v > U32_MAX) {
    return {veradazud_types::in_error, std::string(what) + " out of range: " + std::to_string(v)};
  }
  return static_cast<std::uint32_t>(v);
}

inline veradazud_types::Result<std::optional<std::uint32_t>> opt_u32(std::optional<std::int64_t> v,
                                                                     std::string_view what) {
  if (!v) return std::optional<std::uint32_t>{};
  auto r = u32(*v, what);
  if (!r) return {veradazud_types::in_error, r.error()};
  return std::optional<std::uint32_t>{*r};
}

}  // namespace veradazud_db::ids
