// Reading a day's plain text, from the plain file or through a streaming
// zstd decoder, and hashing it.

#include <openssl/evp.h>
#include <zstd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "posix_file.hpp"
#include "store_internal.hpp"

namespace veradazud_access_log_core::store {

namespace {

using veradazud_access_log_core::detail::Fd;

constexpr std::size_t HASH_CHUNK = 64 * 1024;

// All decoding failures share one code, so only the text tells corrupt data from a truncated
// frame.
IoError decode_error(std::string text) {
  return {std::make_error_code(std::errc::illegal_byte_sequence), std::move(text)};
}

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// `in` points into in_buffer, which therefore must not be resized once reading starts; moving a
// DayReader moves only the pointer to this struct and leaves that view intact.
struct DayReader::Impl {
  Fd fd;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx;  // null for a plain file
  std::vector<char> in_buffer;
  ZSTD_inBuffer in{nullptr, 0, 0};
  bool input_ended = false;
  // The last call that moved data ended a frame: the end of input is a
  // proper end and not a truncated frame.
  bool frame_complete = false;

  // Returns as soon as the decoder yields bytes, so a short count is not the end; only 0 is. A
  // pass that consumes input without output, such as a frame header, goes round again.
  IoResult<std::size_t> read_compressed(std::span<char> buffer) {
    for (;;) {
      // Refilled only when used up, so no unread input is overwritten. After the end of the file
      // the decoder still runs on empty input to hand out what it holds back.
      if (in.pos == in.size && !input_ended) {
        VZ_TRY_ASSIGN(n, veradazud_access_log_core::detail::read_some(fd.get(), in_buffer.data(), in_buffer.size()));
        if (n == 0) input_ended = true;
        in = ZSTD_inBuffer{in_buffer.data(), n, 0};
      }
      ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
      std::size_t const before = in.pos;
      std::size_t const ret = ZSTD_decompressStream(dctx.get(), &out, &in);
      if (ZSTD_isError(ret)) return {veradazud_types::in_error, decode_error(std::string("zstd: ") + ZSTD_getErrorName(ret))};
      // A call that moves nothing leaves the flag alone: after a finished frame it returns a
      // non-zero hint for the next one, which would make a complete file look truncated. A file of
      // zero bytes never sets the flag and ends as an incomplete frame.
      if (out.pos > 0 || in.pos != before) frame_complete = ret == 0;
      if (out.pos > 0) return out.pos;
      if (input_ended && in.pos == in.size) {
        if (!frame_complete) return {veradazud_types::in_error, decode_error("zstd: incomplete frame")};
        return std::size_t{0};
      }
    }
  }
};

DayReader::DayReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DayReader::DayReader(DayReader&&) noexcept = default;
DayReader& DayReader::operator=(DayReader&&) noexcept = default;
DayReader::~DayReader() = default;

IoResult<std::size_t> DayReader::read(std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  if (!impl_->dctx) return veradazud_access_log_core::detail::read_some(impl_->fd.get(), buffer.data(), buffer.size());
  return impl_->read_compressed(buffer);
}

// The plain file wins when both forms exist.
std::optional<ResolvedDay> resolve_day(fs::path const& dir, std::string_view day) {
  if (auto p = plain_path(dir, day); veradazud_access_log_core::detail::path_exists(p)) return ResolvedDay{p, false};
  if (auto p = compressed_path(dir, day); veradazud_access_log_core::detail::path_exists(p)) return ResolvedDay{p, true};
  return std::nullopt;
}

// None covers a missing day, a file that cannot be opened and a failed decoder allocation alike;
// hash_day reports all three as DAY_MISSING.
std::optional<DayReader> open_day(fs::path const& dir, std::string_view day) {
  auto const found = resolve_day(dir, day);
  if (!found) return std::nullopt;
  auto fd = veradazud_access_log_core::detail::open_read(found->path);
  if (!fd) return std::nullopt;
  auto impl = std::make_unique<DayReader::Impl>();
  impl->fd = std::move(*fd);
  if (found->compressed) {
    impl->dctx.reset(ZSTD_createDCtx());
    if (!impl->dctx) return std::nullopt;
    impl->in_buffer.resize(ZSTD_DStreamInSize());
  }
  return DayReader(std::move(impl));
}

// Hashes and counts the decoded text, so the same content gives the same result plain or
// compressed.
IoResult<DayHash> hash_day(fs::path const& dir, std::string_view day) {
  auto reader = open_day(dir, day);
  if (!reader)
    return {veradazud_types::in_error, IoError{std::make_error_code(std::errc::no_such_file_or_directory), DAY_MISSING}};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  DayHash out;
  std::vector<char> chunk(HASH_CHUNK);
  for (;;) {
    VZ_TRY_ASSIGN(n, reader->read(chunk));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), chunk.data(), n);
    out.bytes += n;
    // Counts line feeds, so "a\nb" is one line: an unterminated last line adds bytes but no line.
    for (std::size_t i = 0; i < n; ++i) out.lines += chunk[i] == '\n' ? 1 : 0;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest.data(), &len);
  static constexpr char HEX[] = "0123456789abcdef";
  out.sha256_hex.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) {
    // High half first: byte 0x3f becomes "3f".
    out.sha256_hex.push_back(HEX[digest[i] >> 4]);
    out.sha256_hex.push_back(HEX[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace veradazud_access_log_core::store
