#pragma once
// The length-prefixed Protocol Buffers messages of Android TV, written
// field by field and read into a flat list of fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veradazud_console_net::tv::androidtv::proto {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::size_t MAX_FRAME = 65536;

class Writer {
 public:
  Writer varint(std::uint32_t field, std::uint64_t value) &&;
  Writer bytes(std::uint32_t field, std::span<std::uint8_t const> data) &&;
  Writer string(std::uint32_t field, std::string_view text) &&;
  Writer message(std::uint32_t field, Writer nested) &&;
  Writer repeated_message(std::uint32_t field, std::vector<Bytes> const& items) &&;
  // The length varint, then the message.
  Bytes frame() &&;
  Bytes const& data() const { return buf_; }

 private:
  Bytes buf_;
};

void put_varint(Bytes& out, std::uint64_t value);
// The value and the bytes it took; none when the input ends first or the
// varint would need more than ten bytes.
std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(std::span<std::uint8_t const> in);

struct Truncated {};
struct UnsupportedWireType {
  std::uint8_t wire_type = 0;
};
struct FrameTooLarge {
  std::uint64_t length = 0;
};
using ProtoError = std::variant<Truncated, UnsupportedWireType, FrameTooLarge>;

using Value = std::variant<std::uint64_t, Bytes>;

struct Fields {
  std::vector<std::pair<std::uint32_t, Value>> entries;
  bool has(std::uint32_t field) const;
  // Only the first entry with the number counts.
  std::optional<std::uint64_t> varint(std::uint32_t field) const;
  std::optional<Fields> message(std::uint32_t field) const;
};

// The fields, or the error.
std::variant<Fields, ProtoError> decode(std::span<std::uint8_t const> message);

class FrameReader {
 public:
  void push(std::span<std::uint8_t const> bytes);
  // A complete message, nothing (more bytes needed), or FrameTooLarge.
  std::variant<std::monostate, Bytes, FrameTooLarge> next_frame();

 private:
  Bytes buf_;
};

}  // namespace veradazud_console_net::tv::androidtv::proto
