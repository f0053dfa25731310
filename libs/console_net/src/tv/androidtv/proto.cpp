#include "veradazud_console_net/tv/androidtv/proto.hpp"

namespace veradazud_console_net::tv::androidtv::proto {

void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(std::span<std::uint8_t const> in) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10 && i < in.size(); ++i) {
    auto const b = in[i];
    if (i == 9) {
      if (b & 0x80) return std::nullopt;
      value |= std::uint64_t(b & 1) << 63;
      return std::pair{value, i + 1};
    }
    value |= std::uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return std::pair{value, i + 1};
  }
  return std::nullopt;
}

Writer Writer::varint(std::uint32_t field, std::uint64_t value) && {
  put_varint(buf_, std::uint64_t(field) * 8);
  put_varint(buf_, value);
  return std::move(*this);
}

Writer Writer::bytes(std::uint32_t field, std::span<std::uint8_t const> data) && {
  put_varint(buf_, std::uint64_t(field) * 8 + 2);
  put_varint(buf_, data.size());
  buf_.insert(buf_.end(), data.begin(), data.end());
  return std::move(*this);
}

Writer Writer::string(std::uint32_t field, std::string_view text) && {
  return std::move(*this).bytes(field, {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()});
}

Writer Writer::message(std::uint32_t field, Writer nested) && { return std::move(*this).bytes(field, nested.buf_); }

Writer Writer::repeated_message(std::uint32_t field, std::vector<Bytes> const& items) && {
  Writer w = std::move(*this);
  for (auto const& item : items) w = std::move(w).bytes(field, item);
  return w;
}

Bytes Writer::frame() && {
  Bytes out;
  out.reserve(buf_.size() + 5);
  put_varint(out, buf_.size());
  out.insert(out.end(), buf_.begin(), buf_.end());
  return out;
}

bool Fields::has(std::uint32_t field) const {
  for (auto const& [f, v] : entries)
    if (f == field) return true;
  return false;
}

std::optional<std::uint64_t> Fields::varint(std::uint32_t field) const {
  for (auto const& [f, v] : entries)
    if (f == field) return std::holds_alternative<std::uint64_t>(v) ? std::optional(std::get<std::uint64_t>(v)) : std::nullopt;
  return std::nullopt;
}

std::optional<Fields> Fields::message(std::uint32_t field) const {
  for (auto const& [f, v] : entries) {
    if (f != field) continue;
    if (!std::holds_alternative<Bytes>(v)) return std::nullopt;
    auto d = decode(std::get<Bytes>(v));
    if (auto* fields = std::get_if<Fields>(&d)) return std::move(*fields);
    return std::nullopt;
  }
  return std::nullopt;
}

std::variant<Fields, ProtoError> decode(std::span<std::uint8_t const> in) {
  Fields out;
  while (!in.empty()) {
    auto const tag = read_varint(in);
    if (!tag) return ProtoError{Truncated{}};
    in = in.subspan(tag->second);
    auto const field = static_cast<std::uint32_t>(tag->first >> 3);
    auto const type = static_cast<std::uint8_t>(tag->first & 7);
    switch (type) {
      case 0: {
        auto const v = read_varint(in);
        if (!v) return ProtoError{Truncated{}};
        in = in.subspan(v->second);
        out.entries.emplace_back(field, Value{v->first});
        break;
      }
      case 2: {
        auto const n = read_varint(in);
        if (!n) return ProtoError{Truncated{}};
        in = in.subspan(n->second);
        if (n->first > in.size()) return ProtoError{Truncated{}};
        out.entries.emplace_back(field, Value{Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n->first))});
        in = in.subspan(n->first);
        break;
      }
      case 1:
      case 5: {
        std::size_t const skip = type == 1 ? 8 : 4;
        if (in.size() < skip) return ProtoError{Truncated{}};
        in = in.subspan(skip);
        break;
      }
      default: return ProtoError{UnsupportedWireType{type}};
    }
  }
  return out;
}

void FrameReader::push(std::span<std::uint8_t const> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }

std::variant<std::monostate, Bytes, FrameTooLarge> FrameReader::next_frame() {
  auto const prefix = read_varint(buf_);
  if (!prefix) return std::monostate{};
  if (prefix->first > MAX_FRAME) return FrameTooLarge{prefix->first};
  auto const total = prefix->second + prefix->first;
  if (buf_.size() < total) return std::monostate{};
  Bytes body(buf_.begin() + static_cast<std::ptrdiff_t>(prefix->second), buf_.begin() + static_cast<std::ptrdiff_t>(total));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total));
  return body;
}

}  // namespace veradazud_console_net::tv::androidtv::proto
