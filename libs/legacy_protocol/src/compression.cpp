#include "veradazud_legacy_protocol/compression.hpp"

#include <array>
#include <cstring>

#include <zlib.h>

namespace veradazud_legacy_protocol::compression {

using error::LegacyProtocolError;

LegacyResult<std::vector<std::uint8_t>> decompress(std::span<std::uint8_t const> bytes, std::size_t max_output) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return LegacyProtocolError::compression(z.msg != nullptr ? z.msg : "init failed");
  std::vector<std::uint8_t> out;
  out.reserve(std::min(bytes.size() * 3, max_output));
  std::array<std::uint8_t, 32 * 1024> chunk{};
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  std::string failure;
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    std::size_t const produced = chunk.size() - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) {
      failure = z.msg != nullptr ? z.msg : (rc == Z_BUF_ERROR ? "unexpected end of stream" : "corrupt deflate stream");
      break;
    }
    if (produced > max_output - out.size()) {
      failure = "output exceeds " + std::to_string(max_output) + " bytes";
      break;
    }
    out.insert(out.end(), chunk.data(), chunk.data() + produced);
    if (rc == Z_STREAM_END) break;
    if (produced == 0 && z.avail_in == 0) {
      failure = "unexpected end of stream";
      break;
    }
  }
  inflateEnd(&z);
  if (!failure.empty()) return LegacyProtocolError::compression(failure);
  return out;
}

}  // namespace veradazud_legacy_protocol::compression
