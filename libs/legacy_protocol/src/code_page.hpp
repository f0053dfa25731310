#pragma once
// The single-byte code pages windows-1252 and windows-1254 as the WHATWG
// Encoding Standard defines them (every byte maps to a character), and the
// UTF-8 and UTF-16 decoding that byte-order marks select.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "veradazud_legacy_protocol/wire.hpp"

namespace veradazud_legacy_protocol::code_page {

// Bytes of the code page to UTF-8.
std::string decode(std::span<std::uint8_t const> bytes, wire::CodePage cp);
// UTF-8 to bytes of the code page; a character it lacks is written "&#N;"
// and malformed UTF-8 reads as U+FFFD.
std::string encode(std::string_view utf8, wire::CodePage cp);

// Malformed sequences become U+FFFD.
std::string utf8_sanitized(std::span<std::uint8_t const> bytes);
std::string utf16_to_utf8(std::span<std::uint8_t const> bytes, bool little_endian);

}  // namespace veradazud_legacy_protocol::code_page
