/*
 * Holds the failure paths and slower parts of a binary decoder: variable-length integers, UTF-8
 * checking and error reports. The fail functions of Reader build a DecodeError through its
 * factories and hand it to fail, whose result the read functions return. Each factory fills just
 * the fields that belong to its kind, so kind has to be looked at before any other field, as
 * text() does.
 */
#include "veradazud_types/network/wire.hpp"

#include <stdexcept>

namespace veradazud_types::network::wire {

DecodeError DecodeError::end_of_input(std::uint64_t needed) {
  DecodeError e;
  e.kind = ErrorKind::EndOfInput;
  e.needed = needed;
  return e;
}

DecodeError DecodeError::limit_exceeded() {
  DecodeError e;
  e.kind = ErrorKind::LimitExceeded;
  return e;
}

// An announced width of 0 stands for the reserved marker, which has no width.
DecodeError DecodeError::integer_width(std::uint16_t read, std::uint16_t announced, bool is_signed) {
  DecodeError e;
  e.kind = ErrorKind::IntegerWidth;
  e.width_read = read;
  e.width_announced = announced;
  e.is_signed = is_signed;
  return e;
}

DecodeError DecodeError::unknown_variant(std::string type, std::uint64_t max_index, std::uint64_t index) {
  DecodeError e;
  e.kind = ErrorKind::UnknownVariant;
  e.type = std::move(type);
  e.max_index = max_index;
  e.index = index;
  return e;
}

DecodeError DecodeError::invalid_bool(std::uint8_t byte) {
  DecodeError e;
  e.kind = ErrorKind::InvalidBool;
  e.byte = byte;
  return e;
}

DecodeError DecodeError::invalid_text(std::uint64_t valid_up_to, std::optional<std::uint8_t> error_len) {
  DecodeError e;
  e.kind = ErrorKind::InvalidText;
  e.valid_up_to = valid_up_to;
  e.error_len = error_len;
  return e;
}

namespace {
std::string width_name(std::uint16_t bits, bool is_signed) {
  if (bits == 0) return "reserved";
  return std::string(is_signed ? "i" : "u") + std::to_string(bits);
}
}  // namespace

std::string DecodeError::text() const {
  switch (kind) {
    case ErrorKind::EndOfInput:
      return "unexpected end of input: " + std::to_string(needed) + " more bytes needed";
    case ErrorKind::LimitExceeded:
      return "size limit exceeded";
    case ErrorKind::IntegerWidth:
      return "invalid integer width: reading " + width_name(width_read, is_signed) + ", found the marker of " +
             width_name(width_announced, is_signed && width_announced != 0);
    case ErrorKind::UnknownVariant:
      return "unknown variant of " + type + ": expected 0 to " + std::to_string(max_index) + ", found " +
             std::to_string(index);
    case ErrorKind::InvalidBool:
      return "invalid boolean value: expected 0 or 1, found " + std::to_string(byte);
    case ErrorKind::InvalidText: {
      std::string s = "invalid UTF-8 text: valid up to byte " + std::to_string(valid_up_to);
      // A missing length means that the input ended inside a character; a present one counts the
      // bytes that can never become valid.
      if (error_len) s += ", invalid sequence of " + std::to_string(*error_len) + " bytes";
      else s += ", incomplete sequence at the end";
      return s;
    }
  }
  return "decode error";
}

// Boost's result type calls this hook, found through the namespace of the error type, when value()
// is used on a failed result. Asking for a value without checking is a mistake in the program,
// hence logic_error.
void throw_exception_from_error(DecodeError const& e, boost::source_location const&) {
  throw std::logic_error("value() of a failed decode: " + e.text());
}

bool Reader::fail_limit() { return fail(DecodeError::limit_exceeded()); }

bool Reader::fail_end_of_input(std::uint64_t needed) { return fail(DecodeError::end_of_input(needed)); }

bool Reader::fail_invalid_bool(std::uint8_t byte) { return fail(DecodeError::invalid_bool(byte)); }

bool Reader::fail_invalid_text(std::uint8_t const* p, std::size_t n) {
  // Scans the text again to find the position.
  auto const bad = check_utf8(p, n).value_or(Utf8Error{});
  return fail(DecodeError::invalid_text(bad.valid_up_to, bad.error_len));
}

// Takes a function that makes the type name, so the string is built just when a decode fails.
bool Reader::fail_unknown_variant(std::string (*type)(), std::uint64_t max_index, std::uint64_t index) {
  return fail(DecodeError::unknown_variant(type(), max_index, index));
}

// Reads one marker byte and then 0, 2, 4 or 8 value bytes. Values up to 250 are the marker itself.
// FB 2C 01 has marker 251, so two bytes follow, low byte first: 0x2C + 0x01 * 256 = 300. out is
// written on success alone, and is_signed affects just the error report.
bool Reader::read_varint_slow(std::uint64_t& out, std::uint16_t width, bool is_signed) {
  auto const* p = take(1);
  if (!p) return false;
  std::uint8_t const b = *p;
  if (b < 251) {
    out = b;
    return true;
  }
  std::size_t n = 0;
  std::uint16_t announced = 0;
  switch (b) {
    case 251: n = 2; announced = 16; break;
    case 252: n = 4; announced = 32; break;
    // Has no byte count, because a 128-bit value does not fit out and is refused below.
    case 253: n = 8; announced = 64; break;
    case 254: announced = 128; break;
    default: announced = 0; break;  // 255: reserved
  }
  // A marker wider than the requested type is refused even if the value would fit; a narrower one
  // is accepted. This runs before the value bytes are taken.
  if (b >= 254 || announced > width) return fail(DecodeError::integer_width(width, announced, is_signed));
  auto const* q = take(n);
  if (!q) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(q[i]) << (8 * i);
  out = v;
  return true;
}

// Returns nothing for valid text, otherwise the start of the first bad character. An error length
// is given when a byte is wrong, and left out when the input merely ends too early: E2 82 at the
// end is incomplete, while E2 82 41 is bad with length 2.
std::optional<Utf8Error> check_utf8(std::uint8_t const* p, std::size_t n) {
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    // ASCII runs are the common case: test eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      // memcpy allows any alignment of p. Byte order does not matter, since the mask tests the top
      // bit of each byte alike.
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    std::uint8_t const b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t const start = i;
    auto bad = [&](std::uint8_t len) { return Utf8Error{start, len}; };
    auto incomplete = [&]() { return Utf8Error{start, std::nullopt}; };
    // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n) return incomplete();
      if (!cont(i + 1)) return bad(1);
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 1 >= n) return incomplete();
      std::uint8_t const c = p[i + 1];
      // The second byte decides the special cases: after E0 a value below A0 would be overlong,
      // and after ED a value above 9F would be a surrogate.
      bool const ok = (b == 0xE0)   ? (c >= 0xA0 && c <= 0xBF)
                      : (b == 0xED) ? (c >= 0x80 && c <= 0x9F)
                                    : (c >= 0x80 && c <= 0xBF);
      if (!ok) return bad(1);
      if (i + 2 >= n) return incomplete();
      if (!cont(i + 2)) return bad(2);
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 1 >= n) return incomplete();
      std::uint8_t const c = p[i + 1];
      // After F0 a value below 90 would be overlong; after F4 a value above 8F would pass
      // 0x10FFFF.
      bool const ok = (b == 0xF0)   ? (c >= 0x90 && c <= 0xBF)
                      : (b == 0xF4) ? (c >= 0x80 && c <= 0x8F)
                                    : (c >= 0x80 && c <= 0xBF);
      if (!ok) return bad(1);
      if (i + 2 >= n) return incomplete();
      if (!cont(i + 2)) return bad(2);
      if (i + 3 >= n) return incomplete();
      if (!cont(i + 3)) return bad(3);
      i += 4;
    } else {
      // A stray continuation byte, C0, C1, or F5 and above cannot start a character.
      return bad(1);
    }
  }
  return std::nullopt;
}

}  // namespace veradazud_types::network::wire
