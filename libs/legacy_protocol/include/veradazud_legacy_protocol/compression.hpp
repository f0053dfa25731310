#pragma once
// zlib streams (RFC 1950) that older stations may send instead of a plain
// record.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "veradazud_legacy_protocol/error.hpp"

namespace veradazud_legacy_protocol::compression {

// The whole decompressed stream, or Compression with the decoder's message.
// Output beyond `max_output` bytes fails at once ("output exceeds N bytes")
// instead of being produced, so a small stream cannot make a large buffer.
[[nodiscard]] LegacyResult<std::vector<std::uint8_t>> decompress(
    std::span<std::uint8_t const> bytes, std::size_t max_output = std::numeric_limits<std::size_t>::max());

}  // namespace veradazud_legacy_protocol::compression
