#include "veradazud_legacy_protocol/error.hpp"

#include <stdexcept>

namespace veradazud_legacy_protocol::error {

LegacyProtocolError LegacyProtocolError::io(std::string message) {
  return {ErrorKind::Io, std::move(message), 0, 0, 0};
}
LegacyProtocolError LegacyProtocolError::frame_too_short(std::size_t expected, std::size_t got) {
  return {ErrorKind::FrameTooShort, {}, expected, got, 0};
}
LegacyProtocolError LegacyProtocolError::unknown_command(std::uint8_t byte) {
  return {ErrorKind::UnknownCommand, {}, 0, 0, byte};
}
LegacyProtocolError LegacyProtocolError::string_decode(std::string text) {
  return {ErrorKind::StringDecode, std::move(text), 0, 0, 0};
}
LegacyProtocolError LegacyProtocolError::compression(std::string message) {
  return {ErrorKind::Compression, std::move(message), 0, 0, 0};
}

std::string LegacyProtocolError::display() const {
  switch (kind) {
    case ErrorKind::Io: return "io error: " + text;
    case ErrorKind::FrameTooShort:
      return "frame too short: expected " + std::to_string(expected) + ", got " + std::to_string(got);
    case ErrorKind::UnknownCommand: return "unknown legacy command byte: " + std::to_string(byte);
    case ErrorKind::UnsupportedVersion: return "unsupported protocol version: " + std::to_string(byte);
    case ErrorKind::StringDecode: return "string decode error: " + text;
    case ErrorKind::Compression: return "compression error: " + text;
  }
  return "io error: " + text;
}

void throw_exception_from_error(LegacyProtocolError const& e, boost::source_location const&) {
  throw std::runtime_error(e.display());
}

}  // namespace veradazud_legacy_protocol::error
