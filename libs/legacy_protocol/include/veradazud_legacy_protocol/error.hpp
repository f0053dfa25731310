#pragma once
// The one error of the older-protocol library. Its display text reaches the
// operator: the application logs it and returns it as the error text of its
// older-client commands, so the texts are fixed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "veradazud_types/result.hpp"

namespace veradazud_legacy_protocol::error {

enum class ErrorKind : std::uint8_t { Io, FrameTooShort, UnknownCommand, UnsupportedVersion, StringDecode, Compression };

struct LegacyProtocolError {
  ErrorKind kind = ErrorKind::Io;
  // Io: the operating system's message; StringDecode and Compression: their text.
  std::string text;
  // FrameTooShort: the length needed and the length given.
  std::size_t expected = 0;
  std::size_t got = 0;
  // UnknownCommand and UnsupportedVersion: the byte.
  std::uint8_t byte = 0;

  static LegacyProtocolError io(std::string message);
  static LegacyProtocolError frame_too_short(std::size_t expected, std::size_t got);
  static LegacyProtocolError unknown_command(std::uint8_t byte);
  static LegacyProtocolError string_decode(std::string text);
  static LegacyProtocolError compression(std::string message);

  // "io error: ...", "frame too short: expected 1337, got 1300", ...
  std::string display() const;

  bool operator==(LegacyProtocolError const&) const = default;
};

// Result::value() on an error throws the display text (a broken invariant).
[[noreturn]] void throw_exception_from_error(LegacyProtocolError const& e, boost::source_location const& loc);

template <class T>
using LegacyResult = veradazud_types::Result<T, LegacyProtocolError>;

}  // namespace veradazud_legacy_protocol::error

namespace veradazud_legacy_protocol {
using error::LegacyProtocolError;
using error::LegacyResult;
}  // namespace veradazud_legacy_protocol
