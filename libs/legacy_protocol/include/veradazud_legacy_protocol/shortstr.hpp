#pragma once
// Text fields of width N (10, 17 or 30): N+1 bytes, byte 0 the length in
// bytes (a larger value on input means N), then the text, zero-filled.
// Decoding honours a UTF-8 or UTF-16 byte-order mark and otherwise uses the
// code page; it never fails (malformed input becomes U+FFFD). Encoding writes
// characters the code page lacks as decimal references ("&#351;") and cuts
// the bytes to N.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "veradazud_legacy_protocol/error.hpp"
#include "veradazud_legacy_protocol/wire.hpp"

namespace veradazud_legacy_protocol::shortstr {

// `field` must hold at least width+1 bytes, else FrameTooShort {width+1, size}.
[[nodiscard]] LegacyResult<std::string> decode(std::span<std::uint8_t const> field, std::size_t width,
                                               wire::CodePage cp);
[[nodiscard]] LegacyResult<void> encode(std::string_view text, std::size_t width, wire::CodePage cp,
                                        std::span<std::uint8_t> field);

}  // namespace veradazud_legacy_protocol::shortstr
